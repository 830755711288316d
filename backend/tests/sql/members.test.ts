// Read marks move forward only, and member removal follows the role rules: in a channel a
// non-owner may leave, the owner and admins may remove plain members, nobody else removes
// anyone; in a direct conversation nobody leaves or removes. A refused removal answers no rows.
import { beforeAll, describe, expect, test } from 'vitest';
import { addMember, adminQuery, newChannel, newDm, newUser, rows, sqlState } from './db';

describe('read mark', () => {
  let channel: string;
  let me: string;
  let other: string;
  beforeAll(async () => {
    other = await newUser();
    me = await newUser();
    channel = await newChannel(other);
    await addMember(channel, me);
  });

  const stored = async () =>
    (await rows(me, 'select last_read_at from conversation_members where conversation_id = $1 and user_id = $2', [channel, me]))[0]!
      .last_read_at;
  // The client's own request: only ever forward, by its filter.
  const markRead = (t: string | null) =>
    rows(
      me,
      `update conversation_members set last_read_at = $3
       where conversation_id = $1 and user_id = $2 and (last_read_at is null or last_read_at < $3)
       returning last_read_at`,
      [channel, me, t],
    );
  // The same without the filter, as a careless or hostile caller would send it.
  const setRead = (t: string | null) =>
    rows(me, 'update conversation_members set last_read_at = $3 where conversation_id = $1 and user_id = $2', [channel, me, t]);

  test('moves forward, and never back or to nothing', async () => {
    expect(await stored()).toBeNull();
    await markRead('2026-01-01 10:00:00.123456+00');
    expect(await stored()).toBe('2026-01-01 10:00:00.123456+00');
    expect(await markRead('2026-01-01 09:00:00+00')).toEqual([]);
    await setRead('2026-01-01 09:00:00+00');
    expect(await stored()).toBe('2026-01-01 10:00:00.123456+00');
    await setRead(null);
    expect(await stored()).toBe('2026-01-01 10:00:00.123456+00');
    await markRead('2026-01-01 10:00:00.123457+00');
    expect(await stored()).toBe('2026-01-01 10:00:00.123457+00');
  });

  test('does not run ahead of the present', async () => {
    await setRead('2999-01-01 00:00:00+00');
    const [{ now }] = (await adminQuery('select now()::text as now')) as [{ now: string }];
    expect(Date.parse(String(await stored()))).toBeLessThanOrEqual(Date.parse(now) + 5000);
  });

  test('of someone else cannot be moved', async () => {
    const moved = await rows(
      me,
      `update conversation_members set last_read_at = now() where conversation_id = $1 and user_id = $2 returning user_id`,
      [channel, other],
    );
    expect(moved).toEqual([]);
  });
});

describe('removal', () => {
  type Who = 'owner' | 'admin' | 'admin2' | 'member' | 'member2' | 'outsider';
  const cases: [actor: Who, target: Who, removed: boolean][] = [
    ['owner', 'member', true],
    ['owner', 'admin', false],
    ['admin', 'member', true],
    ['admin', 'admin2', false],
    ['admin', 'owner', false],
    ['member', 'member2', false],
    ['member', 'admin', false],
    ['member', 'owner', false],
    ['outsider', 'member', false],
    ['member', 'member', true],
    ['admin', 'admin', true],
    ['owner', 'owner', false],
  ];

  test.each(cases)('in a channel, %s removing %s: %s', async (actor, target, removed) => {
    const people = {} as Record<Who, string>;
    for (const who of ['owner', 'admin', 'admin2', 'member', 'member2', 'outsider'] as Who[]) people[who] = await newUser();
    const channel = await newChannel(people.owner);
    await addMember(channel, people.admin, 'admin');
    await addMember(channel, people.admin2, 'admin');
    await addMember(channel, people.member);
    await addMember(channel, people.member2);

    const answer = await rows(
      people[actor],
      'delete from conversation_members where conversation_id = $1 and user_id = $2 returning user_id',
      [channel, people[target]],
    );
    expect(answer).toEqual(removed ? [{ user_id: people[target] }] : []);
    const left = await adminQuery('select 1 from conversation_members where conversation_id = $1 and user_id = $2', [
      channel,
      people[target],
    ]);
    expect(left.length).toBe(removed ? 0 : 1);
  });

  test('in a direct conversation nobody leaves or removes', async () => {
    const a = await newUser();
    const b = await newUser();
    const dm = await newDm(a, b);
    const remove = (actor: string, target: string) =>
      rows(actor, 'delete from conversation_members where conversation_id = $1 and user_id = $2 returning user_id', [dm, target]);
    expect(await remove(a, a)).toEqual([]);
    expect(await remove(a, b)).toEqual([]);
    expect((await adminQuery('select 1 from conversation_members where conversation_id = $1', [dm])).length).toBe(2);
  });

  test('takes the person out of the conversation\'s call', async () => {
    const owner = await newUser();
    const member = await newUser();
    const channel = await newChannel(owner);
    await addMember(channel, member);
    await adminQuery('select private.call_joined($1, $2), private.call_joined($1, $3)', [channel, owner, member]);
    await rows(owner, 'delete from conversation_members where conversation_id = $1 and user_id = $2', [channel, member]);
    const calls = await adminQuery(
      'select user_id, left_at is null as in_call from call_participants where conversation_id = $1 order by user_id = $2 desc',
      [channel, owner],
    );
    expect(calls).toEqual([
      { user_id: owner, in_call: true },
      { user_id: member, in_call: false },
    ]);
  });

  test('a member cannot add anyone or change roles', async () => {
    const owner = await newUser();
    const member = await newUser();
    const friend = await newUser();
    const channel = await newChannel(owner);
    await addMember(channel, member);
    expect(
      await sqlState(rows(member, 'insert into conversation_members (conversation_id, user_id) values ($1, $2)', [channel, friend])),
    ).toBe('42501');
    expect(
      await sqlState(rows(owner, `update conversation_members set role = 'admin' where conversation_id = $1 and user_id = $2`, [channel, member])),
    ).toBe('42501');
  });
});
