// The database side of the delete-file and delete-channel server functions and of the
// administrator's direct conversations, as the server calls them after checking the caller.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, test } from 'vitest';
import { addMember, adminQuery, newChannel, newDm, newUser, rows, send, sqlState, storeObject } from './db';

let sender: string;
let fellow: string;
let channel: string;

beforeAll(async () => {
  sender = await newUser();
  fellow = await newUser();
  channel = await newChannel(sender);
  await addMember(channel, fellow);
});

/** Sends a message with `count` files (with previews) and answers it with its attachment ids. */
async function messageWithFiles(body: string, count: number) {
  const messageId = randomUUID();
  const files = [];
  for (let i = 0; i < count; i++) {
    const file = randomUUID();
    const path = `${channel}/${messageId}/${file}.jpg`;
    const preview = `${channel}/${messageId}/${file}-preview.jpg`;
    await storeObject('attachments', path, sender, 'image/jpeg');
    await storeObject('attachments', preview, sender, 'image/jpeg');
    files.push({ storage_path: path, preview_path: preview, file_name: `photo-${i}.jpg` });
  }
  await send(sender, channel, body, files, messageId);
  const attachments = await adminQuery('select id, storage_path, preview_path from message_attachments where message_id = $1 order by storage_path', [
    messageId,
  ]);
  return { messageId, attachments };
}

const deleteFile = (attachment: unknown, user: string) =>
  adminQuery('select * from private.delete_file($1, $2)', [attachment, user]);

describe('private.delete_file', () => {
  test('the sender deletes a file; the message stays while it has text or other files', async () => {
    const { messageId, attachments } = await messageWithFiles('', 2);
    const [first, second] = attachments;
    expect(await deleteFile(first!.id, sender)).toEqual([
      { conversation_id: channel, message_id: messageId, storage_path: first!.storage_path, preview_path: first!.preview_path, message_deleted: false },
    ]);
    expect(await deleteFile(second!.id, sender)).toMatchObject([{ message_deleted: true }]);
    const [message] = await rows(fellow, 'select deleted_at from messages where id = $1', [messageId]);
    expect(message!.deleted_at).toEqual(expect.any(String));

    const withText = await messageWithFiles('see the photo', 1);
    expect(await deleteFile(withText.attachments[0]!.id, sender)).toMatchObject([{ message_deleted: false }]);
  });

  test('someone else is refused with 42501 and nothing changes', async () => {
    const { attachments } = await messageWithFiles('', 1);
    expect(await sqlState(deleteFile(attachments[0]!.id, fellow))).toBe('42501');
    expect((await adminQuery('select 1 from message_attachments where id = $1', [attachments[0]!.id])).length).toBe(1);
  });

  test('an attachment that is gone answers P0002', async () => {
    const { attachments } = await messageWithFiles('', 1);
    await deleteFile(attachments[0]!.id, sender);
    expect(await sqlState(deleteFile(attachments[0]!.id, sender))).toBe('P0002');
    expect(await sqlState(deleteFile(randomUUID(), sender))).toBe('P0002');
  });

  test('deleting the last two files at once still marks the message deleted', async () => {
    const { messageId, attachments } = await messageWithFiles('', 2);
    await Promise.all(attachments.map((a) => deleteFile(a.id, sender)));
    const [message] = await adminQuery('select deleted_at is not null as deleted from messages where id = $1', [messageId]);
    expect(message).toEqual({ deleted: true });
  });

  test('is not for the client roles', async () => {
    const { attachments } = await messageWithFiles('', 1);
    expect(await sqlState(rows(sender, 'select * from private.delete_file($1, $2)', [attachments[0]!.id, sender]))).toBe('42501');
  });
});

describe('private.delete_channel', () => {
  test('the owner deletes the channel with everything in it; a repeat answers false', async () => {
    const owner = await newUser();
    const conv = await newChannel(owner);
    await addMember(conv, fellow);
    await send(owner, conv, 'last words');
    await adminQuery('select private.call_joined($1, $2)', [conv, fellow]);
    expect(await adminQuery('select private.delete_channel($1, $2) as deleted', [conv, owner])).toEqual([{ deleted: true }]);
    for (const table of ['conversation_members', 'messages', 'call_participants']) {
      expect(await adminQuery(`select 1 from ${table} where conversation_id = $1`, [conv])).toEqual([]);
    }
    expect(await adminQuery('select private.delete_channel($1, $2) as deleted', [conv, owner])).toEqual([{ deleted: false }]);
  });

  test.each([
    ['an admin', 'admin'],
    ['a member', 'member'],
  ])('%s is refused with 42501', async (_who, role) => {
    const owner = await newUser();
    const other = await newUser();
    const conv = await newChannel(owner);
    await addMember(conv, other, role);
    expect(await sqlState(adminQuery('select private.delete_channel($1, $2)', [conv, other]))).toBe('42501');
  });

  test('a direct conversation is not deleted this way', async () => {
    const a = await newUser();
    const dm = await newDm(a, await newUser());
    expect(await sqlState(adminQuery('select private.delete_channel($1, $2)', [dm, a]))).toBe('42501');
  });
});

describe('private.create_dm', () => {
  test('makes one direct conversation per pair, whichever way round', async () => {
    const a = await newUser();
    const b = await newUser();
    const [first, second, third] = await Promise.all([newDm(a, b), newDm(b, a), newDm(a, b)]);
    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(await adminQuery('select user_id, role from conversation_members where conversation_id = $1 order by user_id', [first])).toEqual(
      [a, b].sort().map((user_id) => ({ user_id, role: 'member' })),
    );
  });

  test('refuses a conversation with oneself', async () => {
    const a = await newUser();
    expect(await sqlState(newDm(a, a))).toBe('22023');
  });
});

describe('call rows', () => {
  test('joining again reopens the row; leaving closes it', async () => {
    const conv = await newChannel(sender);
    const ongoing = () => adminQuery('select user_id from call_participants where conversation_id = $1 and left_at is null', [conv]);
    await adminQuery('select private.call_joined($1, $2)', [conv, sender]);
    expect(await ongoing()).toEqual([{ user_id: sender }]);
    await adminQuery('select private.call_left($1, $2)', [conv, sender]);
    expect(await ongoing()).toEqual([]);
    await adminQuery('select private.call_joined($1, $2)', [conv, sender]);
    expect(await ongoing()).toEqual([{ user_id: sender }]);
    expect((await adminQuery('select 1 from call_participants where conversation_id = $1', [conv])).length).toBe(1);
  });
});
