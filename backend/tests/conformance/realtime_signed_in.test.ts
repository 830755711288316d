// Realtime with a user who signed up and in through the auth service, the way the
// interface's one client does it: supabase-js hands realtime the session's access token.
import { randomUUID } from 'node:crypto';

import pg from 'pg';
import { afterAll, expect, test } from 'vitest';

import { createConfirmedUser, databaseUrl } from './helpers';
import { waitFor } from './realtime_support';

const db = new pg.Pool({ connectionString: databaseUrl, max: 1 });
afterAll(() => db.end());

test('a signed-in member joins the conversation channel and the feed with the session token', async () => {
  const user = await createConfirmedUser('Erin Ensign');
  const conversation = randomUUID();
  await db.query(`insert into public.conversations (id, kind, name, created_by) values ($1, 'channel', 'bridge', $2)`, [
    conversation, user.userId,
  ]);
  await user.client.realtime.setAuth();

  const statuses: string[] = [];
  const channel = user.client.channel(`conversation:${conversation}`, {
    config: { private: true, presence: { key: user.userId } },
  });
  channel.on('presence', { event: 'sync' }, () => undefined).subscribe((status) => statuses.push(status));

  const rows: Record<string, unknown>[] = [];
  const feedStatuses: string[] = [];
  user.client
    .channel(`changes:${user.userId}:${randomUUID()}`)
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'messages' }, (p) => rows.push(p.new))
    .subscribe((status) => feedStatuses.push(status));

  await waitFor(() => (statuses.includes('SUBSCRIBED') && feedStatuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
  expect(await channel.track({ status: 'online' })).toBe('ok');
  await waitFor(() => (channel.presenceState()[user.userId] ? true : undefined), 'own presence');

  const id = randomUUID();
  await db.query(`insert into public.messages (id, conversation_id, sender_id, body) values ($1, $2, $3, 'on watch')`, [
    id, conversation, user.userId,
  ]);
  const row = await waitFor(() => rows.find((r) => r.id === id), 'the message');
  expect(row).toMatchObject({ conversation_id: conversation, sender_id: user.userId, body: 'on watch' });
  await user.client.removeAllChannels();
});
