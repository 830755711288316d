import { describe, expect, test } from 'vitest';
import type { Attachment } from '../files/attachments';
import {
  deliveryMap,
  EMPTY_VIEW,
  latestShown,
  lowBandwidthFrom,
  olderShown,
  openedView,
  pendingMessages,
  previewsToFetch,
  withFile,
  withoutFile,
  type ConversationView,
} from './conversationView';
import type { Message } from './message';
import type { MessagePage } from './messageService';
import type { OutboxEntry } from './outboxFormat';

const ME = 'me';

function message(id: string, minute: number, extra: Partial<Message> = {}): Message {
  return {
    id,
    conversationId: 'c',
    senderId: 'them',
    body: id,
    replyTo: null,
    clientSentAt: null,
    createdAt: `2026-03-01T10:${String(minute).padStart(2, '0')}:00.000000+00:00`,
    editedAt: null,
    deletedAt: null,
    attachments: [],
    ...extra,
  };
}

const picture = (
  path: string,
  previewPath: string | null = `${path}-preview.webp`,
): Attachment => ({
  id: `file-${path}`,
  name: `${path}.png`,
  type: 'image/png',
  size: 10,
  path,
  previewPath,
});

function view(messages: Message[], extra: Partial<ConversationView> = {}): ConversationView {
  return { ...openedView('c', messages), ...extra };
}

const ok = (messages: Message[], hasMore = false): MessagePage => ({ ok: true, messages, hasMore });
const failed: MessagePage = { ok: false, message: "Can't reach the server." };
const ids = (v: ConversationView) => v.messages.map((m) => m.id);

function entry(id: string, extra: Partial<OutboxEntry> = {}): OutboxEntry {
  return {
    id,
    conversationId: 'c',
    senderId: ME,
    body: id,
    clientSentAt: '2026-03-01T11:00:00.000Z',
    state: 'queued',
    error: null,
    files: [],
    ...extra,
  };
}

describe('opening and the latest page', () => {
  test.each<[string, Message[] | null, string, number]>([
    ['with a device copy: shown at once', [message('a', 1)], 'ready', 1],
    ['without one: loading', null, 'loading', 0],
  ])('%s', (_, cached, status, count) => {
    const opened = openedView('c', cached);
    expect(opened.status).toBe(status);
    expect(opened.messages).toHaveLength(count);
    expect(opened.hasOlder).toBe(false);
  });

  test.each<[string, ConversationView, MessagePage, string[], string, string | null]>([
    [
      'the page takes the place of the device copy',
      view([message('old', 1, { body: 'cached copy' }), message('gone', 2)]),
      ok([message('old', 1), message('b', 3)], true),
      ['old', 'b'],
      'ready',
      null,
    ],
    [
      'a message newer than the page (arrived while it was read) stays',
      view([message('a', 1), message('live', 9)]),
      ok([message('a', 1), message('b', 3)]),
      ['a', 'b', 'live'],
      'ready',
      null,
    ],
    [
      'an empty page keeps what arrived meanwhile',
      view([message('live', 9)], { status: 'loading' }),
      ok([]),
      ['live'],
      'ready',
      null,
    ],
    [
      'a failure with messages shown keeps them without a word',
      view([message('a', 1)]),
      failed,
      ['a'],
      'ready',
      null,
    ],
    [
      'a failure with nothing shown says why',
      view([], { status: 'loading' }),
      failed,
      [],
      'failed',
      "Can't reach the server.",
    ],
  ])('%s', (_, before, page, want, status, error) => {
    const after = latestShown(before, 'c', page);
    expect(ids(after)).toEqual(want);
    expect(after.status).toBe(status);
    expect(after.error).toBe(error);
  });

  test('the page copy wins over the cached one, and hasOlder follows the page', () => {
    const after = latestShown(
      view([message('a', 1, { body: 'before the edit' })]),
      'c',
      ok([message('a', 1, { body: 'after the edit' })], true),
    );
    expect(after.messages[0]!.body).toBe('after the edit');
    expect(after.hasOlder).toBe(true);
  });

  test.each<[string, (v: ConversationView) => ConversationView]>([
    ['latest', (v) => latestShown(v, 'other', ok([message('x', 1)]))],
    ['older', (v) => olderShown(v, 'other', ok([message('x', 1)]))],
  ])('a %s page of another conversation changes nothing', (_, apply) => {
    const before = view([message('a', 5)], { loadingOlder: true });
    expect(apply(before)).toBe(before);
  });
});

describe('older pages', () => {
  test('the held copies win over the page’s, and the page goes in front', () => {
    const before = view([message('b', 5, { deletedAt: '2026-03-01T12:00:00Z' })], {
      loadingOlder: true,
    });
    const after = olderShown(before, 'c', ok([message('a', 1), message('b', 5)], true));
    expect(ids(after)).toEqual(['a', 'b']);
    expect(after.messages[1]!.deletedAt).not.toBeNull();
    expect(after.loadingOlder).toBe(false);
    expect(after.hasOlder).toBe(true);
  });

  test('a failure only ends the loading', () => {
    const before = view([message('b', 5)], { loadingOlder: true, hasOlder: true });
    expect(olderShown(before, 'c', failed)).toEqual({ ...before, loadingOlder: false });
  });
});

describe('pending rows', () => {
  const held = view([message('stored', 1, { senderId: ME })]);

  test.each<[string, OutboxEntry[], string[]]>([
    ['an entry not yet stored shows', [entry('p1')], ['p1']],
    ['an entry whose message is held shows no more', [entry('stored')], []],
    ['another conversation’s entry is not this one’s', [entry('p2', { conversationId: 'd' })], []],
    ['they keep the outbox order', [entry('p3'), entry('p1', { state: 'failed' })], ['p3', 'p1']],
  ])('%s', (_, entries, want) => {
    expect(pendingMessages(entries, held).map((m) => m.id)).toEqual(want);
  });

  test('a pending picture asks for no preview, and its time is the device’s', () => {
    const [row] = pendingMessages(
      [
        entry('p', {
          files: [
            {
              ...picture('c/p/f.png', 'c/p/f-preview.webp'),
              uploaded: true,
              previewUploaded: true,
            },
          ],
        }),
      ],
      held,
    );
    expect(row!.attachments![0]!.previewPath).toBeNull();
    expect(row!.createdAt).toBe('2026-03-01T11:00:00.000Z');
    expect(previewsToFetch([row!], () => false)).toEqual([]);
  });

  test('no conversation open: none', () => {
    expect(pendingMessages([entry('p')], EMPTY_VIEW)).toEqual([]);
  });
});

describe('the delivery map', () => {
  const mine = (id: string, minute: number, extra: Partial<Message> = {}) =>
    message(id, minute, { senderId: ME, ...extra });

  test.each<
    [string, Message[], OutboxEntry[], boolean, (string | null)[] | null, Record<string, string>]
  >([
    [
      'offline, a pending row waits for the connection; the newest own message is sent',
      [mine('a', 1), mine('b', 2)],
      [entry('p')],
      false,
      [],
      { p: 'Queued · waiting for connection', b: 'Sent' },
    ],
    ['members not loaded yet: sent', [mine('a', 1)], [], true, null, { a: 'Sent' }],
    [
      'a read mark at the message delivers it',
      [mine('a', 1)],
      [],
      true,
      [null, '2026-03-01T10:01:00.000000+00:00'],
      { a: 'Delivered' },
    ],
    [
      'a read mark a microsecond before does not',
      [mine('a', 1)],
      [],
      true,
      ['2026-03-01T10:00:59.999999+00:00'],
      { a: 'Sent' },
    ],
    [
      'a deleted newest own message passes the label to the one before',
      [mine('a', 1), mine('b', 2, { deletedAt: '2026-03-01T11:00:00Z' }), message('c', 3)],
      [],
      true,
      [],
      { a: 'Sent' },
    ],
    ['nothing of mine: no labels', [message('a', 1)], [], true, [], {}],
  ])('%s', (_, messages, pending, online, readMarks, want) => {
    const map = deliveryMap({
      messages,
      pending,
      userId: ME,
      online,
      progress: new Map(),
      readMarks,
    });
    expect(Object.fromEntries([...map].map(([id, label]) => [id, label.label]))).toEqual(want);
  });

  test('an uploading entry shows its progress', () => {
    const map = deliveryMap({
      messages: [],
      pending: [entry('p', { state: 'sending' })],
      userId: ME,
      online: true,
      progress: new Map([['p', { sent: 1, total: 4 }]]),
      readMarks: null,
    });
    expect(map.get('p')).toEqual({ label: 'Uploading 25 %', tone: 'pending' });
  });
});

describe('files that come and go', () => {
  test('a file joins its message once', () => {
    const before = view([message('a', 1)]);
    const once = withFile(before, 'a', picture('p'));
    expect(once.messages[0]!.attachments).toHaveLength(1);
    expect(withFile(once, 'a', picture('p'))).toBe(once);
    expect(withFile(once, 'nobody', picture('q'))).toBe(once);
  });

  test.each<[string, string | null, string | null]>([
    ['the message stays', null, null],
    ['the message went with it', '2026-03-01T12:00:00Z', '2026-03-01T12:00:00Z'],
  ])('a deleted file leaves its message: %s', (_, deletedAt, want) => {
    const before = view([message('a', 1, { attachments: [picture('p'), picture('q')] })]);
    const after = withoutFile(before, 'p', deletedAt);
    expect(after.messages[0]!.attachments!.map((f) => f.path)).toEqual(['q']);
    expect(after.messages[0]!.deletedAt).toBe(want);
    expect(withoutFile(after, 'p', null)).toBe(after);
  });

  test('previews to fetch: pictures with a preview not asked for yet', () => {
    const messages = [
      message('a', 1, {
        attachments: [
          picture('asked'),
          picture('new'),
          picture('nopreview', null),
          { ...picture('doc'), type: 'application/pdf' },
        ],
      }),
      message('b', 2, { attachments: undefined }),
    ];
    expect(previewsToFetch(messages, (path) => path === 'asked-preview.webp')).toEqual([
      'new-preview.webp',
    ]);
  });
});

test.each<[string | undefined, boolean]>([
  [undefined, true],
  ['1', true],
  ['0', false],
  ['', true],
  ['false', true],
  [' 0', true],
])('low-bandwidth mode stored as %j reads as %s', (stored, on) => {
  expect(lowBandwidthFrom(stored)).toBe(on);
});
