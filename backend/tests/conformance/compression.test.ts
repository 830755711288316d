// Bytes on the wire: answers come compressed when the client can read them and they are
// worth it, pictures and ranges never; the realtime socket takes permessage-deflate. The
// rest of the suite runs the real client libraries over the same compressed answers and
// frames (Node's fetch and `ws` ask for both).
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { brotliDecompressSync, gunzipSync } from 'node:zlib';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import WebSocket from 'ws';

import { backendUrl, publishableKey } from './helpers';
import { waitFor } from './realtime_support';
import { adminQuery, closeFixtures } from './rest-fixtures';
import { attachmentPath, bytes, channel, sailor, type Sailor } from './storage-fixtures';

interface RawAnswer {
  status: number;
  headers: http.IncomingHttpHeaders;
  body: Buffer;
}

/** A GET whose body comes back as sent on the wire, not decoded. */
function rawGet(path: string, headers: Record<string, string>, method = 'GET'): Promise<RawAnswer> {
  const url = new URL(backendUrl);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: url.hostname, port: url.port, method, path, headers: { apikey: publishableKey, ...headers } }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (chunk: Buffer) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

function decoded(answer: RawAnswer): Buffer {
  const coding = answer.headers['content-encoding'];
  if (coding === 'gzip') return gunzipSync(answer.body);
  if (coding === 'br') return brotliDecompressSync(answer.body);
  return answer.body;
}

let ann: Sailor;
let deck: string;
const text = Buffer.from(Array.from({ length: 2000 }, (_, i) => `${i}: position logged, wind NW 4, all well\n`).join(''));
const picture = bytes(50_000, 5);
let textPath: string;
let picturePath: string;
let notePath: string;

beforeAll(async () => {
  ann = await sailor('Ann');
  deck = await channel(ann);
  [textPath, picturePath, notePath] = [attachmentPath(deck, 'txt'), attachmentPath(deck, 'png'), attachmentPath(deck, 'txt')];
  const files = ann.client.storage.from('attachments');
  for (const [path, body, contentType] of [
    [textPath, text, 'text/plain'],
    [picturePath, picture, 'image/png'],
    [notePath, Buffer.from('short note'), 'text/plain'],
  ] as const) {
    const { error } = await files.upload(path, body, { contentType });
    expect(error).toBeNull();
  }
  for (let i = 0; i < 40; i++) {
    await adminQuery('insert into messages (id, conversation_id, sender_id, body) values ($1, $2, $3, $4)', [
      randomUUID(),
      deck,
      ann.id,
      `Message ${i}: arrived in port, unloading starts at dawn`,
    ]);
  }
});

afterAll(closeFixtures);

describe('compressed answers', () => {
  const auth = () => ({ Authorization: `Bearer ${ann.token}` });

  test.each([
    ['a text file, brotli offered', () => textPath, 'gzip, deflate, br', 'br', () => text],
    ['a text file, as Chromium asks over plain HTTP', () => textPath, 'gzip, deflate', 'gzip', () => text],
    ['a text file, brotli refused', () => textPath, 'br;q=0, gzip', 'gzip', () => text],
    ['a text file, nothing offered', () => textPath, '', undefined, () => text],
    ['a picture', () => picturePath, 'gzip, br', undefined, () => picture],
    ['a file under 1 KB', () => notePath, 'gzip, br', undefined, () => Buffer.from('short note')],
  ])('download of %s', async (_name, path, accept, coding, want) => {
    const answer = await rawGet(`/storage/v1/object/authenticated/attachments/${path()}`, {
      ...auth(),
      ...(accept ? { 'Accept-Encoding': accept } : {}),
    });
    expect(answer.status).toBe(200);
    expect(answer.headers['content-encoding']).toBe(coding);
    if (coding) expect(answer.body.length).toBeLessThan(want().length / 4);
    expect(answer.headers['content-length']).toBe(String(answer.body.length));
    expect(decoded(answer).equals(want())).toBe(true);
  });

  test('a text file read in ranges and by HEAD stays plain, counted in its own bytes', async () => {
    const part = await rawGet(`/storage/v1/object/authenticated/attachments/${textPath}`, {
      ...auth(),
      'Accept-Encoding': 'gzip, br',
      Range: 'bytes=1000-2999',
    });
    expect(part.status).toBe(206);
    expect(part.headers['content-encoding']).toBeUndefined();
    expect(part.body.equals(text.subarray(1000, 3000))).toBe(true);
    const head = await rawGet(`/storage/v1/object/authenticated/attachments/${textPath}`, { ...auth(), 'Accept-Encoding': 'gzip' }, 'HEAD');
    expect(head.headers['content-encoding']).toBeUndefined();
    expect(head.headers['content-length']).toBe(String(text.length));
  });

  test('a REST list comes gzipped with Vary, the same rows as plain', async () => {
    const path = `/rest/v1/messages?select=id,body,created_at&conversation_id=eq.${deck}&order=created_at`;
    const packed = await rawGet(path, { ...auth(), 'Accept-Encoding': 'gzip, deflate' });
    const plain = await rawGet(path, auth());
    expect(packed.status).toBe(200);
    expect(packed.headers['content-encoding']).toBe('gzip');
    expect(String(packed.headers.vary)).toContain('Accept-Encoding');
    expect(plain.headers['content-encoding']).toBeUndefined();
    expect(packed.body.length).toBeLessThan(plain.body.length / 3);
    expect(JSON.parse(decoded(packed).toString())).toEqual(JSON.parse(plain.body.toString()));
    expect(JSON.parse(plain.body.toString())).toHaveLength(40);
  });

  test('the real client reads a compressed download and list as they were stored', async () => {
    const { data, error } = await ann.client.storage.from('attachments').download(textPath);
    expect(error).toBeNull();
    expect(Buffer.from(await data!.arrayBuffer()).equals(text)).toBe(true);
    const rows = await ann.client.from('messages').select('body').eq('conversation_id', deck);
    expect(rows.error).toBeNull();
    expect(rows.data).toHaveLength(40);
  });
});

describe('the realtime socket', () => {
  function open(perMessageDeflate: boolean): Promise<{ ws: WebSocket; frames: unknown[][] }> {
    const url = `${backendUrl.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${publishableKey}&vsn=2.0.0`;
    const ws = new WebSocket(url, { perMessageDeflate });
    const frames: unknown[][] = [];
    ws.on('message', (data) => frames.push(JSON.parse(String(data)) as unknown[]));
    return new Promise((resolve, reject) => {
      ws.on('open', () => resolve({ ws, frames }));
      ws.on('error', reject);
    });
  }

  test.each([
    ['a client that offers permessage-deflate gets it', true, 'permessage-deflate'],
    ['a client that does not talks plain', false, ''],
  ])('%s', async (_name, offer, extension) => {
    const { ws, frames } = await open(offer);
    if (extension) expect(ws.extensions).toContain(extension);
    else expect(ws.extensions).toBe('');
    // A large self-broadcast on a public topic comes back whole through the compressor.
    const payload = { log: text.subarray(0, 20_000).toString() };
    ws.send(JSON.stringify(['1', '1', 'realtime:deck-log', 'phx_join', { config: { broadcast: { self: true } } }]));
    await waitFor(() => frames.find((f) => f[1] === '1' && f[3] === 'phx_reply'), 'the join reply');
    ws.send(JSON.stringify(['1', '2', 'realtime:deck-log', 'broadcast', { type: 'broadcast', event: 'log', payload }]));
    const echo = await waitFor(() => frames.find((f) => f[3] === 'broadcast'), 'the broadcast');
    expect((echo[4] as { payload: unknown }).payload).toEqual(payload);
    ws.close();
  });
});
