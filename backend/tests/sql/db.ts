// Acting as different people on the real database, the way the backend runs a request:
// one transaction, role "authenticated" (or "anon"), the caller's claims in
// request.jwt.claims. Fixtures are made by the superuser connection and are unique per
// test run, so test files share the database without stepping on each other.
import { randomUUID } from 'node:crypto';
import pg from 'pg';

const url = process.env.TESSIVO_SQL_TEST_DATABASE_URL;
if (!url) throw new Error('TESSIVO_SQL_TEST_DATABASE_URL is not set');

// Timestamps stay text: the REST interface hands them to the client as text with all six
// fractional digits, and comparisons in these tests must not lose any of them.
const TIMESTAMP_OIDS = new Set([1114, 1184]);
const types = {
  getTypeParser: ((oid: number, format?: 'text' | 'binary') =>
    TIMESTAMP_OIDS.has(oid) ? (value: string) => value : pg.types.getTypeParser(oid, format)) as typeof pg.types.getTypeParser,
};

export const pool = new pg.Pool({ connectionString: url, max: 4, types, options: '-c TimeZone=UTC' });

export type Db = pg.PoolClient;
export type Row = Record<string, unknown>;

async function inTransaction<T>(setup: string[], params: unknown[][], work: (db: Db) => Promise<T>): Promise<T> {
  const db = await pool.connect();
  try {
    await db.query('begin');
    for (let i = 0; i < setup.length; i++) await db.query(setup[i]!, params[i]);
    const result = await work(db);
    await db.query('commit');
    return result;
  } catch (error) {
    await db.query('rollback').catch(() => undefined);
    throw error;
  } finally {
    db.release();
  }
}

/** Runs work as the signed-in user `userId`. */
export function as<T>(userId: string, work: (db: Db) => Promise<T>): Promise<T> {
  const claims = JSON.stringify({ sub: userId, role: 'authenticated', aud: 'authenticated' });
  return inTransaction(
    ['set local role authenticated', "select set_config('request.jwt.claims', $1, true)"],
    [[], [claims]],
    work,
  );
}

/** Runs work as a caller with only the publishable key. */
export function asAnon<T>(work: (db: Db) => Promise<T>): Promise<T> {
  return inTransaction(
    ['set local role anon', "select set_config('request.jwt.claims', $1, true)"],
    [[], [JSON.stringify({ role: 'anon' })]],
    work,
  );
}

/** Runs work as the database owner, outside every policy. */
export function asAdmin<T>(work: (db: Db) => Promise<T>): Promise<T> {
  return inTransaction([], [], work);
}

/** The SQLSTATE a failed promise carries, or "ok". */
export async function sqlState(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
    return 'ok';
  } catch (error) {
    const code = (error as { code?: unknown }).code;
    if (typeof code === 'string') return code;
    throw error;
  }
}

export async function rows(userId: string, sql: string, params: unknown[] = []): Promise<Row[]> {
  return as(userId, async (db) => (await db.query(sql, params)).rows as Row[]);
}

// Fixtures --------------------------------------------------------------------------------

/** A new account, as sign-up makes it (the profile comes from the metadata). */
export async function newUser(displayName = 'Crew ' + randomUUID().slice(0, 8)): Promise<string> {
  const id = randomUUID();
  await asAdmin((db) =>
    db.query(
      `insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
       values ($1, $2, 'x', now(), $3)`,
      [id, `${id}@example.test`, { display_name: displayName }],
    ),
  );
  return id;
}

/** A channel made by `owner` through the table, as the client makes one. */
export async function newChannel(owner: string, name = 'deck-ops'): Promise<string> {
  const id = randomUUID();
  await as(owner, (db) =>
    db.query(`insert into conversations (id, kind, name, topic, created_by) values ($1, 'channel', $2, null, $3)`, [
      id,
      name,
      owner,
    ]),
  );
  return id;
}

export async function addMember(conversationId: string, userId: string, role = 'member'): Promise<void> {
  await asAdmin((db) =>
    db.query(`insert into conversation_members (conversation_id, user_id, role) values ($1, $2, $3)`, [
      conversationId,
      userId,
      role,
    ]),
  );
}

export async function newDm(a: string, b: string): Promise<string> {
  return asAdmin(async (db) => (await db.query('select private.create_dm($1, $2) as id', [a, b])).rows[0].id as string);
}

export interface AttachmentInput {
  storage_path: string;
  preview_path: string | null;
  file_name: string;
}

export async function send(
  userId: string,
  conversationId: string,
  body: string,
  attachments: unknown = [],
  id: string = randomUUID(),
): Promise<Row> {
  return as(userId, async (db) => {
    const result = await db.query(
      `select * from send_message(p_id => $1, p_conversation_id => $2, p_body => $3,
                                  p_client_sent_at => now(), p_attachments => $4::jsonb)`,
      [id, conversationId, body, JSON.stringify(attachments)],
    );
    return result.rows[0] as Row;
  });
}

/** Puts an object's metadata into storage, as a finished upload leaves it. */
export async function storeObject(
  bucket: string,
  name: string,
  owner: string,
  mimetype = 'application/octet-stream',
  size = 1234,
): Promise<void> {
  await asAdmin((db) =>
    db.query(`insert into storage.objects (bucket_id, name, owner, metadata) values ($1, $2, $3, $4)`, [
      bucket,
      name,
      owner,
      { mimetype, size },
    ]),
  );
}

/** Sets columns that only the server writes (times, roles), to stage a situation. */
export async function adminQuery(sql: string, params: unknown[] = []): Promise<Row[]> {
  return asAdmin(async (db) => (await db.query(sql, params)).rows as Row[]);
}
