// Invite codes: who may make them, what they look like, and how uses and expiry are counted.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, test } from 'vitest';
import { addMember, adminQuery, as, asAdmin, newChannel, newDm, newUser, rows, sqlState } from './db';

let owner: string;
let admin: string;
let member: string;
let outsider: string;
let channel: string;

beforeAll(async () => {
  owner = await newUser();
  admin = await newUser();
  member = await newUser();
  outsider = await newUser();
  channel = await newChannel(owner);
  await addMember(channel, admin, 'admin');
  await addMember(channel, member);
});

const createInvite = (user: string, conv: string, maxUses: number | null = 1, validFor: string | null = '7 days') =>
  as(user, async (db) => (await db.query('select create_invite($1, $2, $3) as code', [conv, maxUses, validFor])).rows[0].code as string);

const acceptInvite = (user: string, code: string) =>
  as(user, async (db) => (await db.query('select accept_invite($1) as id', [code])).rows[0].id as string);

const isMember = async (user: string, conv: string) =>
  (await adminQuery('select 1 from conversation_members where conversation_id = $1 and user_id = $2', [conv, user])).length === 1;

describe('create_invite', () => {
  test.each([
    ['the owner', () => owner],
    ['an admin', () => admin],
  ])('%s gets a code of 32 lower-case hexadecimal characters', async (_who, user) => {
    const code = await createInvite(user(), channel);
    expect(code).toMatch(/^[0-9a-f]{32}$/);
  });

  test('codes differ and are not kept in the clear', async () => {
    const codes = await Promise.all([1, 2, 3].map(() => createInvite(owner, channel)));
    expect(new Set(codes).size).toBe(3);
    const stored = JSON.stringify(await adminQuery('select * from invites where conversation_id = $1', [channel]));
    for (const code of codes) expect(stored).not.toContain(code);
  });

  test.each([
    ['a plain member', () => member, () => channel],
    ['someone outside', () => outsider, () => channel],
    ['anyone, for a conversation that does not exist', () => owner, () => randomUUID()],
  ])('%s is refused with 42501', async (_who, user, conv) => {
    expect(await sqlState(createInvite(user(), conv()))).toBe('42501');
  });

  test('nobody invites to a direct conversation', async () => {
    const a = await newUser();
    const dm = await newDm(a, await newUser());
    await adminQuery(`update conversation_members set role = 'owner' where conversation_id = $1 and user_id = $2`, [dm, a]);
    expect(await sqlState(createInvite(a, dm))).toBe('42501');
  });

  test.each([
    [1, '1 day', 'ok'],
    [50, '30 days', 'ok'],
    [10, '24 hours', 'ok'],
    [1000, '365 days', 'ok'],
    [0, '7 days', '22023'],
    [1001, '7 days', '22023'],
    [null, '7 days', '22023'],
    [1, '366 days', '22023'],
    [1, '0 days', '22023'],
    [1, '-7 days', '22023'],
    [1, 'seven days', '22023'],
    [1, '', '22023'],
    [1, null, '22023'],
    [1, "7 days'); drop table invites; --", '22023'],
  ])('max_uses %j valid for %j: %s', async (maxUses, validFor, want) => {
    expect(await sqlState(createInvite(owner, channel, maxUses, validFor))).toBe(want);
  });

  test('the code expires after the time given', async () => {
    await createInvite(owner, channel, 3, '7 days');
    const [invite] = await adminQuery(
      `select max_uses, uses, expires_at - created_at as lifetime from invites
       where conversation_id = $1 order by created_at desc limit 1`,
      [channel],
    );
    expect(invite).toMatchObject({ max_uses: 3, uses: 0 });
    expect(invite!.lifetime).toMatchObject({ days: 7 });
  });
});

describe('accept_invite', () => {
  test('joins the channel as a member and counts one use', async () => {
    const code = await createInvite(owner, channel, 2);
    const newcomer = await newUser();
    expect(await acceptInvite(newcomer, code)).toBe(channel);
    expect(await rows(newcomer, 'select role from conversation_members where conversation_id = $1 and user_id = $2', [channel, newcomer])).toEqual([
      { role: 'member' },
    ]);
    expect(await rows(owner, 'select uses from invites where max_uses = 2 and conversation_id = $1 and uses > 0', [channel])).toEqual([
      { uses: 1 },
    ]);
  });

  test('a code is used up after max_uses people', async () => {
    const code = await createInvite(owner, channel, 2);
    const [first, second, third] = [await newUser(), await newUser(), await newUser()];
    expect(await acceptInvite(first, code)).toBe(channel);
    expect(await acceptInvite(second, code)).toBe(channel);
    expect(await sqlState(acceptInvite(third, code))).toBe('42501');
    expect(await isMember(third, channel)).toBe(false);
  });

  test('concurrent joins never exceed max_uses', async () => {
    const code = await createInvite(owner, channel, 3);
    const people = await Promise.all(Array.from({ length: 6 }, () => newUser()));
    const outcomes = await Promise.all(people.map((p) => sqlState(acceptInvite(p, code))));
    expect(outcomes.filter((o) => o === 'ok').length).toBe(3);
    expect(outcomes.filter((o) => o === '42501').length).toBe(3);
  });

  test('an expired code is refused', async () => {
    const code = await createInvite(owner, channel, 5);
    await adminQuery(`update invites set expires_at = now() - interval '1 second' where conversation_id = $1 and uses = 0 and max_uses = 5`, [
      channel,
    ]);
    const late = await newUser();
    expect(await sqlState(acceptInvite(late, code))).toBe('42501');
    expect(await isMember(late, channel)).toBe(false);
  });

  test.each([
    ['a wrong code', '0123456789abcdef0123456789abcdef'],
    ['a code too short', '0123456789abcdef'],
    ['not hexadecimal', 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz'],
    ['empty', ''],
  ])('%s is refused with 42501', async (_what, code) => {
    expect(await sqlState(acceptInvite(await newUser(), code))).toBe('42501');
  });

  test('takes the code in capitals, with spaces and dashes', async () => {
    const code = await createInvite(owner, channel, 1);
    const typed = code.toUpperCase().match(/.{4}/g)!.join(' - ');
    expect(await acceptInvite(await newUser(), typed)).toBe(channel);
  });

  test('a member already in the channel gets its id back without using up a use', async () => {
    const code = await createInvite(owner, channel, 1);
    const joiner = await newUser();
    expect(await acceptInvite(joiner, code)).toBe(channel);
    // The answer was lost on the way; the same person tries the now used-up code again.
    expect(await acceptInvite(joiner, code)).toBe(channel);
    expect(await acceptInvite(member, code)).toBe(channel);
    const stranger = await newUser();
    expect(await sqlState(acceptInvite(stranger, code))).toBe('42501');
  });

  test('a removed member may come back with a new code', async () => {
    const leaver = await newUser();
    await addMember(channel, leaver);
    await rows(owner, 'delete from conversation_members where conversation_id = $1 and user_id = $2', [channel, leaver]);
    expect(await acceptInvite(leaver, await createInvite(admin, channel))).toBe(channel);
  });
});

describe('guessing codes', () => {
  const limit = async () => (await adminQuery('select private.invite_guess_limit() as n'))[0]!.n as number;
  const wrong = () => randomUUID().replace(/-/g, '');

  test('after as many codes in vain as the limit allows, even a right one joins nobody until the window ends', async () => {
    const guesser = await newUser();
    const bystander = await newUser();
    const spent = await createInvite(owner, channel, 1);
    await acceptInvite(await newUser(), spent);
    const expired = await createInvite(owner, channel, 5, '1 day');
    await adminQuery(`update invites set expires_at = now() - interval '1 second' where code_hash = sha256(convert_to($1, 'UTF8'))`, [expired]);
    // Wrong, used-up, expired and malformed codes all count, although each call failed.
    const tries = [spent, expired, 'not a code'];
    for (let i = tries.length; i < (await limit()); i++) tries.push(wrong());
    for (const code of tries) expect(await sqlState(acceptInvite(guesser, code))).toBe('42501');

    const right = await createInvite(owner, channel, 10);
    expect(await sqlState(acceptInvite(guesser, right))).toBe('42501');
    expect(await isMember(guesser, channel)).toBe(false);
    // Someone else is not held back by it.
    expect(await acceptInvite(bystander, right)).toBe(channel);

    // The next window: move the counter back by one window, as time would.
    const [{ counter }] = (await adminQuery('select private.invite_guess_counter($1) as counter', [guesser])) as [{ counter: string }];
    await adminQuery(
      `select setval(format('private.%I', $1::text)::regclass,
                     ((private.invite_guess_window_number() - 1) << 20) + private.invite_guess_limit())`,
      [counter],
    );
    expect(await acceptInvite(guesser, right)).toBe(channel);
  });

  test('one below the limit, a right code still works, and a join does not count as a try', async () => {
    const person = await newUser();
    for (let i = 1; i < (await limit()); i++) expect(await sqlState(acceptInvite(person, wrong()))).toBe('42501');
    const code = await createInvite(owner, channel, 1);
    expect(await acceptInvite(person, code)).toBe(channel);
    expect(await acceptInvite(person, code)).toBe(channel);
    expect(await sqlState(acceptInvite(person, wrong()))).toBe('42501');
    expect(await sqlState(acceptInvite(person, await createInvite(owner, await newChannel(owner), 1)))).toBe('42501');
  });

  test('a person checks one code at a time: a second call while one runs is refused', async () => {
    const person = await newUser();
    const code = await createInvite(owner, channel, 1);
    // Hold the person's slot as a call in progress would.
    const refused = await asAdmin(async (db) => {
      await db.query('select pg_advisory_xact_lock(private.invite_lock_space(), hashtext($1))', [person]);
      return sqlState(acceptInvite(person, code));
    });
    expect(refused).toBe('42501');
    expect(await acceptInvite(person, code)).toBe(channel);
  });

  test('every account has its counter from sign-up on, and loses it with the account', async () => {
    const person = await newUser();
    const exists = async () =>
      (await adminQuery(`select to_regclass(format('private.%I', private.invite_guess_counter($1))) is not null as yes`, [person]))[0]!.yes;
    expect(await exists()).toBe(true);
    await adminQuery('delete from auth.users where id = $1', [person]);
    expect(await exists()).toBe(false);
  });
});
