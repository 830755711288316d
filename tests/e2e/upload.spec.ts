// The resumable upload engine in Chromium against the real backend, through a proxy that
// writes down every request and, where a case needs it, answers in the backend's place or
// holds a request part-way: the exchange piece by piece, a restart in the middle, and
// what each kind of failure ends as.

import { backendUrl, onHost } from './env';
import { test as base, expect } from './fixtures';
import {
  openFilesPage,
  publishableKey,
  signUpUser,
  skipWithoutFileStorage,
  type FilesPage,
  type TestUser,
} from './filesHarness';
import { FaultProxy, type Exchange } from './support/faultProxy';

const MiB = 1024 * 1024;
const PIECE = 6291456;
const TUS = /\/storage\/v1\/upload\/resumable/;
const CREATE = { method: 'POST', path: TUS };
const PATCH = { method: 'PATCH', path: TUS };

interface Uploader {
  files: FilesPage;
  user: TestUser;
  proxy: FaultProxy;
  /** A channel of the user's: uploads go under its folder. */
  conversationId: string;
  /** A new object path in the channel. */
  newPath(extension?: string): string;
}

const test = base.extend<{ up: Uploader }>({
  up: async ({ appBrowser, mailbox }, use, testInfo) => {
    await skipWithoutFileStorage(testInfo);
    const proxy = await FaultProxy.start(backendUrl);
    const files = await openFilesPage(appBrowser, proxy.url);
    const user = await signUpUser(files, mailbox, 'Uploader');
    const conversationId = await files.call((h, u) => h.createChannel('uploads', u), user.userId);
    if (!conversationId) throw new Error('the channel was not created');
    const newPath = (extension = 'bin') =>
      `${conversationId}/${crypto.randomUUID()}/${crypto.randomUUID()}.${extension}`;
    proxy.log.length = 0;
    await use({ files, user, proxy, conversationId, newPath });
    await files.context.close();
    await proxy.stop();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

const tusRequests = (proxy: FaultProxy): Exchange[] => proxy.seen({ path: TUS });
const shape = (list: Exchange[]) =>
  list.map((e) => ({
    method: e.method,
    bodyBytes: e.bodyBytes,
    offset: e.headers['upload-offset'] ?? null,
    status: e.status,
  }));
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');

test('a 20 MiB file goes up as one creation with data and three pieces', async ({ up }) => {
  const { files, proxy } = up;
  const path = up.newPath();
  const size = 20 * MiB;
  await files.call((h, a) => h.uploadMade('big', a.path, a.size, 7, 'application/x-test'), {
    path,
    size,
  });
  expect(await files.call((h) => h.outcome('big'), null)).toEqual({ kind: 'done' });

  const requests = tusRequests(proxy);
  expect(shape(requests)).toEqual([
    { method: 'POST', bodyBytes: PIECE, offset: null, status: 201 },
    { method: 'PATCH', bodyBytes: PIECE, offset: String(PIECE), status: 204 },
    { method: 'PATCH', bodyBytes: PIECE, offset: String(2 * PIECE), status: 204 },
    { method: 'PATCH', bodyBytes: 2097152, offset: String(3 * PIECE), status: 204 },
  ]);
  const token = await files.page.evaluate(async () => {
    const key = Object.keys(localStorage).find((k) => k.endsWith('-auth-token'))!;
    return (JSON.parse(localStorage.getItem(key)!) as { access_token: string }).access_token;
  });
  for (const request of requests) {
    expect(request.headers).toMatchObject({
      'tus-resumable': '1.0.0',
      apikey: publishableKey,
      'x-upsert': 'false',
      authorization: `Bearer ${token}`,
    });
  }
  expect(requests[0]!.headers).toMatchObject({
    'upload-length': String(size),
    'content-type': 'application/offset+octet-stream',
    'upload-metadata': [
      `bucketName ${b64('attachments')}`,
      `objectName ${b64(path)}`,
      `contentType ${b64('application/x-test')}`,
      `cacheControl ${b64('3600')}`,
    ].join(','),
  });

  // The progress ends at the whole file, never having gone backwards on a clean run.
  const progress = (await files.call((h) => h.run('big'), null)).progress;
  expect(progress.at(-1)).toBe(size);
  expect(progress).toEqual([...progress].sort((a, b) => a - b));
  // The resume record went with the success, and the object holds exactly these bytes.
  expect(await files.call((h) => h.resumeRecords(), null)).toEqual([]);
  const stored = await files.call((h, a) => h.download(a.user, a.path), {
    user: up.user.userId,
    path,
  });
  expect(stored?.sha256).toBe(await files.call((h, s) => h.sha256(s, 7), size));
  expect(stored?.size).toBe(size);
});

test('a restart in the middle of the second piece resumes with HEAD from the server’s offset', async ({
  up,
}) => {
  const { files, proxy, user } = up;
  const messageId = crypto.randomUUID();
  const fileId = crypto.randomUUID();
  const path = `${up.conversationId}/${messageId}/${fileId}.bin`;
  const size = 20 * MiB;
  const file = {
    id: fileId,
    messageId,
    name: 'big.bin',
    type: 'application/x-test',
    size,
    seed: 11,
  };
  expect(
    await files.call((h, a) => h.queue(a.user, a.file, null), { user: user.userId, file }),
  ).toBe(true);
  // The first PATCH stops after 3 MiB of its 6 and waits; then the client goes away.
  proxy.hold(PATCH, 3 * MiB);
  const upload = { user: user.userId, messageId, fileId, path };
  const startQueued = () =>
    files.call(
      (h, a) => h.uploadQueued('resumed', a.user, a.messageId, a.fileId, 'file', a.path),
      upload,
    );
  expect(await startQueued()).toBe(true);
  await expect.poll(() => proxy.holding).toBe(1);

  // While the upload is under way, its record is on the device under the path's fingerprint.
  const records = await files.call((h) => h.resumeRecords(), null);
  expect(records).toHaveLength(1);
  expect(records[0]!.key).toMatch(
    new RegExp(`^tus::tessivo-upload:${path.replaceAll('.', '\\.')}::\\d{1,13}$`),
  );
  expect(records[0]!.value).toEqual({
    size,
    metadata: {
      bucketName: 'attachments',
      objectName: path,
      contentType: 'application/x-test',
      cacheControl: '3600',
    },
    creationTime: expect.any(String),
    uploadUrl: expect.stringMatching(/\/storage\/v1\/upload\/resumable\/[^/]+$/),
  });

  await files.reload();
  const before = tusRequests(proxy).length;
  expect(await startQueued()).toBe(true);
  expect(await files.call((h) => h.outcome('resumed'), null)).toEqual({ kind: 'done' });

  const after = tusRequests(proxy).slice(before);
  expect(after[0]).toMatchObject({ method: 'HEAD', status: 200 });
  const serverOffset = Number(after[0]!.responseOffset);
  // At least the first piece was kept: the upload goes on from the server's offset.
  expect(serverOffset).toBeGreaterThanOrEqual(PIECE);
  expect(after.filter((e) => e.method === 'POST')).toEqual([]);
  expect(after[1]).toMatchObject({ method: 'PATCH', status: 204 });
  expect(after[1]!.headers['upload-offset']).toBe(String(serverOffset));
  expect(after.slice(1).reduce((sum, e) => sum + e.bodyBytes, 0)).toBe(size - serverOffset);

  expect(await files.call((h) => h.resumeRecords(), null)).toEqual([]);
  const stored = await files.call((h, a) => h.download(a.user, a.path), upload);
  expect(stored?.sha256).toBe(await files.call((h, s) => h.sha256(s, 11), size));
});

test('an object that is already there counts as done (409)', async ({ up }) => {
  const { files, proxy } = up;
  const path = up.newPath('txt');
  await files.call((h, p) => h.uploadMade('first', p, 1000, 3, 'text/plain'), path);
  expect(await files.call((h) => h.outcome('first'), null)).toEqual({ kind: 'done' });
  await files.call((h, p) => h.uploadMade('again', p, 1000, 3, 'text/plain'), path);
  expect(await files.call((h) => h.outcome('again'), null)).toEqual({ kind: 'done' });
  expect(shape(tusRequests(proxy))).toEqual([
    { method: 'POST', bodyBytes: 1000, offset: null, status: 201 },
    { method: 'POST', bodyBytes: 1000, offset: null, status: 409 },
  ]);
});

test.describe('refusals come at once, with the reason', () => {
  test('403: not a member of the conversation', async ({ up }) => {
    const { files, proxy } = up;
    const stranger = `${crypto.randomUUID()}/${crypto.randomUUID()}/${crypto.randomUUID()}.txt`;
    await files.call((h, p) => h.uploadMade('no', p, 1000, 1, 'text/plain'), stranger);
    expect(await files.call((h) => h.outcome('no'), null)).toEqual({
      kind: 'refused',
      reason: "You can't share files in this conversation right now.",
    });
    expect(shape(tusRequests(proxy))).toEqual([
      { method: 'POST', bodyBytes: 1000, offset: null, status: 403 },
    ]);
    expect((await files.call((h) => h.logs, null)).map((l) => l.context)).toEqual(['upload']);
  });

  test('413: larger than 25 MB', async ({ up }) => {
    const { files, proxy } = up;
    await files.call((h, p) => h.uploadMade('big', p, 26214401, 1, 'video/mp4'), up.newPath('mp4'));
    expect(await files.call((h) => h.outcome('big'), null)).toEqual({
      kind: 'refused',
      reason: 'The file is larger than 25 MB.',
    });
    const requests = tusRequests(proxy);
    expect(requests.map((e) => [e.method, e.status])).toEqual([['POST', 413]]);
  });
});

test('503s are retried after 0, 3 and 10 s, then the upload waits for later', async ({ up }) => {
  test.setTimeout(90_000);
  const { files, proxy } = up;
  const path = up.newPath('txt');
  proxy.answer(CREATE, 503, 4);
  await files.call((h, p) => h.uploadMade('busy', p, 5000, 5, 'text/plain'), path);
  expect(await files.call((h) => h.outcome('busy'), null)).toEqual({ kind: 'retry' });
  const tries = tusRequests(proxy);
  expect(tries.map((e) => [e.method, e.status])).toEqual([
    ['POST', 503],
    ['POST', 503],
    ['POST', 503],
    ['POST', 503],
  ]);
  // Each wait is at least its delay; the upper bounds only tell the delays apart, with
  // room for a busy machine.
  const gaps = tries.slice(1).map((e, i) => e.at - tries[i]!.at);
  expect(gaps[0]).toBeLessThan(1500);
  expect(gaps[1]).toBeGreaterThanOrEqual(3000);
  expect(gaps[1]).toBeLessThan(6500);
  expect(gaps[2]).toBeGreaterThanOrEqual(10000);
  expect(gaps[2]).toBeLessThan(20000);
  // Nothing was half made: the next attempt goes through.
  await files.call((h, p) => h.uploadMade('later', p, 5000, 5, 'text/plain'), path);
  expect(await files.call((h) => h.outcome('later'), null)).toEqual({ kind: 'done' });
});

test('the retry count starts again whenever bytes got through', async ({ up }) => {
  const { files, proxy } = up;
  // Two failures on each of the two pieces: four retries in all, one more than a single
  // stretch without progress allows.
  proxy.answer(PATCH, 503, 2);
  proxy.pass(PATCH);
  proxy.answer(PATCH, 503, 2);
  await files.call((h, a) => h.uploadMade('flaky', a.path, a.size, 9, 'application/x-test'), {
    path: up.newPath(),
    size: 13 * MiB,
  });
  expect(await files.call((h) => h.outcome('flaky'), null)).toEqual({ kind: 'done' });
  const patches = proxy.seen(PATCH).map((e) => [e.headers['upload-offset'], e.status]);
  expect(patches).toEqual([
    [String(PIECE), 503],
    [String(PIECE), 503],
    [String(PIECE), 204],
    [String(2 * PIECE), 503],
    [String(2 * PIECE), 503],
    [String(2 * PIECE), 204],
  ]);
});

test('a piece cut off by the link, then 423 while the server still holds the upload: the upload completes', async ({
  up,
}) => {
  const { files, proxy, user } = up;
  const path = up.newPath();
  const size = 10 * MiB;
  // The first PATCH breaks after 2 MiB; the retry's HEAD finds the upload locked.
  proxy.cut(PATCH, 2 * MiB);
  proxy.answer({ method: 'HEAD', path: TUS }, 423, 1);
  await files.call((h, a) => h.uploadMade('cut', a.path, a.size, 13, 'application/x-test'), {
    path,
    size,
  });
  expect(await files.call((h) => h.outcome('cut'), null)).toEqual({ kind: 'done' });

  const all = tusRequests(proxy);
  // The browser may send the cut-off piece again by itself on a fresh connection; the
  // server, already further on than that piece's offset, answers 409, which is no
  // refusal and certainly not "done": the next attempt asks where the server is.
  const resent = all[2]?.method === 'PATCH';
  const requests = resent ? [...all.slice(0, 2), ...all.slice(3)] : all;
  if (resent) expect([all[2]!.status, all[2]!.injected]).toEqual([409, false]);
  expect(requests.map((e) => [e.method, e.status, e.injected])).toEqual([
    ['POST', 201, false],
    ['PATCH', 0, false],
    ['HEAD', 423, true],
    ['HEAD', 200, false],
    ['PATCH', 204, false],
  ]);
  // The lock is trouble that passes: the next attempt came after the usual wait.
  expect(requests[3]!.at - requests[2]!.at).toBeGreaterThanOrEqual(3000);
  // It went on from where the server was, not from the start.
  const offset = Number(requests[3]!.responseOffset);
  expect(offset).toBeGreaterThanOrEqual(PIECE);
  expect(requests[4]!.bodyBytes).toBe(size - offset);
  const stored = await files.call((h, a) => h.download(a.user, a.path), {
    user: user.userId,
    path,
  });
  expect(stored?.sha256).toBe(await files.call((h, s) => h.sha256(s, 13), size));
});

test('stop keeps the server’s upload and the record; the next start goes on from there', async ({
  up,
}) => {
  const { files, proxy } = up;
  const path = up.newPath();
  proxy.hold(PATCH, MiB);
  const upload = (key: string) =>
    files.call((h, a) => h.uploadMade(a.key, a.path, a.size, 4, 'application/x-test'), {
      key,
      path,
      size: 8 * MiB,
    });
  await upload('stopped');
  await expect.poll(() => proxy.holding).toBe(1);
  await files.call((h) => h.stop('stopped'), null);
  expect(await files.call((h) => h.outcome('stopped'), null)).toEqual({ kind: 'retry' });
  expect(await files.call((h) => h.resumeRecords().length, null)).toBe(1);

  await upload('again');
  expect(await files.call((h) => h.outcome('again'), null)).toEqual({ kind: 'done' });
  const methods = tusRequests(proxy).map((e) => e.method);
  expect(methods.slice(0, 2)).toEqual(['POST', 'PATCH']);
  expect(methods.slice(2, 3)).toEqual(['HEAD']);
  expect(methods.filter((m) => m === 'POST')).toHaveLength(1);
});

test('a record whose upload is gone from the server is dropped, and the file starts over', async ({
  up,
}) => {
  const { files, proxy } = up;
  const path = up.newPath();
  const upload = (key: string) =>
    files.call((h, a) => h.uploadMade(a.key, a.path, a.size, 6, 'application/x-test'), {
      key,
      path,
      size: 8 * MiB,
    });
  proxy.hold(PATCH, MiB);
  await upload('cut');
  await expect.poll(() => proxy.holding).toBe(1);
  await files.call((h) => h.stop('cut'), null);
  const oldRecord = (await files.call((h) => h.resumeRecords(), null))[0]!.key;

  // The server forgot the upload (it expired): HEAD answers 404.
  proxy.answer({ method: 'HEAD', path: TUS }, 404, 1);
  await upload('anew');
  expect(await files.call((h) => h.outcome('anew'), null)).toEqual({ kind: 'done' });
  const methods = tusRequests(proxy).map((e) => [e.method, e.status]);
  expect(methods.slice(2)).toEqual([
    ['HEAD', 404],
    ['POST', 201],
    ['PATCH', 204],
  ]);
  expect(await files.call((h) => h.resumeRecords(), null)).toEqual([]);
  expect(oldRecord).toMatch(/^tus::tessivo-upload:/);
});

test('discarded objects are removed in one request, and an empty list sends none', async ({
  up,
}) => {
  const { files, proxy, user } = up;
  const paths = [up.newPath('txt'), up.newPath('txt')];
  for (const [i, path] of paths.entries()) {
    await files.call((h, a) => h.uploadMade(`f${a.i}`, a.path, 100, a.i + 1, 'text/plain'), {
      path,
      i,
    });
    expect(await files.call((h, i) => h.outcome(`f${i}`), i)).toEqual({ kind: 'done' });
  }
  const objectRequests = () => proxy.seen({ path: /\/storage\/v1\/object\// });
  await files.call((h) => h.removeUploads([]), null);
  expect(objectRequests()).toEqual([]);
  await files.call((h, p) => h.removeUploads(p), paths);
  expect(objectRequests().map((e) => [e.method, e.path, e.status])).toEqual([
    ['DELETE', '/storage/v1/object/attachments', 200],
  ]);
  for (const path of paths) {
    expect(
      await files.call((h, a) => h.download(a.user, a.path), { user: user.userId, path }),
    ).toBeNull();
  }
});
