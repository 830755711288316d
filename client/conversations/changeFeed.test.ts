import { afterEach, describe, expect, test, vi } from 'vitest';
import type { RowChange } from '../backend';
import { feedEvent } from './changeFeed';
import { PendingLeaves } from './conversationChannel';

afterEach(() => vi.restoreAllMocks());

const messageRow = {
  id: 'm1',
  conversation_id: 'c1',
  sender_id: 'u1',
  body: 'hello',
  created_at: '2026-03-01T10:00:00+00:00',
  reply_to: null,
  client_sent_at: '2026-03-01T09:59:59+00:00',
  edited_at: null,
  deleted_at: null,
};
const memberRow = { conversation_id: 'c1', user_id: 'u1', role: 'admin', last_read_at: null };
const fileRow = {
  id: 'a1',
  message_id: 'm1',
  conversation_id: 'c1',
  storage_path: 'c1/m1/f1.png',
  preview_path: null,
  file_name: 'lashing.png',
  mime_type: 'image/png',
  size_bytes: 2048,
};
const callRow = { conversation_id: 'c1', user_id: 'u1', left_at: null };

const change = (table: string, row: unknown, event: 'INSERT' | 'UPDATE' = 'INSERT'): RowChange => ({
  table,
  event,
  row,
});

describe('row changes become events', () => {
  test('each table, with the fields read and nothing else', () => {
    const { reply_to: _r, ...withoutReply } = messageRow;
    expect(feedEvent(change('messages', { ...withoutReply, extra: 1 }, 'UPDATE'))).toEqual({
      type: 'message',
      kind: 'update',
      message: {
        id: 'm1',
        conversationId: 'c1',
        senderId: 'u1',
        body: 'hello',
        replyTo: null,
        clientSentAt: '2026-03-01T09:59:59+00:00',
        createdAt: '2026-03-01T10:00:00+00:00',
        editedAt: null,
        deletedAt: null,
      },
    });
    expect(feedEvent(change('conversation_members', memberRow))).toEqual({
      type: 'member',
      kind: 'insert',
      change: { conversationId: 'c1', userId: 'u1', role: 'admin', lastReadAt: null },
    });
    expect(feedEvent(change('message_attachments', fileRow))).toEqual({
      type: 'attachment',
      arrival: {
        messageId: 'm1',
        conversationId: 'c1',
        attachment: {
          id: 'a1',
          name: 'lashing.png',
          type: 'image/png',
          size: 2048,
          path: 'c1/m1/f1.png',
          previewPath: null,
        },
      },
    });
    expect(feedEvent(change('call_participants', callRow, 'UPDATE'))).toEqual({
      type: 'callParticipant',
      change: { conversationId: 'c1', userId: 'u1', leftAt: null },
    });
  });

  test.each([
    ['messages', { ...messageRow, body: 5 }, 'realtime.message'],
    ['messages', { ...messageRow, deleted_at: 0 }, 'realtime.message'],
    ['messages', null, 'realtime.message'],
    ['conversation_members', { ...memberRow, role: undefined }, 'realtime.member'],
    ['conversation_members', { ...memberRow, last_read_at: 12 }, 'realtime.member'],
    ['message_attachments', { ...fileRow, size_bytes: '2048' }, 'realtime.attachment'],
    ['message_attachments', { ...fileRow, message_id: undefined }, 'realtime.attachment'],
    ['call_participants', { ...callRow, user_id: 7 }, 'realtime.call'],
    ['call_participants', [callRow], 'realtime.call'],
  ])('%s row %j raises nothing and is logged under %s', (table, row, context) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(feedEvent(change(table, row))).toBeNull();
    expect(log.mock.calls).toEqual([[`[tessivo] ${context}`, 'unexpected row shape']]);
  });
});

test('a leave remembered for a topic holds joins until it ends; a newer leave takes its place', async () => {
  const leaves = new PendingLeaves();
  let finishFirst!: () => void;
  let finishSecond!: () => void;
  leaves.remember('t', new Promise<void>((r) => (finishFirst = r)));
  const order: string[] = [];
  void leaves.wait('t').then(() => order.push('join after first'));
  leaves.remember('t', new Promise<void>((r) => (finishSecond = r)));
  void leaves.wait('t').then(() => order.push('join after second'));
  void leaves.wait('other').then(() => order.push('other topic at once'));
  await Promise.resolve();
  await Promise.resolve();
  expect(order).toEqual(['other topic at once']);
  finishFirst();
  await new Promise((r) => setTimeout(r, 0));
  // The newer leave is still remembered after the first one ended.
  expect([order, leaves.has('t')]).toEqual([['other topic at once', 'join after first'], true]);
  finishSecond();
  await new Promise((r) => setTimeout(r, 0));
  expect([order.at(-1), leaves.has('t')]).toEqual(['join after second', false]);
});

test('a leave that fails still lets the next join go', async () => {
  const leaves = new PendingLeaves();
  leaves.remember('t', Promise.reject(new Error('socket gone')));
  await expect(leaves.wait('t')).resolves.toBeUndefined();
});
