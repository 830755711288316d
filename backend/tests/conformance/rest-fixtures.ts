// Fixtures of the REST conformance tests: people signed up and in through the real
// authentication service and client, tokens signed by hand for the token checks, and
// staging through the database's superuser (times, deleted messages, stored objects)
// for situations the API cannot make.
import { createHmac, randomUUID } from 'node:crypto';

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import pg from 'pg';
import WebSocket from 'ws';

import { backendUrl, createConfirmedUser, databaseUrl, publishableKey } from './helpers';

const jwtSecret = process.env.TESSIVO_JWT_SECRET;
if (!jwtSecret) throw new Error('TESSIVO_JWT_SECRET is not set: run the conformance tests through ./test');

// Timestamps stay text, exactly as the API writes them.
const types = {
  getTypeParser: ((oid: number, format?: 'text' | 'binary') =>
    oid === 1184 || oid === 1114 ? (value: string) => value : pg.types.getTypeParser(oid, format)) as typeof pg.types.getTypeParser,
};
const pool = new pg.Pool({ connectionString: databaseUrl, max: 2, types, options: '-c TimeZone=UTC' });

export async function adminQuery<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  return (await pool.query(sql, params)).rows as T[];
}

export async function closeFixtures(): Promise<void> {
  await pool.end();
}

function base64url(data: string | Buffer): string {
  return Buffer.from(data).toString('base64url');
}

/** An HS256 token as the backend's authentication service issues them. */
export function signToken(claims: Record<string, unknown>, secret = jwtSecret!): string {
  const head = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = base64url(JSON.stringify(claims));
  const signature = createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${signature}`;
}

export function accessToken(userId: string, lifetimeSeconds = 3600): string {
  const now = Math.floor(Date.now() / 1000);
  return signToken({
    sub: userId,
    role: 'authenticated',
    aud: 'authenticated',
    email: `${userId}@example.test`,
    iat: now,
    exp: now + lifetimeSeconds,
    session_id: randomUUID(),
  });
}

export interface Person {
  id: string;
  name: string;
  token: string;
  client: SupabaseClient;
}

/** A client whose REST requests carry `token` (or only the publishable key). */
export function clientWithToken(token?: string): SupabaseClient {
  return createClient(backendUrl, publishableKey, {
    ...(token ? { accessToken: async () => token } : {}),
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
}

/**
 * A confirmed account made through the real sign-up (e-mailed code, verified), signed in
 * with the real client: its profile comes from the sign-up metadata.
 */
export async function person(name = `Crew ${randomUUID().slice(0, 6)}`): Promise<Person> {
  const user = await createConfirmedUser(name);
  const { data } = await user.client.auth.getSession();
  if (!data.session) throw new Error('no session after sign-up');
  return { id: user.userId, name, token: data.session.access_token, client: user.client };
}

export async function addMember(conversationId: string, userId: string, role = 'member'): Promise<void> {
  await adminQuery('insert into conversation_members (conversation_id, user_id, role) values ($1, $2, $3)', [
    conversationId,
    userId,
    role,
  ]);
}

/** Puts an object's metadata into storage, as a finished upload leaves it. */
export async function storeObject(name: string, owner: string, mimetype = 'image/png', size = 2048): Promise<void> {
  await adminQuery('insert into storage.objects (bucket_id, name, owner, metadata) values ($1, $2, $3, $4)', [
    'attachments',
    name,
    owner,
    { mimetype, size },
  ]);
}
