// conversation_overview: one row per conversation of the caller, with unread counts that
// agree with the one-by-one increments the client makes between refreshes.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, test } from 'vitest';
import { addMember, adminQuery, newChannel, newDm, newUser, rows, send } from './db';

const overview = (user: string) => rows(user, 'select * from conversation_overview()');
const rowOf = async (user: string, conv: string) => (await overview(user)).find((r) => r.conversation_id === conv);

describe('conversation_overview', () => {
  let me: string;
  let crewmate: string;
  let channel: string;

  beforeAll(async () => {
    me = await newUser('Me');
    crewmate = await newUser('Crewmate');
    channel = await newChannel(crewmate, 'engine-room');
    await addMember(channel, me);
  });

  test('lists only the caller\'s conversations with their role and member count', async () => {
    const stranger = await newUser();
    const theirs = await newChannel(stranger, 'private');
    const mine = await newChannel(me, 'mine');
    const list = await overview(me);
    const ids = list.map((r) => r.conversation_id);
    expect(ids).toContain(channel);
    expect(ids).toContain(mine);
    expect(ids).not.toContain(theirs);
    expect(await rowOf(me, channel)).toMatchObject({
      kind: 'channel',
      name: 'engine-room',
      topic: null,
      role: 'member',
      last_read_at: null,
      last_message_at: null,
      unread_count: 0,
      member_count: 2,
      dm_partner_id: null,
      dm_partner_name: null,
    });
    expect(await rowOf(me, mine)).toMatchObject({ role: 'owner', member_count: 1 });
    expect((await rowOf(me, mine))!.created_at).toEqual(expect.any(String));
  });

  test('counts messages of others that are not deleted and newer than the read mark', async () => {
    const conv = await newChannel(crewmate, 'counting');
    await addMember(conv, me);
    const first = await send(crewmate, conv, 'one');
    await send(crewmate, conv, 'two');
    await send(me, conv, 'my own');
    const deleted = await send(crewmate, conv, 'gone');
    await adminQuery('update messages set deleted_at = now() where id = $1', [deleted.id]);
    const row = await rowOf(me, conv);
    expect(row).toMatchObject({ unread_count: 2 });
    // The newest message counts for last_message_at whoever sent it and whether deleted.
    const [newest] = await adminQuery('select max(created_at) as t from messages where conversation_id = $1', [conv]);
    expect(row!.last_message_at).toBe(newest!.t);

    // The crewmate's own messages are not unread for them; mine are.
    expect(await rowOf(crewmate, conv)).toMatchObject({ unread_count: 1 });

    // Read up to the first message: the second stays unread.
    await rows(me, 'update conversation_members set last_read_at = $2 where conversation_id = $1 and user_id = auth.uid()', [
      conv,
      first.created_at,
    ]);
    expect(await rowOf(me, conv)).toMatchObject({ unread_count: 1, last_read_at: first.created_at });
  });

  test('a message at exactly the read mark is read', async () => {
    const conv = await newChannel(crewmate, 'same-time');
    await addMember(conv, me);
    // Two messages stored in one transaction share their created_at.
    const [{ t }] = (await adminQuery(
      `insert into messages (id, conversation_id, sender_id, body) values ($1, $3, $4, 'a'), ($2, $3, $4, 'b')
       returning created_at as t`,
      [randomUUID(), randomUUID(), conv, crewmate],
    )) as [{ t: string }];
    expect(await rowOf(me, conv)).toMatchObject({ unread_count: 2 });
    await rows(me, 'update conversation_members set last_read_at = $2 where conversation_id = $1 and user_id = auth.uid()', [conv, t]);
    expect(await rowOf(me, conv)).toMatchObject({ unread_count: 0 });
  });

  test('names the partner of a direct conversation, and nobody once they are gone', async () => {
    const partner = await newUser('Radio Officer');
    const dm = await newDm(me, partner);
    expect(await rowOf(me, dm)).toMatchObject({
      kind: 'dm',
      name: null,
      role: 'member',
      member_count: 2,
      dm_partner_id: partner,
      dm_partner_name: 'Radio Officer',
    });
    await adminQuery('delete from auth.users where id = $1', [partner]);
    expect(await rowOf(me, dm)).toMatchObject({ member_count: 1, dm_partner_id: null, dm_partner_name: null });
  });
});
