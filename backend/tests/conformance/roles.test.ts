// Roles and invites over REST, as someone would call them without the interface: with the
// real supabase-js, a member's or an admin's own token, and requests the interface never
// builds. Whatever the interface does not offer a role, the server refuses too.
import { randomUUID } from 'node:crypto';

import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { COLUMNS, RPC } from '../../../client/backend/names';
import { addMember, adminQuery, closeFixtures, person, type Person } from './rest-fixtures';

afterAll(closeFixtures);

let owner: Person;
let admin: Person;
let member: Person;
let channel: string;

beforeAll(async () => {
  [owner, admin, member] = await Promise.all([person('Owner'), person('Admin'), person('Member')]);
  channel = randomUUID();
  const made = await owner.client
    .from('conversations')
    .insert({ id: channel, kind: 'channel', name: 'bridge', topic: null, created_by: owner.id });
  expect(made.error).toBeNull();
  await addMember(channel, admin.id, 'admin');
  await addMember(channel, member.id);
});

const roles = async () =>
  new Map(
    (await adminQuery<{ user_id: string; role: string }>('select user_id, role from conversation_members where conversation_id = $1', [channel])).map(
      (r) => [r.user_id, r.role],
    ),
  );

const invite = (who: Person, maxUses: number, validFor = '7 days', conv = channel) =>
  who.client.rpc(RPC.createInvite, { conv, max_uses: maxUses, valid_for: validFor });

const accept = (who: Person, code: string) => who.client.rpc(RPC.acceptInvite, { code });

describe('roles stay as they are', () => {
  const attempts: [string, () => Person, () => string, string][] = [
    ['a member makes themselves owner', () => member, () => member.id, 'owner'],
    ['a member makes themselves admin', () => member, () => member.id, 'admin'],
    ['an admin makes themselves owner', () => admin, () => admin.id, 'owner'],
    ['an admin makes a member admin', () => admin, () => member.id, 'admin'],
    ['a member makes the owner a member', () => member, () => owner.id, 'member'],
  ];

  test.each(attempts)('%s: refused, nothing changes', async (_what, who, target, role) => {
    const before = await roles();
    const { error, status } = await who()
      .client.from('conversation_members')
      .update({ role })
      .eq('conversation_id', channel)
      .eq('user_id', target())
      .select(COLUMNS.removedMember);
    expect(error?.code).toBe('42501');
    expect(status).toBe(403);
    expect(await roles()).toEqual(before);
  });

  test('nobody adds a member row, for themselves or anyone, in any role', async () => {
    const outsider = await person('Outsider');
    const tries: [SupabaseClient, string, string][] = [
      [outsider.client, outsider.id, 'member'],
      [outsider.client, outsider.id, 'owner'],
      [admin.client, outsider.id, 'member'],
      [owner.client, outsider.id, 'admin'],
    ];
    for (const [client, userId, role] of tries) {
      const { error } = await client.from('conversation_members').insert({ conversation_id: channel, user_id: userId, role });
      expect(error?.code, `${role} for ${userId}`).toBe('42501');
    }
    expect((await roles()).has(outsider.id)).toBe(false);
  });

  test.each<[string, () => Person, () => Person]>([
    ['a member removes the admin', () => member, () => admin],
    ['a member removes the owner', () => member, () => owner],
    ['an admin removes the owner', () => admin, () => owner],
    ['the owner removes the admin', () => owner, () => admin],
    ['the owner leaves', () => owner, () => owner],
  ])('%s: the empty answer, and the row stays', async (_what, who, target) => {
    const { data, error } = await who()
      .client.from('conversation_members')
      .delete()
      .eq('conversation_id', channel)
      .eq('user_id', target().id)
      .select(COLUMNS.removedMember);
    expect(error).toBeNull();
    expect(data).toEqual([]);
    expect((await roles()).has(target().id)).toBe(true);
  });

  test('joining with a code never changes the role of someone already in', async () => {
    const { data: code } = await invite(owner, 5);
    for (const who of [admin, member, owner]) expect((await accept(who, code as string)).data).toBe(channel);
    expect(await roles()).toEqual(
      new Map([
        [owner.id, 'owner'],
        [admin.id, 'admin'],
        [member.id, 'member'],
      ]),
    );
  });
});

describe('invite codes', () => {
  test('a member cannot make one, and an admin only within the server’s bounds', async () => {
    expect((await invite(member, 1)).error?.code).toBe('42501');
    expect((await invite(admin, 1001)).error?.code).toBe('22023');
    expect((await invite(admin, 1, '400 days')).error?.code).toBe('22023');
    expect((await invite(admin, 50, '30 days')).data).toMatch(/^[0-9a-f]{32}$/);
  });

  test('a code for one person joins exactly one of several who use it at once', async () => {
    const { data: code } = await invite(owner, 1);
    const people = await Promise.all([person(), person(), person(), person()]);
    const answers = await Promise.all(people.map((p) => accept(p, code as string)));
    expect(answers.filter((a) => a.data === channel)).toHaveLength(1);
    for (const a of answers.filter((a) => a.data !== channel)) expect(a.error?.code).toBe('42501');
    const joined = await roles();
    expect(people.filter((p) => joined.has(p.id))).toHaveLength(1);
  });

  test('an expired code joins nobody', async () => {
    const { data: code } = await invite(owner, 10, '1 day');
    await adminQuery(`update invites set expires_at = now() - interval '1 second' where code_hash = sha256(convert_to($1, 'UTF8'))`, [code]);
    const late = await person();
    expect((await accept(late, code as string)).error?.code).toBe('42501');
    expect((await roles()).has(late.id)).toBe(false);
  });

  test('guessing stops: after ten codes in vain even a right one is refused', async () => {
    const guesser = await person();
    for (let i = 0; i < 10; i++) {
      const wrong = randomUUID().replace(/-/g, '');
      expect((await accept(guesser, wrong)).error?.code).toBe('42501');
    }
    const { data: code } = await invite(owner, 1);
    const refused = await accept(guesser, code as string);
    expect(refused.error?.code).toBe('42501');
    expect(refused.status).toBe(403);
    expect((await roles()).has(guesser.id)).toBe(false);
  });

  test('the counting functions behind accept_invite are not reachable over REST', async () => {
    for (const name of ['note_invite_guess', 'invite_guesses_used_up', 'make_invite_guess_counter']) {
      const { error, status } = await member.client.rpc(name, { member: member.id });
      expect(status, name).toBe(404);
      expect(error?.code, name).toBe('PGRST202');
    }
  });
});
