// send_message: idempotent by the message id, attachment rows from the stored objects, and
// each refusal with the code the outbox tells apart.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, test } from 'vitest';
import { addMember, adminQuery, newChannel, newUser, rows, send, sqlState, storeObject } from './db';

let member: string;
let otherMember: string;
let outsider: string;
let channel: string;

beforeAll(async () => {
  member = await newUser();
  otherMember = await newUser();
  outsider = await newUser();
  channel = await newChannel(member);
  await addMember(channel, otherMember);
});

/** Paths in the attachments layout for a new file of message m. */
function paths(m: string, extension = '.jpg', conversation = channel) {
  const file = randomUUID();
  return {
    file: `${conversation}/${m}/${file}${extension}`,
    preview: `${conversation}/${m}/${file}-preview.webp`,
  };
}

describe('a message', () => {
  test('is stored with the server\'s time and answered as a row', async () => {
    const id = randomUUID();
    const sent = await send(member, channel, 'Fuel check at 0600', [], id);
    expect(sent).toMatchObject({ id, conversation_id: channel, sender_id: member, body: 'Fuel check at 0600', deleted_at: null });
    expect(sent.created_at).toEqual(expect.any(String));
    expect(sent.client_sent_at).toEqual(expect.any(String));
    expect(await rows(otherMember, 'select body from messages where id = $1', [id])).toEqual([{ body: 'Fuel check at 0600' }]);
  });

  test('sent twice with one id answers 23505 the second time and is stored once', async () => {
    const id = randomUUID();
    expect(await sqlState(send(member, channel, 'once', [], id))).toBe('ok');
    expect(await sqlState(send(member, channel, 'once', [], id))).toBe('23505');
    expect(await rows(member, 'select body from messages where id = $1', [id])).toEqual([{ body: 'once' }]);
  });

  test('sent twice at the same moment is stored once', async () => {
    const id = randomUUID();
    const outcomes = await Promise.all([sqlState(send(member, channel, 'race', [], id)), sqlState(send(member, channel, 'race', [], id))]);
    expect(outcomes.sort()).toEqual(['23505', 'ok']);
  });

  test('by someone who is not a member answers 42501', async () => {
    expect(await sqlState(send(outsider, channel, 'let me in'))).toBe('42501');
    expect(await sqlState(send(outsider, randomUUID(), 'nowhere'))).toBe('42501');
  });

  test('a retry after the sender was removed still answers 23505, not 42501', async () => {
    const leaver = await newUser();
    await addMember(channel, leaver);
    const id = randomUUID();
    expect(await sqlState(send(leaver, channel, 'sent before I left', [], id))).toBe('ok');
    await adminQuery('delete from conversation_members where conversation_id = $1 and user_id = $2', [channel, leaver]);
    expect(await sqlState(send(leaver, channel, 'sent before I left', [], id))).toBe('23505');
    expect(await sqlState(send(leaver, channel, 'a new one'))).toBe('42501');
    // Someone else's message id is no answer for an outsider.
    expect(await sqlState(send(outsider, channel, 'probe', [], id))).toBe('42501');
  });

  test.each([
    ['a'.repeat(8000), 'ok'],
    ['🦭'.repeat(8000), 'ok'],
    ['a'.repeat(8001), '23514'],
    ['🦭'.repeat(8001), '23514'],
  ])('with a body of %#: %s', async (body, want) => {
    expect(await sqlState(send(member, channel, body))).toBe(want);
  });

  test.each([
    ['an empty body', ''],
    ['a blank body', ' \n\t '],
  ])('with %s and no files answers 22023', async (_what, body) => {
    expect(await sqlState(send(member, channel, body))).toBe('22023');
  });
});

describe('attachments', () => {
  test('become rows with the stored type and size; the text may be empty', async () => {
    const id = randomUUID();
    const photo = paths(id);
    const manual = paths(id, '');
    await storeObject('attachments', photo.file, member, 'image/jpeg', 480_000);
    await storeObject('attachments', photo.preview, member, 'image/webp', 9_000);
    await storeObject('attachments', manual.file, member, 'application/pdf', 1_048_576);
    await send(member, channel, '', [
      // The sender's own claims about type and size are ignored.
      { storage_path: photo.file, preview_path: photo.preview, file_name: 'deck.jpg', mime_type: 'text/plain', size_bytes: 1 },
      { storage_path: manual.file, preview_path: null, file_name: 'manual' },
    ], id);
    const stored = await rows(
      otherMember,
      `select storage_path, preview_path, file_name, mime_type, size_bytes, conversation_id
       from message_attachments where message_id = $1 order by file_name`,
      [id],
    );
    expect(stored).toEqual([
      { storage_path: photo.file, preview_path: photo.preview, file_name: 'deck.jpg', mime_type: 'image/jpeg', size_bytes: '480000', conversation_id: channel },
      { storage_path: manual.file, preview_path: null, file_name: 'manual', mime_type: 'application/pdf', size_bytes: '1048576', conversation_id: channel },
    ]);
  });

  test('an object missing from storage answers P0002 and stores nothing', async () => {
    const id = randomUUID();
    const here = paths(id);
    const missing = paths(id);
    await storeObject('attachments', here.file, member);
    const files = [
      { storage_path: here.file, preview_path: null, file_name: 'here.jpg' },
      { storage_path: missing.file, preview_path: null, file_name: 'missing.jpg' },
    ];
    expect(await sqlState(send(member, channel, 'two files', files, id))).toBe('P0002');
    expect(await adminQuery('select 1 from messages where id = $1', [id])).toEqual([]);
    expect(await adminQuery('select 1 from message_attachments where message_id = $1', [id])).toEqual([]);

    // Once the file is uploaded again, the same message goes through.
    await storeObject('attachments', missing.file, member);
    expect(await sqlState(send(member, channel, 'two files', files, id))).toBe('ok');
  });

  test('a missing preview answers P0002', async () => {
    const id = randomUUID();
    const photo = paths(id);
    await storeObject('attachments', photo.file, member, 'image/jpeg');
    expect(
      await sqlState(send(member, channel, '', [{ storage_path: photo.file, preview_path: photo.preview, file_name: 'p.jpg' }], id)),
    ).toBe('P0002');
  });

  test('an object whose upload has not finished (no size yet) counts as missing', async () => {
    const id = randomUUID();
    const photo = paths(id);
    await adminQuery(`insert into storage.objects (bucket_id, name, owner, metadata) values ('attachments', $1, $2, '{}')`, [
      photo.file,
      member,
    ]);
    expect(await sqlState(send(member, channel, '', [{ storage_path: photo.file, preview_path: null, file_name: 'p.jpg' }], id))).toBe(
      'P0002',
    );
  });

  test('a message id seen before answers 23505 even when its files are gone by now', async () => {
    const id = randomUUID();
    const photo = paths(id);
    await storeObject('attachments', photo.file, member);
    const files = [{ storage_path: photo.file, preview_path: null, file_name: 'p.jpg' }];
    await send(member, channel, '', files, id);
    await adminQuery(`delete from storage.objects where bucket_id = 'attachments' and name = $1`, [photo.file]);
    expect(await sqlState(send(member, channel, '', files, id))).toBe('23505');
  });

  // Each case gets the new message's id m and a second, foreign id to build paths with.
  const refused: [what: string, make: (m: string) => unknown][] = [
    ['not a list', (m) => ({ storage_path: paths(m).file, preview_path: null, file_name: 'a' })],
    ['eleven files', (m) => Array.from({ length: 11 }, () => ({ storage_path: paths(m).file, preview_path: null, file_name: 'a' }))],
    ['an entry that is not an object', () => ['a/b/c']],
    ['no storage_path', () => [{ preview_path: null, file_name: 'a' }]],
    ['a storage_path that is a number', () => [{ storage_path: 7, preview_path: null, file_name: 'a' }]],
    ['no file_name', (m) => [{ storage_path: paths(m).file, preview_path: null }]],
    ['an empty file_name', (m) => [{ storage_path: paths(m).file, preview_path: null, file_name: '' }]],
    ['a file_name of 256 characters', (m) => [{ storage_path: paths(m).file, preview_path: null, file_name: 'a'.repeat(256) }]],
    ['a preview_path that is a number', (m) => [{ storage_path: paths(m).file, preview_path: 3, file_name: 'a' }]],
    ['a path in another conversation', (m) => [{ storage_path: paths(m, '.jpg', randomUUID()).file, preview_path: null, file_name: 'a' }]],
    ['a path of another message', () => [{ storage_path: paths(randomUUID()).file, preview_path: null, file_name: 'a' }]],
    ['a path with a folder too many', (m) => [{ storage_path: `${channel}/${m}/x/${randomUUID()}`, preview_path: null, file_name: 'a' }]],
    ['a path climbing out', (m) => [{ storage_path: `${channel}/${m}/../${randomUUID()}`, preview_path: null, file_name: 'a' }]],
    ['a file id that is no uuid', (m) => [{ storage_path: `${channel}/${m}/report.pdf`, preview_path: null, file_name: 'a' }]],
    ['an upper-case extension', (m) => [{ storage_path: paths(m, '.PDF').file, preview_path: null, file_name: 'a' }]],
    ['an extension of 11 characters', (m) => [{ storage_path: paths(m, '.abcdefghijk').file, preview_path: null, file_name: 'a' }]],
    ['a preview of another file', (m) => [{ storage_path: paths(m).file, preview_path: paths(m).preview, file_name: 'a' }]],
    ['a preview as gif', (m) => {
      const p = paths(m);
      return [{ storage_path: p.file, preview_path: p.preview.replace(/webp$/, 'gif'), file_name: 'a' }];
    }],
    ['the same file twice', (m) => {
      const p = paths(m);
      return [1, 2].map(() => ({ storage_path: p.file, preview_path: null, file_name: 'a' }));
    }],
  ];

  test.each(refused)('%s answers 22023', async (_what, make) => {
    const id = randomUUID();
    expect(await sqlState(send(member, channel, 'with files', make(id), id))).toBe('22023');
    expect(await adminQuery('select 1 from messages where id = $1', [id])).toEqual([]);
  });

  test('ten files are accepted', async () => {
    const id = randomUUID();
    const files = [];
    for (let i = 0; i < 10; i++) {
      const p = paths(id, '.txt');
      await storeObject('attachments', p.file, member, 'text/plain', i);
      files.push({ storage_path: p.file, preview_path: null, file_name: `log-${i}.txt` });
    }
    expect(await sqlState(send(member, channel, '', files, id))).toBe('ok');
    expect((await rows(member, 'select id from message_attachments where message_id = $1', [id])).length).toBe(10);
  });

  test('an object someone else uploaded cannot be attached', async () => {
    const id = randomUUID();
    const p = paths(id);
    await storeObject('attachments', p.file, otherMember);
    expect(await sqlState(send(member, channel, '', [{ storage_path: p.file, preview_path: null, file_name: 'a' }], id))).toBe('22023');
  });
});
