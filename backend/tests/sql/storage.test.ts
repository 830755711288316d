// The access rules of the three buckets, as the storage service meets them when it reads and
// writes storage.objects as the caller.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, test } from 'vitest';
import { addMember, newChannel, newUser, rows, send, sqlState, storeObject } from './db';

let member: string;
let fellow: string;
let outsider: string;
let channel: string;

beforeAll(async () => {
  member = await newUser();
  fellow = await newUser();
  outsider = await newUser();
  channel = await newChannel(member);
  await addMember(channel, fellow);
});

const upload = (user: string, bucket: string, name: string, owner: string = user) =>
  rows(user, `insert into storage.objects (bucket_id, name, owner, metadata) values ($1, $2, $3, '{"size": 1, "mimetype": "image/webp"}')`, [
    bucket,
    name,
    owner,
  ]);
const visible = async (user: string, bucket: string, name: string) =>
  (await rows(user, 'select 1 from storage.objects where bucket_id = $1 and name = $2', [bucket, name])).length === 1;
const remove = (user: string, bucket: string, name: string) =>
  rows(user, 'delete from storage.objects where bucket_id = $1 and name = $2 returning name', [bucket, name]);

describe('attachments', () => {
  const file = (conv = channel, tail = `${randomUUID()}.pdf`) => `${conv}/${randomUUID()}/${tail}`;

  test.each([
    ['a file', () => file(), 'ok'],
    ['a file without extension', () => file(channel, randomUUID()), 'ok'],
    ['a preview', () => file(channel, `${randomUUID()}-preview.jpg`), 'ok'],
    ['a file in a conversation of others', () => file(randomUUID()), '42501'],
    ['a path outside the layout', () => `${channel}/notes.txt`, '42501'],
    ['a path climbing out', () => `${channel}/${randomUUID()}/../../${randomUUID()}`, '42501'],
    ['a preview as gif', () => file(channel, `${randomUUID()}-preview.gif`), '42501'],
  ])('a member uploads %s: %s', async (_what, path, want) => {
    expect(await sqlState(upload(member, 'attachments', path()))).toBe(want);
  });

  test('an upload must carry the uploader as owner', async () => {
    expect(await sqlState(upload(member, 'attachments', file(), fellow))).toBe('42501');
  });

  test('members of the conversation read its files; others do not', async () => {
    const path = file();
    await upload(member, 'attachments', path);
    expect(await visible(member, 'attachments', path)).toBe(true);
    expect(await visible(fellow, 'attachments', path)).toBe(true);
    expect(await visible(outsider, 'attachments', path)).toBe(false);
    expect(await sqlState(upload(outsider, 'attachments', file()))).toBe('42501');
  });

  test('an uploader removes a discarded upload, but not the file of a sent message, nor others\' files', async () => {
    const messageId = randomUUID();
    const sentPath = `${channel}/${messageId}/${randomUUID()}.pdf`;
    const discarded = file();
    await storeObject('attachments', sentPath, member);
    await upload(member, 'attachments', discarded);
    await send(member, channel, 'report', [{ storage_path: sentPath, preview_path: null, file_name: 'report.pdf' }], messageId);

    expect(await remove(fellow, 'attachments', discarded)).toEqual([]);
    expect(await remove(member, 'attachments', sentPath)).toEqual([]);
    expect(await remove(member, 'attachments', discarded)).toEqual([{ name: discarded }]);
  });

  test('nothing is overwritten', async () => {
    const path = file();
    await upload(member, 'attachments', path);
    expect(await rows(member, `update storage.objects set metadata = '{}' where name = $1 returning name`, [path])).toEqual([]);
    expect(await sqlState(upload(member, 'attachments', path))).toBe('23505');
  });
});

describe('avatars', () => {
  const picture = (user: string, extension = 'webp') => `${user}/${randomUUID()}.${extension}`;

  test.each([
    ['into their own folder', () => picture(member), 'ok'],
    ['as png', () => picture(member, 'png'), 'ok'],
    ['into another person\'s folder', () => picture(fellow), '42501'],
    ['as gif', () => picture(member, 'gif'), '42501'],
    ['with a name of their own choosing', () => `${member}/me.webp`, '42501'],
  ])('a user uploads a picture %s: %s', async (_what, path, want) => {
    expect(await sqlState(upload(member, 'avatars', path()))).toBe(want);
  });

  test('people see their own pictures and the current one of those they share a conversation with', async () => {
    const current = picture(member);
    const older = picture(member);
    await upload(member, 'avatars', current);
    await upload(member, 'avatars', older);
    await rows(member, 'update profiles set avatar_path = $1 where id = auth.uid()', [current]);

    expect(await visible(member, 'avatars', older)).toBe(true);
    expect(await visible(fellow, 'avatars', current)).toBe(true);
    expect(await visible(fellow, 'avatars', older)).toBe(false);
    expect(await visible(outsider, 'avatars', current)).toBe(false);
  });

  test('people remove pictures only from their own folder', async () => {
    const mine = picture(member);
    await upload(member, 'avatars', mine);
    expect(await remove(fellow, 'avatars', mine)).toEqual([]);
    expect(await remove(member, 'avatars', mine)).toEqual([{ name: mine }]);
  });
});

describe('ml-models', () => {
  test('every signed-in user reads the model files; nobody uploads them', async () => {
    const path = `isnet-general/440dea96/${randomUUID()}.json`;
    await storeObject('ml-models', path, outsider);
    expect(await visible(member, 'ml-models', path)).toBe(true);
    expect(await sqlState(upload(member, 'ml-models', `isnet-general/${randomUUID()}`))).toBe('42501');
  });
});
