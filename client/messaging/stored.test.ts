// What is read back from the device: the outbox entry by entry, the message cache all or
// nothing.

import { beforeEach, describe, expect, test } from 'vitest';
import { readCache, removeCache, writeCache, parseCachedMessages } from './messageCache';
import type { Message } from './message';
import { outboxKey, parseOutbox, readOutbox } from './outboxFormat';
import { pendingCount } from './signOut';

const file = {
  id: 'f',
  name: 'a.png',
  type: 'image/png',
  size: 5,
  path: 'c/m/f.png',
  previewPath: null,
  uploaded: true,
  previewUploaded: false,
};

const entry = {
  id: 'm',
  conversationId: 'c',
  senderId: 'u',
  body: 'hi',
  clientSentAt: '2026-01-01T00:00:00.000Z',
  state: 'queued',
  error: null,
  files: [file],
};

beforeEach(() => localStorage.clear());

describe('the stored outbox', () => {
  test.each<[string, unknown, number]>([
    ['missing', undefined, 0],
    ['not an array', { 0: entry }, 0],
    ['an array of whole entries', [entry, { ...entry, id: 'n' }], 2],
  ])('%s: %i entries', (_name, value, n) => {
    expect(parseOutbox(value)).toHaveLength(n);
  });

  test('text that is not JSON reads as an empty outbox', () => {
    localStorage.setItem(outboxKey('u'), '[{"id":');
    expect(readOutbox('u')).toEqual([]);
  });

  test.each<[string, Record<string, unknown>, boolean]>([
    ['whole', {}, true],
    ['files absent: read as none', { files: undefined }, true],
    ['failed with a reason', { state: 'failed', error: 'why' }, true],
    ['id missing', { id: undefined }, false],
    ['body a number', { body: 5 }, false],
    ['clientSentAt null', { clientSentAt: null }, false],
    ['unknown state', { state: 'sent' }, false],
    ['error missing', { error: undefined }, false],
    ['error a number', { error: 1 }, false],
    ['files not a list', { files: {} }, false],
    ['file size as text', { files: [{ ...file, size: '5' }] }, false],
    ['file previewPath missing', { files: [{ ...file, previewPath: undefined }] }, false],
    ['file uploaded as text', { files: [{ ...file, uploaded: 'true' }] }, false],
    ['file previewUploaded missing', { files: [{ ...file, previewUploaded: undefined }] }, false],
    ['one good file and one bad', { files: [file, { ...file, path: null }] }, false],
    ['an entry that is a list', [] as unknown as Record<string, unknown>, false],
  ])('an entry %s: kept %s, the others always', (_name, change, kept) => {
    const odd = Array.isArray(change) ? change : { ...entry, id: 'odd', ...change };
    const read = parseOutbox([{ ...entry, id: 'before' }, odd, { ...entry, id: 'after' }]);
    expect(read.map((e) => e.id)).toEqual(kept ? ['before', 'odd', 'after'] : ['before', 'after']);
  });

  test('"sending" reads back as "queued"; "failed" stays failed', () => {
    const read = parseOutbox([
      { ...entry, id: 'a', state: 'sending' },
      { ...entry, id: 'b', state: 'failed', error: 'x' },
    ]);
    expect(read.map((e) => [e.id, e.state, e.error])).toEqual([
      ['a', 'queued', null],
      ['b', 'failed', 'x'],
    ]);
  });

  test('pendingCount counts the valid entries of that user, in every state', () => {
    localStorage.setItem(
      outboxKey('u'),
      JSON.stringify([entry, { ...entry, state: 'failed', error: null }, { junk: true }]),
    );
    localStorage.setItem(outboxKey('u2'), JSON.stringify([entry]));
    expect(pendingCount('u')).toBe(2);
    expect(pendingCount('nobody')).toBe(0);
  });
});

describe('the message cache', () => {
  const message: Message = {
    id: 'm',
    conversationId: 'c',
    senderId: 'u',
    body: 'hi',
    replyTo: null,
    clientSentAt: null,
    createdAt: '2026-01-01T00:00:00+00:00',
    editedAt: null,
    deletedAt: null,
    attachments: [{ id: 'a', name: 'f', type: 't', size: 1, path: 'c/m/f', previewPath: null }],
  };

  test.each<[string, Record<string, unknown>, boolean]>([
    ['whole', {}, true],
    ['without attachments (not known yet)', { attachments: undefined }, true],
    ['with no attachments', { attachments: [] }, true],
    ['replyTo missing', { replyTo: undefined }, false],
    ['deletedAt a number', { deletedAt: 0 }, false],
    ['createdAt null', { createdAt: null }, false],
    ['attachments not a list', { attachments: {} }, false],
    [
      'an attachment without previewPath',
      { attachments: [{ ...message.attachments![0], previewPath: undefined }] },
      false,
    ],
    [
      'an attachment with size as text',
      { attachments: [{ ...message.attachments![0], size: '1' }] },
      false,
    ],
  ])('a message %s: the list counts %s', (_name, change, counts) => {
    const list = [message, { ...message, id: 'n', ...change }];
    expect(parseCachedMessages(JSON.parse(JSON.stringify(list))) !== null).toBe(counts);
  });

  test('stores the newest 50 of the list, per user and conversation, and removes them', () => {
    const list = Array.from({ length: 60 }, (_, i) => ({ ...message, id: `m${i}` }));
    writeCache('u', 'c', list);
    expect(localStorage.getItem('tessivo.messages.c.u')).not.toBeNull();
    expect(readCache('u', 'c')!.map((m) => m.id)).toEqual(list.slice(10).map((m) => m.id));
    expect(readCache('u2', 'c')).toBeNull();
    removeCache('u', 'c');
    expect(readCache('u', 'c')).toBeNull();
  });

  test('an unreadable value is no cache', () => {
    localStorage.setItem('tessivo.messages.c.u', 'not json');
    expect(readCache('u', 'c')).toBeNull();
  });
});
