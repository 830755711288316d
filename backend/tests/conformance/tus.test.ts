// /storage/v1/upload/resumable: tus 1.0.0 with the real tus-js-client in Node, configured
// as the interface's upload engine configures it, through a proxy that writes down every
// request and its body size; and the protocol's rules with hand-made requests where the
// client library would never break them.
import { mkdtempSync, readdirSync, statSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Upload, type DetailedError, type UploadOptions } from 'tus-js-client';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { FaultProxy } from '../../../tests/e2e/support/faultProxy';
import { backendUrl, publishableKey } from './helpers';
import { startBackend, type BackendProcess } from './realtime_support';
import { accessToken, closeFixtures } from './rest-fixtures';
import { attachmentPath, bytes, channel, LIMIT, MiB, objectRow, PIECE, sailor, sha256, type Sailor } from './storage-fixtures';

const ENDPOINT = '/storage/v1/upload/resumable';
const TUS = /\/storage\/v1\/upload\/resumable/;

let ann: Sailor;
let stranger: Sailor;
let deck: string;
let proxy: FaultProxy;

beforeAll(async () => {
  [ann, stranger] = await Promise.all([sailor('Ann'), sailor('Stranger')]);
  deck = await channel(ann);
  proxy = await FaultProxy.start(backendUrl);
});

afterAll(async () => {
  await proxy.stop();
  await closeFixtures();
});

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');

function metadataHeader(bucket: string, name: string, type = 'application/x-test'): string {
  return [`bucketName ${b64(bucket)}`, `objectName ${b64(name)}`, `contentType ${b64(type)}`, `cacheControl ${b64('3600')}`].join(',');
}

function tusHeaders(who: Sailor, extra: Record<string, string> = {}): Record<string, string> {
  return { apikey: publishableKey, Authorization: `Bearer ${who.token}`, 'Tus-Resumable': '1.0.0', ...extra };
}

/** Runs tus-js-client the way the interface's upload engine does; settles with the failure, if any. */
function upload(
  who: Sailor,
  path: string,
  data: Buffer,
  options: Partial<UploadOptions> & { base?: string } = {},
): Promise<DetailedError | null> {
  const { base = proxy.url, ...rest } = options;
  return new Promise((resolve) => {
    const u = new Upload(data, {
      endpoint: `${base}${ENDPOINT}`,
      chunkSize: PIECE,
      retryDelays: [],
      uploadDataDuringCreation: true,
      storeFingerprintForResuming: false,
      headers: { apikey: publishableKey, 'x-upsert': 'false' },
      metadata: { bucketName: 'attachments', objectName: path, contentType: 'application/x-test', cacheControl: '3600' },
      onBeforeRequest: (req) => req.setHeader('Authorization', `Bearer ${who.token}`),
      onSuccess: () => resolve(null),
      onError: (error) => resolve(error as DetailedError),
      ...rest,
    });
    u.start();
  });
}

const statusOf = (error: DetailedError | null) => error?.originalResponse?.getStatus();

async function stored(who: Sailor, path: string): Promise<Buffer | null> {
  const { data } = await who.client.storage.from('attachments').download(path);
  return data ? Buffer.from(await data.arrayBuffer()) : null;
}

function since(mark: number) {
  return proxy
    .seen({ path: TUS })
    .slice(mark)
    .map((e) => ({ method: e.method, bodyBytes: e.bodyBytes, offset: e.headers['upload-offset'] ?? null, status: e.status }));
}

/** Creates an upload by hand, with `first` as the creation's data; gives its address. */
async function create(who: Sailor, path: string, length: number, first?: Uint8Array<ArrayBuffer>): Promise<{ url: string; offset: string | null }> {
  const answer = await fetch(`${backendUrl}${ENDPOINT}`, {
    method: 'POST',
    headers: tusHeaders(who, {
      'Upload-Length': String(length),
      'Upload-Metadata': metadataHeader('attachments', path),
      ...(first ? { 'Content-Type': 'application/offset+octet-stream' } : {}),
    }),
    ...(first ? { body: first } : {}),
  });
  expect(answer.status).toBe(201);
  expect(answer.headers.get('tus-resumable')).toBe('1.0.0');
  const location = answer.headers.get('location')!;
  expect(location).toMatch(/^\/storage\/v1\/upload\/resumable\/[0-9a-f]{32}$/);
  return { url: `${backendUrl}${location}`, offset: answer.headers.get('upload-offset') };
}

async function headOf(who: Sailor, url: string) {
  const answer = await fetch(url, { method: 'HEAD', headers: tusHeaders(who) });
  return { status: answer.status, headers: answer.headers };
}

/**
 * A PATCH sent by hand that announces a piece of `announced` bytes but sends only `sent`,
 * then waits with the connection open; destroy the socket to break the link.
 */
async function rawPatch(url: string, who: Sailor, offset: number, announced: number, sent: Uint8Array): Promise<Socket> {
  const target = new URL(url);
  const socket = connect(Number(target.port), target.hostname);
  socket.on('error', () => undefined);
  await new Promise<void>((resolve) => socket.once('connect', () => resolve()));
  const head =
    `PATCH ${target.pathname} HTTP/1.1\r\nHost: ${target.host}\r\n` +
    Object.entries(tusHeaders(who, { 'Upload-Offset': String(offset), 'Content-Type': 'application/offset+octet-stream' }))
      .map(([k, v]) => `${k}: ${v}\r\n`)
      .join('') +
    `Content-Length: ${announced}\r\n\r\n`;
  socket.write(head);
  // Written to the system once the callback runs: the server reads these bytes before it
  // sees the connection end.
  await new Promise<void>((resolve) => socket.write(sent, () => resolve()));
  return socket;
}

describe('uploads with tus-js-client', () => {
  test('20 MiB in 6 MiB pieces: one creation with data and three PATCHes, then the object is whole', async () => {
    const path = attachmentPath(deck);
    const data = bytes(20 * MiB, 7);
    const mark = proxy.log.length;
    expect(await upload(ann, path, data)).toBeNull();
    expect(since(mark)).toEqual([
      { method: 'POST', bodyBytes: PIECE, offset: null, status: 201 },
      { method: 'PATCH', bodyBytes: PIECE, offset: String(PIECE), status: 204 },
      { method: 'PATCH', bodyBytes: PIECE, offset: String(2 * PIECE), status: 204 },
      { method: 'PATCH', bodyBytes: 2097152, offset: String(3 * PIECE), status: 204 },
    ]);
    expect(sha256((await stored(ann, path))!)).toBe(sha256(data));
    expect(await objectRow('attachments', path)).toMatchObject({
      owner: ann.id,
      metadata: { mimetype: 'application/x-test', size: data.length, cacheControl: 'max-age=3600' },
    });
  });

  test('an object that exists answers 409 at creation; the bytes stay as they were', async () => {
    const path = attachmentPath(deck);
    expect(await upload(ann, path, bytes(1000, 1))).toBeNull();
    const again = await upload(ann, path, bytes(1000, 2));
    expect(statusOf(again)).toBe(409);
    expect(sha256((await stored(ann, path))!)).toBe(sha256(bytes(1000, 1)));
  });

  test('exactly 25 MiB is taken; one byte more is 413 at creation, before any data is kept', async () => {
    const path = attachmentPath(deck);
    expect(await upload(ann, path, bytes(LIMIT, 4))).toBeNull();
    expect((await objectRow('attachments', path))?.metadata.size).toBe(LIMIT);
    const over = attachmentPath(deck);
    const mark = proxy.log.length;
    expect(statusOf(await upload(ann, over, bytes(LIMIT + 1, 4)))).toBe(413);
    expect(since(mark).map((e) => [e.method, e.status])).toEqual([['POST', 413]]);
    expect(await objectRow('attachments', over)).toBeUndefined();
  });

  test.each([
    ['a conversation the caller is not in', () => stranger, () => attachmentPath(deck)],
    ['a path outside the attachments layout', () => ann, () => `${deck}/loose.bin`],
  ])('403 at creation for %s', async (_what, who, path) => {
    const name = path();
    const mark = proxy.log.length;
    expect(statusOf(await upload(who(), name, bytes(5000, 2)))).toBe(403);
    expect(since(mark).map((e) => [e.method, e.status])).toEqual([['POST', 403]]);
    expect(await objectRow('attachments', name)).toBeUndefined();
  });

  test('an empty file is complete with its creation', async () => {
    const path = attachmentPath(deck, '');
    expect(await upload(ann, path, Buffer.alloc(0))).toBeNull();
    expect((await stored(ann, path))!.length).toBe(0);
  });
});

describe('protocol rules', () => {
  let url: string;
  beforeAll(async () => {
    ({ url } = await create(ann, attachmentPath(deck), 5000, bytes(1000, 3)));
  });

  test('OPTIONS tells the version, the extensions and the largest size', async () => {
    const answer = await fetch(`${backendUrl}${ENDPOINT}`, { method: 'OPTIONS', headers: { apikey: publishableKey } });
    expect(answer.status).toBe(204);
    expect(answer.headers.get('tus-version')).toBe('1.0.0');
    expect(answer.headers.get('tus-extension')?.split(',')).toEqual(
      expect.arrayContaining(['creation', 'creation-with-upload', 'termination', 'expiration']),
    );
    expect(answer.headers.get('tus-max-size')).toBe(String(LIMIT));
  });

  test('HEAD of an unfinished upload: offset, length, no caching', async () => {
    const { status, headers } = await headOf(ann, url);
    expect(status).toBe(200);
    expect(headers.get('upload-offset')).toBe('1000');
    expect(headers.get('upload-length')).toBe('5000');
    expect(headers.get('cache-control')).toBe('no-store');
  });

  test.each([
    ['a PATCH at the wrong offset', 409, { 'Upload-Offset': '999', 'Content-Type': 'application/offset+octet-stream' }, 'PATCH'],
    ['a PATCH that is not offset+octet-stream', 415, { 'Upload-Offset': '1000', 'Content-Type': 'text/plain' }, 'PATCH'],
    ['a PATCH without Upload-Offset', 400, { 'Content-Type': 'application/offset+octet-stream' }, 'PATCH'],
    ['a PATCH past the upload’s length', 413, { 'Upload-Offset': '1000', 'Content-Type': 'application/offset+octet-stream', 'x-size': '4001' }, 'PATCH'],
    ['a request without Tus-Resumable', 412, { 'Tus-Resumable': '' }, 'HEAD'],
  ])('%s is answered %i and changes nothing', async (_what, status, headers, method) => {
    const { 'x-size': size, ...rest } = headers as Record<string, string>;
    const all = tusHeaders(ann, rest);
    if (all['Tus-Resumable'] === '') delete all['Tus-Resumable'];
    const answer = await fetch(url, {
      method,
      headers: all,
      ...(method === 'PATCH' ? { body: Buffer.alloc(Number(size ?? 10)) } : {}),
    });
    expect(answer.status).toBe(status);
    expect((await headOf(ann, url)).headers.get('upload-offset')).toBe('1000');
  });

  test('another person’s upload is not found; an expired token is refused', async () => {
    expect((await headOf(stranger, url)).status).toBe(404);
    const expired = { ...ann, token: accessToken(ann.id, -60) };
    expect((await headOf(expired, url)).status).toBe(401);
    const patch = await fetch(url, {
      method: 'PATCH',
      headers: tusHeaders(stranger, { 'Upload-Offset': '1000', 'Content-Type': 'application/offset+octet-stream' }),
      body: Buffer.alloc(10),
    });
    expect(patch.status).toBe(404);
  });

  test.each([
    ['no Upload-Length', { 'Upload-Metadata': metadataHeader('attachments', 'x') }, 400],
    ['a negative Upload-Length', { 'Upload-Length': '-1', 'Upload-Metadata': metadataHeader('attachments', 'x') }, 400],
    ['metadata that is not base64', { 'Upload-Length': '10', 'Upload-Metadata': 'bucketName !!!' }, 400],
    ['no object name', { 'Upload-Length': '10', 'Upload-Metadata': `bucketName ${b64('attachments')}` }, 400],
    ['an object name that climbs out', { 'Upload-Length': '10', 'Upload-Metadata': metadataHeader('attachments', '../../x') }, 400],
    ['a bucket that does not exist', { 'Upload-Length': '10', 'Upload-Metadata': metadataHeader('nowhere', 'a/b') }, 404],
  ])('a creation with %s is refused', async (_what, headers, status) => {
    const answer = await fetch(`${backendUrl}${ENDPOINT}`, { method: 'POST', headers: tusHeaders(ann, headers) });
    expect(answer.status).toBe(status);
  });

  test('DELETE ends an unfinished upload', async () => {
    const { url: doomed } = await create(ann, attachmentPath(deck), 5000, bytes(10, 1));
    const answer = await fetch(doomed, { method: 'DELETE', headers: tusHeaders(ann) });
    expect(answer.status).toBe(204);
    expect((await headOf(ann, doomed)).status).toBe(404);
  });
});

describe('expiry, on a backend of its own with a short expiry', () => {
  test('an unfinished upload is gone after the expiry, with its files; the answers expose the tus headers', async () => {
    const storageDir = mkdtempSync(join(tmpdir(), 'tessivo-tus-'));
    const origin = 'http://127.0.0.1:1';
    const backend = await startBackend({
      env: { TESSIVO_UPLOAD_EXPIRY: '2', TESSIVO_STORAGE_DIR: storageDir, TESSIVO_ALLOWED_ORIGINS: origin },
    });
    try {
      const answer = await fetch(`${backend.url}${ENDPOINT}`, {
        method: 'POST',
        headers: tusHeaders(ann, {
          Origin: origin,
          'Upload-Length': '5000',
          'Upload-Metadata': metadataHeader('attachments', attachmentPath(deck)),
          'Content-Type': 'application/offset+octet-stream',
        }),
        body: bytes(1000, 8),
      });
      expect(answer.status).toBe(201);
      const exposed = (answer.headers.get('access-control-expose-headers') ?? '').split(/,\s*/);
      expect(exposed).toEqual(expect.arrayContaining(['Location', 'Upload-Offset', 'Upload-Length', 'Tus-Resumable']));
      expect(Date.parse(answer.headers.get('upload-expires')!)).toBeGreaterThan(Date.now() - 1000);
      const url = `${backend.url}${answer.headers.get('location')}`;
      const uploads = () => readdirSync(join(storageDir, 'uploads')).filter((f) => !f.startsWith('tmp-'));
      expect(uploads().sort()).toEqual([expect.stringMatching(/\.json$/), expect.stringMatching(/\.part$/)]);

      // The sweep removes it without anyone asking, and then the server has forgotten it.
      await expect.poll(uploads, { timeout: 10_000, interval: 250 }).toEqual([]);
      expect((await headOf(ann, url)).status).toBe(404);
    } finally {
      await backend.stop();
    }
  }, 30_000);
});

describe('broken links and locks, on a backend of its own', () => {
  // Requests may sit 5 s without receiving anything; a request waits 7 s for the holder
  // of its upload.
  const storageDir = mkdtempSync(join(tmpdir(), 'tessivo-tus-'));
  let backend: BackendProcess;
  let ownProxy: FaultProxy;
  beforeAll(async () => {
    backend = await startBackend({ env: { TESSIVO_REQUEST_TIMEOUT: '5', TESSIVO_STORAGE_DIR: storageDir } });
    ownProxy = await FaultProxy.start(backend.url);
  });
  afterAll(async () => {
    await ownProxy?.stop();
    await backend?.stop();
  });

  async function createOn(path: string, length: number, first: Uint8Array): Promise<string> {
    const answer = await fetch(`${backend.url}${ENDPOINT}`, {
      method: 'POST',
      headers: tusHeaders(ann, {
        'Upload-Length': String(length),
        'Upload-Metadata': metadataHeader('attachments', path),
        'Content-Type': 'application/offset+octet-stream',
      }),
      body: new Uint8Array(first),
    });
    expect(answer.status).toBe(201);
    return `${backend.url}${answer.headers.get('location')}`;
  }

  /** The object as this backend serves it, or null. */
  async function storedOn(path: string): Promise<Buffer | null> {
    const answer = await fetch(`${backend.url}/storage/v1/object/attachments/${path}`, { headers: tusHeaders(ann) });
    return answer.ok ? Buffer.from(await answer.arrayBuffer()) : null;
  }

  /** Bytes the server holds of the upload at `url`, read from its folder. */
  const storedBytes = (url: string) => {
    try {
      return statSync(join(storageDir, 'uploads', `${url.split('/').pop()}.part`)).size;
    } catch {
      return -1;
    }
  };

  test('a cut keeps what arrived: a HEAD waits for the broken request to end, tells the offset, and the resume sends only the rest', async () => {
    const size = 20 * MiB;
    const data = bytes(size, 11);
    const path = attachmentPath(deck);
    const url = await createOn(path, size, data.subarray(0, PIECE));
    // Not an object until the last byte is in.
    expect(await storedOn(path)).toBeNull();

    // The second piece: its head and half of its body, then the link goes quiet.
    const half = 3 * MiB;
    const socket = await rawPatch(url, ann, PIECE, PIECE, data.subarray(PIECE, PIECE + half));
    await expect.poll(() => storedBytes(url)).toBe(PIECE + half);

    // The client comes back on a new connection before the server has seen the old one
    // end. Its HEAD waits for the old request instead of answering 423 (which would make
    // the client give the file up)…
    let settled = false;
    const waiting = headOf(ann, url).finally(() => (settled = true));
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(settled).toBe(false);
    // …and once the old connection ends, what got through is kept, and HEAD says so.
    socket.destroy();
    const after = await waiting;
    expect(after.status).toBe(200);
    expect(after.headers.get('upload-offset')).toBe(String(PIECE + half));
    expect(after.headers.get('upload-length')).toBe(String(size));
    expect(after.headers.get('cache-control')).toBe('no-store');
    expect(after.headers.get('tus-resumable')).toBe('1.0.0');

    // tus-js-client resumes from the server's offset and sends only the rest.
    const resumeUrl = url.replace(backend.url, ownProxy.url);
    expect(await upload(ann, path, data, { uploadUrl: resumeUrl, base: ownProxy.url })).toBeNull();
    const resumed = ownProxy
      .seen({ path: TUS })
      .map((e) => ({ method: e.method, bodyBytes: e.bodyBytes, offset: e.headers['upload-offset'] ?? null, status: e.status }));
    expect(resumed[0]).toMatchObject({ method: 'HEAD', status: 200 });
    expect(resumed.filter((e) => e.method === 'POST')).toEqual([]);
    expect(resumed[1]).toMatchObject({ method: 'PATCH', offset: String(PIECE + half), status: 204 });
    expect(resumed.slice(1).reduce((sum, e) => sum + e.bodyBytes, 0)).toBe(size - PIECE - half);
    expect(sha256((await storedOn(path))!)).toBe(sha256(data));
    // Finished uploads are gone from the resumable endpoint.
    expect((await headOf(ann, url)).status).toBe(404);
  });

  test('423 while another request is still sending after the wait; that one then finishes', async () => {
    const path = attachmentPath(deck);
    const data = bytes(1000, 13);
    const url = await createOn(path, 1000, data.subarray(0, 500));
    // A live upload: a few bytes at a time, never quiet long enough to time out.
    const socket = await rawPatch(url, ann, 500, 500, data.subarray(500, 510));
    let next = 510;
    const trickle = setInterval(() => {
      if (next < 990) socket.write(data.subarray(next, (next += 10)));
    }, 300);
    const answer = new Promise<string>((resolve) => {
      let text = '';
      socket.on('data', (chunk: Buffer) => {
        text += chunk.toString('latin1');
        if (text.includes('\r\n\r\n')) resolve(text);
      });
    });
    try {
      await expect.poll(() => storedBytes(url)).toBeGreaterThan(500);
      const head = await headOf(ann, url);
      expect(head.status).toBe(423);
      expect(head.headers.get('tus-resumable')).toBe('1.0.0');
    } finally {
      clearInterval(trickle);
    }
    socket.write(data.subarray(next));
    expect(await answer).toMatch(/^HTTP\/1\.1 204 /);
    socket.destroy();
    expect(sha256((await storedOn(path))!)).toBe(sha256(data));
  }, 30_000);
});
