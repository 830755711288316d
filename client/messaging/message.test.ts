import { describe, expect, test } from 'vitest';
import { parseMessageRow, parseRowPage, type MessageRow } from '../backend';
import {
  compareMessages,
  mergeMessages,
  messageFromRow,
  withAttachment,
  type Attachment,
  type Message,
} from './message';
import { pageFromRows } from './messageService';

function message(id: string, createdAt: string, extra: Partial<Message> = {}): Message {
  return {
    id,
    conversationId: 'c',
    senderId: 'u',
    body: id,
    replyTo: null,
    clientSentAt: null,
    createdAt,
    editedAt: null,
    deletedAt: null,
    ...extra,
  };
}

const file = (path: string, id = path): Attachment => ({
  id,
  name: path,
  type: 'image/png',
  size: 1,
  path,
  previewPath: null,
});

const T1 = '2026-01-01T10:00:00.000001+00:00';
const T2 = '2026-01-01T10:00:00.000002+00:00';
const ids = (list: readonly Message[]) => list.map((m) => m.id);

test('a row maps field by field, and its files when the read embedded them', () => {
  const row: MessageRow = {
    id: 'm',
    conversation_id: 'c',
    sender_id: 'u',
    body: 'hi',
    reply_to: 'r',
    client_sent_at: T1,
    created_at: T2,
    edited_at: null,
    deleted_at: T2,
    message_attachments: [
      {
        id: 'a',
        storage_path: 'c/m/f.png',
        preview_path: 'c/m/f-preview.webp',
        file_name: 'f.png',
        mime_type: 'image/png',
        size_bytes: 7,
      },
    ],
  };
  expect(messageFromRow(row)).toEqual({
    id: 'm',
    conversationId: 'c',
    senderId: 'u',
    body: 'hi',
    replyTo: 'r',
    clientSentAt: T1,
    createdAt: T2,
    editedAt: null,
    deletedAt: T2,
    attachments: [
      {
        id: 'a',
        name: 'f.png',
        type: 'image/png',
        size: 7,
        path: 'c/m/f.png',
        previewPath: 'c/m/f-preview.webp',
      },
    ],
  });
  const { message_attachments: _files, ...live } = row;
  expect('attachments' in messageFromRow(live)).toBe(false);
});

test.each<[string, Message, Message, number]>([
  ['earlier time first', message('b', T1), message('a', T2), -1],
  ['same time: smaller id first', message('a', T1), message('b', T1), -1],
  ['same time and id', message('a', T1), message('a', T1), 0],
  // Compared as text, as the backend writes them: no parsing of either.
  [
    'time as text',
    message('a', '2026-01-01T10:00:00+00:00'),
    message('b', '2026-01-01T09:00:00Z'),
    1,
  ],
])('compareMessages: %s', (_name, a, b, sign) => {
  expect(Math.sign(compareMessages(a, b))).toBe(sign);
  expect(Math.sign(compareMessages(b, a))).toBe(sign === 0 ? 0 : -sign);
});

describe('mergeMessages', () => {
  const withFiles = (id: string, t: string, files: Attachment[]) =>
    message(id, t, { attachments: files });

  test.each<[string, Message[], Message[], string[], (merged: Message[]) => unknown, unknown]>([
    [
      'new messages are added in order',
      [message('b', T1)],
      [message('c', T2), message('a', T1)],
      ['a', 'b', 'c'],
      (m) => m.length,
      3,
    ],
    [
      'an incoming copy replaces the held one',
      [message('a', T1, { body: 'old' })],
      [message('a', T1, { body: 'edited', editedAt: T2 })],
      ['a'],
      (m) => [m[0]!.body, m[0]!.editedAt],
      ['edited', T2],
    ],
    [
      'a live copy without files keeps the files held',
      [withFiles('a', T1, [file('p1')])],
      [message('a', T1, { deletedAt: T2 })],
      ['a'],
      (m) => [m[0]!.deletedAt, m[0]!.attachments],
      [T2, [file('p1')]],
    ],
    [
      'an empty file list is knowledge: it replaces the held files',
      [withFiles('a', T1, [file('p1')])],
      [withFiles('a', T1, [])],
      ['a'],
      (m) => m[0]!.attachments,
      [],
    ],
    [
      'incoming files replace held files',
      [withFiles('a', T1, [file('p1')])],
      [withFiles('a', T1, [file('p2')])],
      ['a'],
      (m) => m[0]!.attachments,
      [file('p2')],
    ],
    [
      // An older page merged as the held side: current records win over its copies.
      'older page held, current list incoming',
      [message('x', T1, { body: 'page copy' }), message('w', T1)],
      [message('x', T1, { body: 'current' }), message('y', T2)],
      ['w', 'x', 'y'],
      (m) => m[1]!.body,
      'current',
    ],
    [
      'a repeated id within the incoming list: the last copy wins',
      [],
      [message('a', T1, { body: '1' }), message('a', T1, { body: '2' })],
      ['a'],
      (m) => m[0]!.body,
      '2',
    ],
  ])('%s', (_name, held, incoming, order, pick, want) => {
    const merged = mergeMessages(held, incoming);
    expect(ids(merged)).toEqual(order);
    expect(pick(merged)).toEqual(want);
  });

  test('the inputs are left as they were', () => {
    const held = [message('b', T2)];
    const incoming = [message('a', T1)];
    mergeMessages(held, incoming);
    expect(ids(held)).toEqual(['b']);
    expect(ids(incoming)).toEqual(['a']);
  });
});

test.each<[string, Attachment[] | undefined, Attachment, string[]]>([
  ['a file with a new path is added', [file('p1')], file('p2'), ['p1', 'p2']],
  ['a file whose path is there already is not', [file('p1', 'local')], file('p1', 'row'), ['p1']],
  ['files not known yet: the first one makes the list', undefined, file('p1'), ['p1']],
])('withAttachment: %s', (_name, files, add, paths) => {
  const m = message('a', T1, files === undefined ? {} : { attachments: files });
  expect(withAttachment(m, add).attachments!.map((f) => f.path)).toEqual(paths);
});

describe('pages', () => {
  const row = (i: number): MessageRow => ({
    id: `m${String(i).padStart(3, '0')}`,
    conversation_id: 'c',
    sender_id: 'u',
    body: '',
    reply_to: null,
    client_sent_at: null,
    created_at: T1,
    edited_at: null,
    deleted_at: null,
  });
  const rows = (n: number, descending: boolean) => {
    const list = Array.from({ length: n }, (_, i) => row(i));
    return descending ? list.reverse() : list;
  };

  test.each<[number, 'newest first' | 'oldest first', number, boolean, string, string]>([
    [0, 'newest first', 0, false, '', ''],
    [50, 'newest first', 50, false, 'm000', 'm049'],
    [51, 'newest first', 50, true, 'm001', 'm050'],
    [50, 'oldest first', 50, false, 'm000', 'm049'],
    [51, 'oldest first', 50, true, 'm000', 'm049'],
  ])('%i rows %s: %i messages, more: %s', (n, order, count, hasMore, first, last) => {
    const read = parseRowPage(rows(n, order === 'newest first'), 50, parseMessageRow, 'message');
    const page = pageFromRows(read!, order);
    expect(page.messages).toHaveLength(count);
    expect(page.hasMore).toBe(hasMore);
    if (count > 0) {
      expect(page.messages[0]!.id).toBe(first);
      expect(page.messages.at(-1)!.id).toBe(last);
    }
    // Always ascending, whichever way the backend sorted.
    expect([...page.messages].sort(compareMessages)).toEqual(page.messages);
  });
});
