import { describe, expect, test } from 'vitest';
import {
  compareInstants,
  lastOwnMessageId,
  outboxLabel,
  sentLabel,
  type UploadProgress,
} from './labels';
import type { Message } from './message';
import type { OutboxEntry, OutboxState } from './outboxFormat';

function entry(state: OutboxState, error: string | null = null): OutboxEntry {
  return {
    id: 'e',
    conversationId: 'c',
    senderId: 'u',
    body: 'x',
    clientSentAt: '2026-01-01T00:00:00.000Z',
    state,
    error,
    files: [],
  };
}

test.each<[string, OutboxEntry, boolean, UploadProgress | null, string, string]>([
  ['queued online', entry('queued'), true, null, 'Queued', 'pending'],
  ['queued offline', entry('queued'), false, null, 'Queued · waiting for connection', 'pending'],
  ['sending without progress', entry('sending'), true, null, 'Sending…', 'pending'],
  ['uploading', entry('sending'), true, { sent: 1, total: 3 }, 'Uploading 33 %', 'pending'],
  [
    'uploading rounds down',
    entry('sending'),
    true,
    { sent: 999, total: 1000 },
    'Uploading 99 %',
    'pending',
  ],
  ['uploading all', entry('sending'), true, { sent: 5, total: 5 }, 'Uploading 100 %', 'pending'],
  [
    'uploading never over 100',
    entry('sending'),
    true,
    { sent: 7, total: 5 },
    'Uploading 100 %',
    'pending',
  ],
  ['uploading 0 of 0', entry('sending'), true, { sent: 0, total: 0 }, 'Uploading 0 %', 'pending'],
  [
    'failed with a reason',
    entry('failed', 'The message is too long.'),
    true,
    null,
    'Not sent · The message is too long.',
    'failed',
  ],
  [
    'failed without a reason',
    entry('failed'),
    true,
    null,
    'Not sent · refused by the server',
    'failed',
  ],
])('outboxLabel: %s', (_name, e, online, progress, label, tone) => {
  expect(outboxLabel(e, online, progress)).toEqual({ label, tone });
});

const T = '2026-01-01T10:00:00.123456+00:00';
const message = (createdAt = T): Message => ({
  id: 'm',
  conversationId: 'c',
  senderId: 'u',
  body: '',
  replyTo: null,
  clientSentAt: null,
  createdAt,
  editedAt: null,
  deletedAt: null,
});

test.each<[string, (string | null)[], string]>([
  ['no marks', [], 'Sent'],
  ['only null marks', [null, null], 'Sent'],
  ['a mark before', ['2026-01-01T09:59:59+00:00'], 'Sent'],
  ['a mark at the same instant, written alike', [T], 'Delivered'],
  ['a mark at the same instant in another zone', ['2026-01-01T11:00:00.123456+01:00'], 'Delivered'],
  ['a mark later', [null, '2026-01-01T10:00:01Z'], 'Delivered'],
  // Both fall in the same millisecond: a Date would call them equal.
  ['a mark a third of a millisecond before', ['2026-01-01T10:00:00.123100+00:00'], 'Sent'],
  ['a mark one microsecond after', ['2026-01-01T10:00:00.123457+00:00'], 'Delivered'],
  ['a mark that does not parse', ['soon'], 'Sent'],
])('sentLabel: %s', (_name, marks, label) => {
  expect(sentLabel(message(), marks)).toEqual({ label, tone: 'done' });
});

describe('compareInstants', () => {
  test.each<[string, string, number]>([
    ['2026-01-01T10:00:00Z', '2026-01-01T10:00:00.000+00:00', 0],
    ['2026-01-01T10:00:00.5Z', '2026-01-01T10:00:00.499999999Z', 1],
    ['2026-01-01 10:00:00+00', '2026-01-01T10:00:00Z', 0],
    ['2026-01-01T10:00:00+0130', '2026-01-01T08:30:00Z', 0],
    ['2026-01-01T10:00:00.001Z', 'Thu, 01 Jan 2026 10:00:00 GMT', 1],
    ['garbage', '2026-01-01T10:00:00Z', -1],
  ])('%s vs %s', (a, b, sign) => {
    expect(Math.sign(compareInstants(a, b))).toBe(sign);
    expect(Math.sign(compareInstants(b, a))).toBe(sign === 0 ? 0 : -sign);
  });
});

test.each<[string, [string, string, string | null][], string | undefined]>([
  [
    'the newest own message',
    [
      ['a', 'me', null],
      ['b', 'other', null],
      ['c', 'me', null],
      ['d', 'other', null],
    ],
    'c',
  ],
  [
    'a deleted own message is passed over',
    [
      ['a', 'me', null],
      ['b', 'me', '2026-01-01T00:00:00Z'],
    ],
    'a',
  ],
  ['none of my own', [['a', 'other', null]], undefined],
  ['an empty list', [], undefined],
])('lastOwnMessageId: %s', (_name, list, want) => {
  const messages = list.map(([id, senderId, deletedAt]) => ({
    ...message(),
    id,
    senderId,
    deletedAt,
  }));
  expect(lastOwnMessageId(messages, 'me')).toBe(want);
});
