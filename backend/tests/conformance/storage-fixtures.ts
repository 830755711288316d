// Fixtures of the storage conformance tests: people made in the database with tokens
// signed by hand (storage needs nothing else from the auth service), their channels,
// object paths in the attachments layout, and deterministic file contents.
import { createHash, randomUUID } from 'node:crypto';

import type { SupabaseClient } from '@supabase/supabase-js';

import { accessToken, addMember, adminQuery, clientWithToken } from './rest-fixtures';

export const MiB = 1024 * 1024;
export const PIECE = 6291456;
export const LIMIT = 26214400;

export interface Sailor {
  id: string;
  token: string;
  client: SupabaseClient;
}

export async function sailor(name = 'Storage Sailor'): Promise<Sailor> {
  const id = randomUUID();
  await adminQuery(
    `insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
     values ($1, $2, 'unused', now(), $3)`,
    [id, `st-${id.slice(0, 12)}@example.test`, JSON.stringify({ display_name: name })],
  );
  const token = accessToken(id);
  return { id, token, client: clientWithToken(token) };
}

/** A channel owned by `owner`, with `members` added. */
export async function channel(owner: Sailor, members: Sailor[] = []): Promise<string> {
  const id = randomUUID();
  const { error } = await owner.client
    .from('conversations')
    .insert({ id, kind: 'channel', name: 'hold', topic: null, created_by: owner.id });
  if (error) throw new Error(`channel not created: ${error.message}`);
  for (const m of members) await addMember(id, m.id);
  return id;
}

/** A new file path in the attachments layout of conversation `c`. */
export function attachmentPath(c: string, extension = 'bin'): string {
  return `${c}/${randomUUID()}/${randomUUID()}${extension ? `.${extension}` : ''}`;
}

/** `size` bytes that depend on `seed` and on their position: a shifted piece shows. */
export function bytes(size: number, seed = 1): Buffer<ArrayBuffer> {
  const out = Buffer.alloc(size);
  let x = Math.imul(seed, 2654435761) >>> 0;
  for (let i = 0; i < size; i++) {
    if (i % 4 === 0) x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = (x >>> ((i % 4) * 8)) & 0xff;
  }
  return out;
}

export function sha256(data: Uint8Array): string {
  return createHash('sha256').update(data).digest('hex');
}

/** The object's row as the database holds it, or undefined. */
export async function objectRow(bucket: string, name: string) {
  const rows = await adminQuery<{ owner: string; metadata: { mimetype: string; size: number; cacheControl: string } }>(
    'select owner::text, metadata from storage.objects where bucket_id = $1 and name = $2',
    [bucket, name],
  );
  return rows[0];
}
