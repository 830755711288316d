// /storage/v1/object/ with the real storage-js (through supabase-js) as the interface
// uses it: uploads of raw bytes and of Blobs (a multipart form), downloads whole and in
// byte ranges, removal, and the refusals the client tells apart, decided by the row-level
// policies of the three buckets.
import { execFile } from 'node:child_process';
import http from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { apiFetch, backendUrl, databaseUrl, publishableKey } from './helpers';
import { backendBinary, startBackend } from './realtime_support';
import { closeFixtures, signToken } from './rest-fixtures';
import { attachmentPath, bytes, channel, LIMIT, objectRow, sailor, sha256, type Sailor } from './storage-fixtures';

let ann: Sailor;
let bo: Sailor;
let stranger: Sailor;
let deck: string;

beforeAll(async () => {
  [ann, bo, stranger] = await Promise.all([sailor('Ann'), sailor('Bo'), sailor('Stranger')]);
  deck = await channel(ann, [bo]);
});

afterAll(closeFixtures);

async function download(who: Sailor, bucket: string, path: string) {
  const { data, error } = await who.client.storage.from(bucket).download(path);
  return { bytes: data ? Buffer.from(await data.arrayBuffer()) : null, type: data?.type, error };
}

/** A request exactly as written, path and all. */
function rawRequest(method: string, path: string, headers: Record<string, string>, body?: string): Promise<{ status: number; body: string }> {
  const url = new URL(backendUrl);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: url.hostname, port: url.port, method, path, headers: { apikey: publishableKey, ...headers } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk: string) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body: text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

function authorized(who: Sailor | null, extra: Record<string, string> = {}): Record<string, string> {
  return { Authorization: `Bearer ${who ? who.token : publishableKey}`, ...extra };
}

describe('upload and download', () => {
  test('raw bytes go up and come back the same, with their type; the row carries type and size', async () => {
    const path = attachmentPath(deck, 'pdf');
    const body = bytes(300_000, 3);
    const up = await ann.client.storage.from('attachments').upload(path, body, { contentType: 'application/pdf', upsert: false });
    expect(up.error).toBeNull();
    expect(up.data).toEqual({ path, fullPath: `attachments/${path}`, id: expect.stringMatching(/^[0-9a-f-]{36}$/) });

    // Bo, a member too, reads it; the metadata is what send_message copies.
    const got = await download(bo, 'attachments', path);
    expect(got.error).toBeNull();
    expect(sha256(got.bytes!)).toBe(sha256(body));
    expect(got.type).toBe('application/pdf');
    expect(await objectRow('attachments', path)).toMatchObject({
      owner: ann.id,
      metadata: { mimetype: 'application/pdf', size: body.length, cacheControl: 'max-age=3600' },
    });
  });

  test('a Blob goes up as a form, as the avatar upload sends it, and keeps its type', async () => {
    const path = `${ann.id}/${crypto.randomUUID()}.webp`;
    const picture = new Blob([bytes(20_000, 5)], { type: 'image/webp' });
    const up = await ann.client.storage.from('avatars').upload(path, picture, { contentType: 'image/webp', upsert: false });
    expect(up.error).toBeNull();
    const got = await download(ann, 'avatars', path);
    expect(got.type).toBe('image/webp');
    expect(sha256(got.bytes!)).toBe(sha256(bytes(20_000, 5)));
    expect((await objectRow('avatars', path))?.metadata).toMatchObject({ mimetype: 'image/webp', size: 20_000 });
  });

  test('an empty object', async () => {
    const path = `${deck}/${crypto.randomUUID()}/${crypto.randomUUID()}`;
    expect((await ann.client.storage.from('attachments').upload(path, Buffer.alloc(0))).error).toBeNull();
    const got = await download(bo, 'attachments', path);
    expect(got.error).toBeNull();
    expect(got.bytes!.length).toBe(0);

  });

  test('no overwrite without upsert (409); with upsert the object is replaced', async () => {
    const path = `${ann.id}/${crypto.randomUUID()}.png`;
    const avatars = ann.client.storage.from('avatars');
    expect((await avatars.upload(path, bytes(1000, 1), { contentType: 'image/png' })).error).toBeNull();
    const again = await avatars.upload(path, bytes(1000, 2), { contentType: 'image/png' });
    expect(again.error).toMatchObject({ status: 409, statusCode: '409', message: 'The resource already exists' });
    expect(sha256((await download(ann, 'avatars', path)).bytes!)).toBe(sha256(bytes(1000, 1)));

    const replaced = await avatars.upload(path, bytes(2000, 3), { contentType: 'image/png', upsert: true });
    expect(replaced.error).toBeNull();
    const got = await download(ann, 'avatars', path);
    expect(sha256(got.bytes!)).toBe(sha256(bytes(2000, 3)));
    expect((await objectRow('avatars', path))?.metadata.size).toBe(2000);
  });

  test('413 above the bucket limit, and nothing is stored', async () => {
    const path = attachmentPath(deck);
    const up = await ann.client.storage.from('attachments').upload(path, Buffer.alloc(LIMIT + 1));
    expect(up.error).toMatchObject({ status: 413, statusCode: '413' });
    expect(await objectRow('attachments', path)).toBeUndefined();
    // The same size sent without announcing it (chunked) is stopped while it streams.
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let i = 0; i < 26; i++) controller.enqueue(new Uint8Array(1024 * 1024));
        controller.close();
      },
    });
    const chunked = await apiFetch(`/storage/v1/object/attachments/${path}`, {
      method: 'POST',
      headers: authorized(ann, { 'content-type': 'application/octet-stream' }),
      body: stream,
      duplex: 'half',
    } as RequestInit);
    expect(chunked.status).toBe(413);
    expect(await objectRow('attachments', path)).toBeUndefined();
  });
});

describe('who may write and read', () => {
  test.each([
    ['a conversation the caller is not in', 'attachments', () => attachmentPath(deck), () => stranger],
    ['a path outside the attachments layout', 'attachments', () => `${deck}/notes.txt`, () => ann],
    ["another person's avatar folder", 'avatars', () => `${bo.id}/${crypto.randomUUID()}.png`, () => ann],
    ['the model bucket, which only the administrator fills', 'ml-models', () => 'isnet-general/x/config.json', () => ann],
  ])('403 for %s, and nothing is stored', async (_what, bucket, path, who) => {
    const name = path();
    const up = await who().client.storage.from(bucket).upload(name, Buffer.from('no'));
    expect(up.error).toMatchObject({ status: 403, statusCode: '403' });
    expect(await objectRow(bucket, name)).toBeUndefined();
  });

  test('a signed-out caller can neither upload nor download', async () => {
    const path = attachmentPath(deck);
    await ann.client.storage.from('attachments').upload(path, Buffer.from('crew list'));
    const up = await apiFetch(`/storage/v1/object/attachments/${attachmentPath(deck)}`, {
      method: 'POST',
      headers: authorized(null, { 'content-type': 'text/plain' }),
      body: 'x',
    });
    expect(up.status).toBe(403);
    const down = await apiFetch(`/storage/v1/object/attachments/${path}`, { headers: authorized(null) });
    expect(down.status).toBe(404);
  });

  test('an expired or forged token gets 401', async () => {
    const path = attachmentPath(deck);
    const now = Math.floor(Date.now() / 1000);
    const expired = signToken({ sub: ann.id, role: 'authenticated', aud: 'authenticated', iat: now - 7200, exp: now - 3600 });
    const forged = signToken({ sub: ann.id, role: 'authenticated', aud: 'authenticated', iat: now, exp: now + 600 }, 'x'.repeat(40));
    for (const token of [expired, forged]) {
      const answer = await apiFetch(`/storage/v1/object/attachments/${path}`, { headers: { Authorization: `Bearer ${token}` } });
      expect(answer.status).toBe(401);
      expect(await answer.json()).toMatchObject({ statusCode: '401', error: 'Unauthorized' });
    }
  });

  test('a non-member gets 404 for a file that exists, like one that does not', async () => {
    const path = attachmentPath(deck);
    await ann.client.storage.from('attachments').upload(path, Buffer.from('manifest'));
    for (const name of [path, attachmentPath(deck)]) {
      const got = await download(stranger, 'attachments', name);
      expect(got.error).toMatchObject({ status: 404, statusCode: '404', message: 'Object not found' });
    }
  });

  // Sent as raw requests: fetch would resolve the dot segments before they left.
  test.each(['a/%2e%2e/b', 'a/./b', 'a//b', '%5Cetc', 'a%01b', '%2e%2e/%2e%2e/x', '..'])(
    'the object name %s is refused with 400 before anything is written',
    async (name) => {
      const answer = await rawRequest('POST', `/storage/v1/object/attachments/${name}`, authorized(ann, { 'content-type': 'text/plain' }), 'x');
      expect(answer.status).toBe(400);
      expect(JSON.parse(answer.body)).toMatchObject({ statusCode: '400' });
    },
  );
});

describe('ranges', () => {
  const size = 1_000_003;
  const body = bytes(size, 9);
  let path: string;
  beforeAll(async () => {
    path = attachmentPath(deck);
    const up = await ann.client.storage.from('attachments').upload(path, body, { contentType: 'application/x-test' });
    expect(up.error).toBeNull();
  });

  test.each([
    ['bytes=0-99', 0, 99],
    ['bytes=999000-', 999000, size - 1],
    ['bytes=-3', size - 3, size - 1],
    ['bytes=500000-5000000', 500000, size - 1],
  ])('Range %s gives 206 with exactly those bytes (authenticated path)', async (range, first, last) => {
    const answer = await apiFetch(`/storage/v1/object/authenticated/attachments/${path}`, {
      headers: authorized(bo, { Range: range }),
    });
    expect(answer.status).toBe(206);
    expect(answer.headers.get('content-range')).toBe(`bytes ${first}-${last}/${size}`);
    expect(answer.headers.get('content-length')).toBe(String(last - first + 1));
    expect(Buffer.from(await answer.arrayBuffer()).equals(body.subarray(first, last + 1))).toBe(true);
  });

  test('a range past the end is 416 with the size; no Range is the whole object', async () => {
    const past = await apiFetch(`/storage/v1/object/authenticated/attachments/${path}`, {
      headers: authorized(bo, { Range: `bytes=${size}-` }),
    });
    expect(past.status).toBe(416);
    expect(past.headers.get('content-range')).toBe(`bytes */${size}`);
    const whole = await apiFetch(`/storage/v1/object/attachments/${path}`, { headers: authorized(bo) });
    expect(whole.status).toBe(200);
    expect(whole.headers.get('accept-ranges')).toBe('bytes');
    expect(sha256(Buffer.from(await whole.arrayBuffer()))).toBe(sha256(body));
  });
});

describe('removal', () => {
  test('remove takes a list, answers the removed objects, and they are gone', async () => {
    const paths = [attachmentPath(deck, 'txt'), attachmentPath(deck, 'txt')];
    for (const p of paths) await ann.client.storage.from('attachments').upload(p, Buffer.from(p));
    const missing = attachmentPath(deck, 'txt');
    const { data, error } = await ann.client.storage.from('attachments').remove([...paths, missing]);
    expect(error).toBeNull();
    expect(data!.map((o) => o.name).sort()).toEqual([...paths].sort());
    expect(data![0]).toMatchObject({ bucket_id: 'attachments', owner: ann.id });
    for (const p of paths) {
      expect((await download(ann, 'attachments', p)).error).toMatchObject({ status: 404 });
      expect(await objectRow('attachments', p)).toBeUndefined();
    }
    // The name is free again: a new upload there works.
    expect((await ann.client.storage.from('attachments').upload(paths[0]!, Buffer.from('again'))).error).toBeNull();
  });

  test('what the caller may not remove stays: another uploader’s file, a file a message carries', async () => {
    const annsFile = attachmentPath(deck, 'txt');
    await ann.client.storage.from('attachments').upload(annsFile, Buffer.from('mine'));
    const byBo = await bo.client.storage.from('attachments').remove([annsFile]);
    expect(byBo).toEqual({ data: [], error: null });

    const messageId = crypto.randomUUID();
    const sent = `${deck}/${messageId}/${crypto.randomUUID()}.txt`;
    await ann.client.storage.from('attachments').upload(sent, Buffer.from('sent'));
    const message = await ann.client.rpc('send_message', {
      p_id: messageId,
      p_conversation_id: deck,
      p_body: 'the list',
      p_client_sent_at: new Date().toISOString(),
      p_attachments: [{ storage_path: sent, preview_path: null, file_name: 'list.txt' }],
    });
    expect(message.error).toBeNull();
    expect((await ann.client.storage.from('attachments').remove([sent])).data).toEqual([]);
    for (const p of [annsFile, sent]) expect((await download(bo, 'attachments', p)).bytes).not.toBeNull();
  });

  test.each([
    ['no body', undefined],
    ['an empty list', { prefixes: [] }],
    ['not a list', { prefixes: 'a' }],
    ['a name that is not a string', { prefixes: [1] }],
    ['a name that climbs out', { prefixes: ['../x'] }],
  ])('a removal with %s is refused with 400', async (_what, body) => {
    const answer = await apiFetch('/storage/v1/object/attachments', {
      method: 'DELETE',
      headers: authorized(ann, { 'content-type': 'application/json' }),
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
    expect(answer.status).toBe(400);
  });
});

describe('model files put in by the administrator', () => {
  function putModel(storageDir: string, ...args: string[]): Promise<{ status: number; stdout: string; stderr: string }> {
    const env = { ...process.env, TESSIVO_DATABASE_URL: databaseUrl, TESSIVO_STORAGE_DIR: storageDir };
    return new Promise((resolve) => {
      execFile(backendBinary, ['admin', 'put-model', ...args], { env }, (error, stdout, stderr) => {
        resolve({ status: error ? (typeof error.code === 'number' ? error.code : 1) : 0, stdout, stderr });
      });
    });
  }

  test('put-model stores a folder; any signed-in user reads it in ranges, a signed-out one cannot', async () => {
    const storageDir = mkdtempSync(join(tmpdir(), 'tessivo-models-'));
    const folder = mkdtempSync(join(tmpdir(), 'tessivo-model-src-'));
    mkdirSync(join(folder, 'onnx'));
    const weights = bytes(5 * 1024 * 1024 + 17, 12);
    writeFileSync(join(folder, 'config.json'), '{"a":1}');
    writeFileSync(join(folder, 'onnx', 'model_fp16.onnx'), weights);
    const name = `test-model/${crypto.randomUUID().slice(0, 8)}`;

    const put = await putModel(storageDir, folder, name);
    expect(put.status, put.stderr).toBe(0);
    expect(put.stdout).toContain(`stored ml-models/${name}/onnx/model_fp16.onnx (${weights.length} bytes)`);
    expect((await objectRow('ml-models', `${name}/config.json`))?.metadata).toMatchObject({ mimetype: 'application/json', size: 7 });

    const backend = await startBackend({ env: { TESSIVO_STORAGE_DIR: storageDir } });
    try {
      const url = `${backend.url}/storage/v1/object/authenticated/ml-models/${name}/onnx/model_fp16.onnx`;
      const piece = await fetch(url, { headers: { apikey: publishableKey, ...authorized(stranger, { Range: 'bytes=4194304-8388607' }) } });
      expect(piece.status).toBe(206);
      expect(piece.headers.get('content-range')).toBe(`bytes 4194304-${weights.length - 1}/${weights.length}`);
      expect(Buffer.from(await piece.arrayBuffer()).equals(weights.subarray(4194304))).toBe(true);
      const signedOut = await fetch(url, { headers: { apikey: publishableKey, ...authorized(null, { Range: 'bytes=0-9' }) } });
      expect([400, 401, 403, 404]).toContain(signedOut.status);

      // Putting the model again replaces its files.
      writeFileSync(join(folder, 'config.json'), '{"a":2,"b":3}');
      expect((await putModel(storageDir, folder, name)).status).toBe(0);
      const config = await fetch(url.replace('onnx/model_fp16.onnx', 'config.json'), {
        headers: { apikey: publishableKey, ...authorized(ann) },
      });
      expect(await config.text()).toBe('{"a":2,"b":3}');
    } finally {
      await backend.stop();
    }
  });

  test('put-model refuses what it cannot store', async () => {
    const storageDir = mkdtempSync(join(tmpdir(), 'tessivo-models-'));
    const empty = mkdtempSync(join(tmpdir(), 'tessivo-model-empty-'));
    for (const args of [[join(empty, 'missing')], [empty], [empty, '../outside']]) {
      const run = await putModel(storageDir, ...args);
      expect(run.status, args.join(' ')).toBe(2);
    }
  });
});
