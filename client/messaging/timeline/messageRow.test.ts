import { describe, expect, test } from 'vitest';
import type { Attachment } from '../../files/attachments';
import type { Message } from '../message';
import { messageRowElement } from './messageRow';
import type { MessageRow } from './rows';
import type { TimelineOptions, TimelineView } from './view';

const photo: Attachment = {
  id: 'f1',
  name: 'deck.jpg',
  type: 'image/jpeg',
  size: 3 * 1048576,
  path: 'c/m1/f1.jpg',
  previewPath: 'c/m1/f1-preview.webp',
};
const log: Attachment = {
  id: 'f2',
  name: 'engine.log',
  type: 'text/plain',
  size: 2048,
  path: 'c/m1/f2.log',
  previewPath: 'c/m1/f2-preview.webp',
};

const base: Message = {
  id: 'm1',
  conversationId: 'c',
  senderId: 'ann',
  body: 'All *secured*',
  replyTo: null,
  clientSentAt: null,
  createdAt: '2026-03-04T09:00:00.000Z',
  editedAt: null,
  deletedAt: null,
  attachments: [],
};

const emptyView: TimelineView = {
  conversationId: 'c',
  rows: [],
  names: new Map([['ann', 'Ann Berg']]),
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

const actions: TimelineOptions = {
  onLoadOlder: () => {},
  onRetry: () => {},
  onDiscard: () => {},
  onShowPreview: () => {},
  onToggleImage: () => {},
  onOpenFile: () => {},
  onToggleCode: () => {},
  onCopyCode: () => {},
  onOpenLink: () => {},
};

const text = (el: Element | null | undefined) => el?.textContent ?? '';

/** What a reader (and a screen reader) gets from a row, one line per part. */
function describeRow(li: HTMLElement): string[] {
  const lines = [`li: ${li.className}`];
  const avatar = li.querySelector<HTMLElement>('.message-row__avatar');
  if (avatar) {
    const colour = avatar.style.getPropertyValue('--member-colour');
    const shift = avatar.style.getPropertyValue('--member-lightness');
    lines.push(`avatar: ${text(avatar)}${colour ? ` ${colour} ${shift}` : ''}`);
  }
  const header = li.querySelector('.message-row__content > p:first-child:not(.message-row__meta)');
  if (header) lines.push(`header: ${header.className} | ${text(header)}`);
  const body = li.querySelector<HTMLElement>('.message-row__body')!;
  const flags = [
    body.classList.contains('message-row__body--deleted') && 'deleted',
    body.hidden && 'hidden',
  ].filter(Boolean);
  lines.push(`body: ${text(body)}${flags.length ? ` [${flags.join(' ')}]` : ''}`);
  for (const file of li.querySelectorAll('.message-row__file')) {
    const parts: string[] = [];
    const preview = file.querySelector<HTMLButtonElement>('.message-row__preview');
    if (preview) {
      const img = preview.querySelector('img')!;
      parts.push(
        `${preview.className} "${preview.getAttribute('aria-label')}" ` +
          `expanded=${preview.getAttribute('aria-expanded')} src=${img.getAttribute('src')} alt=${img.alt}`,
      );
    }
    for (const note of file.querySelectorAll('.message-row__preview-note')) parts.push(text(note));
    const show = file.querySelector('.message-row__show-preview');
    if (show) parts.push(`[${text(show)}]`);
    const open = file.querySelector<HTMLButtonElement>('.message-row__file-open')!;
    parts.push(`[${text(open)}]${open.disabled ? ' disabled' : ''}`);
    lines.push(`file: ${parts.join(' | ')}`);
  }
  const meta = li.querySelector('.message-row__meta');
  if (meta) {
    const delivery = meta.querySelector('.message-row__delivery');
    lines.push(`meta: ${text(meta)}${delivery ? ` (${delivery.className})` : ''}`);
  }
  const buttons = li.querySelectorAll('.message-row__actions button');
  if (buttons.length) lines.push(`actions: ${[...buttons].map(text).join(', ')}`);
  return lines;
}

const row = (message: Partial<Message>, own = false, showSender = true): MessageRow => ({
  kind: 'message',
  key: 'm1',
  message: { ...base, ...message },
  own,
  showSender,
  time: '09:00',
});

describe('message rows', () => {
  test.each<[string, MessageRow, Partial<TimelineView>, string[]]>([
    [
      "someone else's message with their colour",
      row({}),
      { colours: new Map([['ann', { colour: 'light-green', lightness: -0.14 }]]) },
      [
        'li: message-row',
        'avatar: AB var(--mark-light-green) -0.14',
        'header: message-row__header | Ann Berg 09:00',
        'body: All secured',
      ],
    ],
    [
      'a follow-up keeps its header for screen readers only',
      row({}, false, false),
      {},
      [
        'li: message-row message-row--follow-up',
        'avatar: ',
        'header: visually-hidden | Ann Berg 09:00',
        'body: All secured',
      ],
    ],
    [
      'a sender without a known name',
      row({ senderId: 'gone' }),
      {},
      [
        'li: message-row',
        'avatar: FM',
        'header: message-row__header | Former member 09:00',
        'body: All secured',
      ],
    ],
    [
      'edited',
      row({ editedAt: '2026-03-04T09:05:00Z' }),
      {},
      [
        'li: message-row',
        'avatar: AB',
        'header: message-row__header | Ann Berg 09:00',
        'body: All secured (edited)',
      ],
    ],
    [
      'deleted: no files, no edit mark',
      row({
        deletedAt: '2026-03-04T09:06:00Z',
        editedAt: '2026-03-04T09:05:00Z',
        attachments: [log],
      }),
      {},
      [
        'li: message-row',
        'avatar: AB',
        'header: message-row__header | Ann Berg 09:00',
        'body: Message deleted [deleted]',
      ],
    ],
    [
      'files still on their way',
      row({ body: '', attachments: undefined }),
      {},
      [
        'li: message-row',
        'avatar: AB',
        'header: message-row__header | Ann Berg 09:00',
        'body: Files arriving…',
      ],
    ],
    [
      'files alone hide the empty body; a file that is no picture has no preview',
      row({ body: '', attachments: [log] }),
      { files: new Map([['f2', 'failed']]) },
      [
        'li: message-row',
        'avatar: AB',
        'header: message-row__header | Ann Berg 09:00',
        'body:  [hidden]',
        "file: [engine.logDidn't download · Try again]",
      ],
    ],
    [
      'own message waiting, with a picture not stored yet',
      row({ senderId: 'me', attachments: [{ ...photo, previewPath: null }] }, true),
      {
        delivery: new Map([['m1', { label: 'Queued · waiting for connection', tone: 'pending' }]]),
      },
      [
        'li: message-row message-row--own',
        'body: You: All secured',
        'file: [deck.jpg3.0 MB · Download]',
        'meta: 09:00 · Queued · waiting for connection (message-row__delivery message-row__delivery--pending)',
      ],
    ],
    [
      'own message refused',
      row({ senderId: 'me' }, true),
      {
        delivery: new Map([['m1', { label: 'Not sent · refused by the server', tone: 'failed' }]]),
      },
      [
        'li: message-row message-row--own',
        'body: You: All secured',
        'meta: 09:00 · Not sent · refused by the server (message-row__delivery message-row__delivery--failed)',
        'actions: Try again, Discard',
      ],
    ],
  ])('%s', (_name, r, view, want) => {
    expect(describeRow(messageRowElement(r, { ...emptyView, ...view }, actions))).toEqual(want);
  });

  // The picture of one attachment, from the preview's and the full picture's states.
  test.each<[string, Partial<TimelineView>, string]>([
    ['not asked for, normal mode', {}, 'Loading preview…'],
    ['not asked for, low bandwidth', { lowBandwidth: true }, '[Show preview]'],
    [
      'loading',
      { previews: new Map([[photo.previewPath!, { status: 'loading' }]]) },
      'Loading preview…',
    ],
    [
      'failed',
      { previews: new Map([[photo.previewPath!, { status: 'failed' }]]), lowBandwidth: false },
      "[Preview didn't load · Try again]",
    ],
    [
      'ready',
      { previews: new Map([[photo.previewPath!, { status: 'ready', url: 'blob:small' }]]) },
      'message-row__preview "Show deck.jpg larger" expanded=false src=blob:small alt=deck.jpg',
    ],
    [
      'full picture loading',
      {
        previews: new Map([[photo.previewPath!, { status: 'ready', url: 'blob:small' }]]),
        fullImages: new Map([[photo.path, { status: 'loading' }]]),
      },
      'message-row__preview "Show deck.jpg larger" expanded=false src=blob:small alt=deck.jpg | Loading full image · 3.0 MB…',
    ],
    [
      'full picture failed',
      {
        previews: new Map([[photo.previewPath!, { status: 'ready', url: 'blob:small' }]]),
        fullImages: new Map([[photo.path, { status: 'failed' }]]),
      },
      'message-row__preview "Show deck.jpg larger" expanded=false src=blob:small alt=deck.jpg | Full image didn\'t load · click to try again',
    ],
    [
      'full picture shown',
      {
        previews: new Map([[photo.previewPath!, { status: 'ready', url: 'blob:small' }]]),
        fullImages: new Map([[photo.path, { status: 'ready', url: 'blob:full' }]]),
      },
      'message-row__preview message-row__preview--large "Show deck.jpg smaller" expanded=true src=blob:full alt=deck.jpg',
    ],
  ])('picture %s', (_name, view, picture) => {
    const lines = describeRow(
      messageRowElement(row({ attachments: [photo] }), { ...emptyView, ...view }, actions),
    );
    expect(lines.at(-1)).toBe(`file: ${picture} | [deck.jpg3.0 MB · Download]`);
  });

  test('a file being downloaded cannot be pressed again', () => {
    const lines = describeRow(
      messageRowElement(
        row({ attachments: [log] }),
        { ...emptyView, files: new Map([['f2', 'downloading']]) },
        actions,
      ),
    );
    expect(lines.at(-1)).toBe('file: [engine.logDownloading 2 KB…] disabled');
  });
});
