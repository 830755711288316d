import { describe, expect, test } from 'vitest';
import type { Message } from '../message';
import type { MessageRow } from './rows';
import { rowSignature } from './signature';
import type { TimelineView } from './view';

const picture = {
  id: 'f1',
  name: 'deck.jpg',
  type: 'image/jpeg',
  size: 2048,
  path: 'c/m1/f1.jpg',
  previewPath: 'c/m1/f1-preview.webp',
};

const message: Message = {
  id: 'm1',
  conversationId: 'c',
  senderId: 'ann',
  body: 'hello',
  replyTo: null,
  clientSentAt: null,
  createdAt: '2026-03-04T09:00:00.000Z',
  editedAt: null,
  deletedAt: null,
  attachments: [picture],
};

const row: MessageRow = {
  kind: 'message',
  key: 'm1',
  message,
  own: false,
  showSender: true,
  time: '09:00',
};

const view: TimelineView = {
  conversationId: 'c',
  rows: [row],
  names: new Map([['ann', 'Ann']]),
  colours: new Map(),
  status: 'ready',
  error: null,
  hasOlder: false,
  loadingOlder: false,
  emptyText: '',
  delivery: new Map(),
  previews: new Map(),
  fullImages: new Map(),
  files: new Map(),
  lowBandwidth: false,
  expandedCode: new Set(),
};

const withMessage = (change: Partial<Message>): MessageRow => ({
  ...row,
  message: { ...message, ...change },
});

describe('rowSignature', () => {
  // Each change alters what the row shows, so its element must be built again.
  test.each<[string, MessageRow, Partial<TimelineView>]>([
    ['edited', withMessage({ editedAt: '2026-03-04T09:01:00Z' }), {}],
    ['deleted', withMessage({ deletedAt: '2026-03-04T09:01:00Z' }), {}],
    ['files now known', withMessage({ attachments: undefined }), {}],
    ['a follow-up', { ...row, showSender: false }, {}],
    ['sender renamed', row, { names: new Map([['ann', 'Ann B']]) }],
    ['sender coloured', row, { colours: new Map([['ann', { colour: 'red', lightness: 0 }]]) }],
    ['colour lighter', row, { colours: new Map([['ann', { colour: 'red', lightness: 0.14 }]]) }],
    ['delivery label', row, { delivery: new Map([['m1', { label: 'Sent', tone: 'done' }]]) }],
    ['preview loading', row, { previews: new Map([[picture.previewPath, { status: 'loading' }]]) }],
    [
      'preview ready',
      row,
      { previews: new Map([[picture.previewPath, { status: 'ready', url: 'blob:x' }]]) },
    ],
    ['low-bandwidth: preview offered on click', row, { lowBandwidth: true }],
    ['full picture loading', row, { fullImages: new Map([[picture.path, { status: 'loading' }]]) }],
    ['file downloading', row, { files: new Map([['f1', 'downloading']]) }],
    ['code block expanded', row, { expandedCode: new Set(['m1#0']) }],
  ])('changes when: %s', (_name, changedRow, changedView) => {
    expect(rowSignature(changedRow, { ...view, ...changedView })).not.toBe(rowSignature(row, view));
  });

  test('changes when a pending row turns into the stored message with its preview', () => {
    // Same message and file ids: the pending row had no preview path (nothing stored yet),
    // and in low-bandwidth mode neither copy has a preview requested.
    const pending = withMessage({ attachments: [{ ...picture, previewPath: null }] });
    const lean = { ...view, lowBandwidth: true };
    expect(rowSignature(row, lean)).not.toBe(rowSignature(pending, lean));
  });

  // Changes elsewhere in the view leave this row's element alone.
  test.each<[string, Partial<TimelineView>]>([
    [
      'another sender renamed',
      {
        names: new Map([
          ['ann', 'Ann'],
          ['bob', 'Bob'],
        ]),
      },
    ],
    ['another message delivered', { delivery: new Map([['m2', { label: 'Sent', tone: 'done' }]]) }],
    ['another preview ready', { previews: new Map([['x', { status: 'ready', url: 'blob:y' }]]) }],
    ['another message expanded', { expandedCode: new Set(['m10#0', 'm2#1']) }],
    ['another file downloading', { files: new Map([['f2', 'downloading']]) }],
    ['paging and status', { hasOlder: true, loadingOlder: true, status: 'loading' }],
  ])('stays when: %s', (_name, changedView) => {
    expect(rowSignature(row, { ...view, ...changedView })).toBe(rowSignature(row, view));
  });
});
