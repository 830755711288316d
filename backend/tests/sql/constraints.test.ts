// Limits that the server enforces with code 23514, counted in characters (code points), and
// what sign-up and channel creation make by themselves.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, test } from 'vitest';
import { adminQuery, newChannel, newUser, rows, sqlState } from './db';

let user: string;
beforeAll(async () => {
  user = await newUser();
});

const seal = '🦭'; // one code point, four bytes, two UTF-16 units

describe('display name', () => {
  test.each([
    ['', '23514'],
    ['   ', '23514'],
    ['A', 'ok'],
    ['a'.repeat(80), 'ok'],
    [seal.repeat(80), 'ok'],
    ['a'.repeat(81), '23514'],
    [seal.repeat(81), '23514'],
  ])('%j → %s', async (name, want) => {
    expect(await sqlState(rows(user, 'update profiles set display_name = $1 where id = $2', [name, user]))).toBe(want);
  });

  test('a picture path must lie in the user\'s own folder', async () => {
    const own = `${user}/${randomUUID()}.webp`;
    const foreign = `${randomUUID()}/${randomUUID()}.webp`;
    const set = (path: string | null) => rows(user, 'update profiles set avatar_path = $1 where id = $2', [path, user]);
    expect(await sqlState(set(own))).toBe('ok');
    expect(await sqlState(set(foreign))).toBe('23514');
    expect(await sqlState(set(`${user}/../${randomUUID()}.webp`))).toBe('23514');
    expect(await sqlState(set(null))).toBe('ok');
  });
});

describe('sign-up makes the profile', () => {
  // Addresses are "<local part>@example.test"; without a usable name the local part is used.
  test.each([
    [{ display_name: '  Ana Lima  ' }, 'ana', 'Ana Lima'],
    [{ display_name: 'x'.repeat(100) }, 'long', 'x'.repeat(80)],
    [{}, 'bosun.kai', 'bosun.kai'],
    [{ display_name: '  ' }, 'deckhand', 'deckhand'],
  ])('from metadata %j and address %s: %j', async (metadata, localPart, want) => {
    const id = randomUUID();
    await adminQuery(
      `insert into auth.users (id, email, encrypted_password, raw_user_meta_data) values ($1, $2, 'x', $3)`,
      [id, `${localPart}@${id}.example.test`, metadata],
    );
    const [profile] = await rows(id, 'select display_name, avatar_path from profiles where id = $1', [id]);
    expect(profile).toEqual({ display_name: want, avatar_path: null });
  });
});

describe('channel name and topic', () => {
  const create = (name: string | null, topic: string | null) =>
    rows(user, `insert into conversations (id, kind, name, topic, created_by) values ($1, 'channel', $2, $3, $4)`, [
      randomUUID(),
      name,
      topic,
      user,
    ]);

  test.each([
    [null, null, '23514'],
    ['', null, '23514'],
    [' ', null, '23514'],
    ['a', null, 'ok'],
    ['a'.repeat(60), null, 'ok'],
    [seal.repeat(60), null, 'ok'],
    ['a'.repeat(61), null, '23514'],
    ['ops', '', 'ok'],
    ['ops', 'a'.repeat(250), 'ok'],
    ['ops', seal.repeat(250), 'ok'],
    ['ops', 'a'.repeat(251), '23514'],
  ])('name %j, topic %j → %s', async (name, topic, want) => {
    expect(await sqlState(create(name, topic))).toBe(want);
  });

  test('a kind other than channel or dm is refused', async () => {
    expect(
      await sqlState(adminQuery(`insert into conversations (kind, name, created_by) values ('group', 'x', $1)`, [user])),
    ).toBe('23514');
  });

  test('the creator becomes the owner, and a repeated insert of the same id answers 23505', async () => {
    const id = randomUUID();
    const insert = `insert into conversations (id, kind, name, created_by) values ($1, 'channel', 'bridge', $2)`;
    expect(await sqlState(rows(user, insert, [id, user]))).toBe('ok');
    expect(await sqlState(rows(user, insert, [id, user]))).toBe('23505');
    expect(await rows(user, 'select user_id, role from conversation_members where conversation_id = $1', [id])).toEqual([
      { user_id: user, role: 'owner' },
    ]);
  });

  test('the new channel can be read back in the same request', async () => {
    const id = randomUUID();
    const back = await rows(
      user,
      `insert into conversations (id, kind, name, created_by) values ($1, 'channel', 'galley', $2) returning id, name`,
      [id, user],
    );
    expect(back).toEqual([{ id, name: 'galley' }]);
  });

  test('a channel has one owner', async () => {
    const channel = await newChannel(user);
    const other = await newUser();
    expect(
      await sqlState(
        adminQuery(`insert into conversation_members (conversation_id, user_id, role) values ($1, $2, 'owner')`, [
          channel,
          other,
        ]),
      ),
    ).toBe('23505');
  });
});
