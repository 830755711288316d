// Reads of the test backend's database, to check what a client run stored there without
// asking the client (or the API it talks through). Stage 40 of ./test gives the address.

import pg from 'pg';

function databaseUrl(): string {
  const url = process.env.TESSIVO_TEST_DATABASE_URL;
  if (!url) {
    throw new Error(
      'TESSIVO_TEST_DATABASE_URL is not set: run the specs through ./test (stage 40 sets it)',
    );
  }
  return url;
}

/** Rows of one query with bound parameters, on a connection of its own. */
export async function query<Row>(text: string, values: unknown[] = []): Promise<Row[]> {
  const client = new pg.Client({ connectionString: databaseUrl() });
  await client.connect();
  try {
    return (await client.query(text, values)).rows as Row[];
  } finally {
    await client.end();
  }
}
