// Background removal in Chromium against the real backend: the model download piece by
// piece into Cache Storage (through a proxy that writes down every request and, where a
// case needs it, answers in the backend's place), and the remover with the real worker
// running the development model that stage 40 stored. Pages run under the desktop host's
// content security policy, as the worker and its WebAssembly do in the host.

import { backendUrl, onHost } from './env';
import { test as base, expect } from './fixtures';
import {
  openBackgroundPage,
  signUpUser,
  skipWithoutFileStorage,
  type HarnessPage,
} from './filesHarness';
import type { BackgroundHarness, Sample } from './pages/background';
import { FaultProxy } from './support/faultProxy';
import { MODEL_PATH, PIECE, devModel, storeRandomModel } from './support/models';
import type { ModelManifest } from '../../client/background_removal/model';
import { DOWNLOAD_TEXTS } from '../../client/background_removal/modelDownload';
import { REMOVER_TEXTS } from '../../client/background_removal/remover';

type Page = HarnessPage<BackgroundHarness>;

interface Remover {
  page: Page;
  proxy: FaultProxy;
}

const test = base.extend<{ bg: Remover }>({
  bg: async ({ appBrowser, mailbox }, use, testInfo) => {
    await skipWithoutFileStorage(testInfo);
    const proxy = await FaultProxy.start(backendUrl);
    const page = await openBackgroundPage(appBrowser, proxy.url);
    await signUpUser(page, mailbox, 'Cutter');
    proxy.log.length = 0;
    await use({ page, proxy });
    await page.context.close();
    await proxy.stop();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

let downloadModel: ModelManifest;
test.beforeAll(() => {
  downloadModel = storeRandomModel();
});

const modelRequests = (proxy: FaultProxy, manifest: ModelManifest, path = MODEL_PATH) =>
  proxy.seen({ method: 'GET', path: new RegExp(`/ml-models/${manifest.id}/${path}$`) });
const ranges = (proxy: FaultProxy, manifest: ModelManifest) =>
  modelRequests(proxy, manifest).map((e) => e.headers.range);
const range = (n: number, bytes: number) =>
  `bytes=${n * PIECE}-${Math.min((n + 1) * PIECE, bytes) - 1}`;
const small = (m: ModelManifest) => m.files[0]!.bytes + m.files[1]!.bytes;
const modelBytes = (m: ModelManifest) => m.files[2]!.bytes;
const keysOf = (m: ModelManifest) => (path: string, piece?: number) =>
  `https://models.tessivo.invalid/${m.id}/${path}${piece === undefined ? '' : `?piece=${piece}`}`;

test.describe('model download', () => {
  test('counts only the pieces stored without a gap, fetches the gap and the rest, and joins the file', async ({
    bg,
  }) => {
    const { page, proxy } = bg;
    const m = downloadModel;
    const key = keysOf(m);
    await page.call((h, a) => h.storePieces(a.m, a.path, [0, 1, 3]), { m, path: MODEL_PATH });
    proxy.log.length = 0;

    await page.call((h, m) => h.newDownload(m), m);
    const checked = await page.call((h) => h.waitFor('missing'), null);
    expect(checked).toEqual({
      phase: 'missing',
      loaded: 2 * PIECE,
      total: small(m) + modelBytes(m),
      error: null,
    });

    await page.call((h) => h.start(), null);
    expect(await page.call((h) => h.waitFor('ready'), null)).toEqual({
      phase: 'ready',
      loaded: small(m) + modelBytes(m),
      total: small(m) + modelBytes(m),
      error: null,
    });
    // Piece 3 was stored after a gap, so it does not count and comes again.
    expect(ranges(proxy, m)).toEqual([
      range(2, modelBytes(m)),
      range(3, modelBytes(m)),
      range(4, modelBytes(m)),
    ]);
    expect(await page.call((h) => h.cacheKeys(), null)).toEqual(
      [key('config.json'), key(MODEL_PATH), key('preprocessor_config.json')].sort(),
    );
    for (const path of ['config.json', MODEL_PATH]) {
      const stored = await page.call((h, a) => h.storedDigest(a.m, a.path), { m, path });
      expect(await page.call((h, a) => h.entryDigest(a.m, a.path), { m, path })).toBe(stored);
    }
    // The phases the listener saw, each change once.
    const phases = (await page.call((h) => h.statuses, null)).map((s) => s.phase);
    expect(phases.filter((p, i) => p !== phases[i - 1])).toEqual([
      'checking',
      'missing',
      'downloading',
      'ready',
    ]);
  });

  test('a piece of the wrong length fails the download and keeps the pieces before it', async ({
    bg,
  }) => {
    const { page, proxy } = bg;
    const m = downloadModel;
    const key = keysOf(m);
    const model = { method: 'GET', path: new RegExp(`/${MODEL_PATH}$`) };
    proxy.pass(model, 2);
    proxy.answer(model, 206, 1, 'short');

    await page.call((h, m) => h.newDownload(m), m);
    await page.call((h) => h.waitFor('missing'), null);
    await page.call((h) => h.start(), null);
    await expect.poll(() => page.call((h) => h.status().error, null)).toBe(DOWNLOAD_TEXTS.failed);
    expect(await page.call((h) => h.status(), null)).toMatchObject({
      phase: 'missing',
      loaded: small(m) + 2 * PIECE,
    });
    expect(await page.call((h) => h.cacheKeys(), null)).toEqual(
      [
        key('config.json'),
        key('preprocessor_config.json'),
        key(MODEL_PATH, 0),
        key(MODEL_PATH, 1),
      ].sort(),
    );
    const logs = await page.call((h) => h.logs, null);
    expect(logs.map((l) => l.context)).toContain('modelDownload.download');
    expect(logs.find((l) => l.context === 'modelDownload.download')?.error).toContain(
      'piece 2 is 5 bytes, expected 4194304',
    );
  });

  test('offline it waits; a pause while waiting keeps the bytes; back online it goes on at once', async ({
    bg,
  }) => {
    const { page, proxy } = bg;
    const m = downloadModel;
    const model = { method: 'GET', path: new RegExp(`/${MODEL_PATH}$`) };
    // Two pieces get through; the link then breaks before the third.
    proxy.pass(model, 2);
    proxy.answer(model, 503, 1);
    await page.call((h, m) => h.newDownload(m), m);
    await page.call((h) => h.start(), null);
    await expect.poll(() => page.call((h) => h.status().error, null)).toBe(DOWNLOAD_TEXTS.failed);

    await page.context.setOffline(true);
    await page.call((h) => h.start(), null);
    expect(await page.call((h) => h.waitFor('waiting'), null)).toEqual({
      phase: 'waiting',
      loaded: small(m) + 2 * PIECE,
      total: small(m) + modelBytes(m),
      error: null,
    });
    await page.call((h) => h.pause(), null);
    expect(await page.call((h) => h.status(), null)).toEqual({
      phase: 'missing',
      loaded: small(m) + 2 * PIECE,
      total: small(m) + modelBytes(m),
      error: null,
    });

    await page.call((h) => h.start(), null);
    await page.call((h) => h.waitFor('waiting'), null);
    proxy.log.length = 0;
    await page.context.setOffline(false);
    // The retry timer is 30 s; the online event must start it well before.
    await page.call((h) => h.waitFor('ready', 15000), null);
    expect(ranges(proxy, m)).toEqual([
      range(2, modelBytes(m)),
      range(3, modelBytes(m)),
      range(4, modelBytes(m)),
    ]);
  });

  test('a reload halfway goes on from the stored pieces', async ({ bg }) => {
    const { page, proxy } = bg;
    const m = downloadModel;
    const model = { method: 'GET', path: new RegExp(`/${MODEL_PATH}$`) };
    proxy.pass(model, 3);
    proxy.answer(model, 503, 1);
    await page.call((h, m) => h.newDownload(m), m);
    await page.call((h) => h.start(), null);
    await expect.poll(() => page.call((h) => h.status().error, null)).toBe(DOWNLOAD_TEXTS.failed);

    await page.reload();
    proxy.log.length = 0;
    await page.call((h, m) => h.newDownload(m), m);
    expect(await page.call((h) => h.waitFor('missing'), null)).toMatchObject({
      loaded: small(m) + 3 * PIECE,
    });
    await page.call((h) => h.start(), null);
    await page.call((h) => h.waitFor('ready'), null);
    expect(ranges(proxy, m)).toEqual([range(3, modelBytes(m)), range(4, modelBytes(m))]);
    // The small files were whole before the reload and are not fetched again.
    expect(modelRequests(proxy, m, 'config.json')).toEqual([]);
  });

  test('storage refusing the model is final and says so', async ({ bg }) => {
    const { page, proxy } = bg;
    const absent: ModelManifest = {
      id: `e2e-download/${crypto.randomUUID()}`,
      files: downloadModel.files,
    };
    await page.call((h, m) => h.newDownload(m), absent);
    await page.call((h) => h.start(), null);
    await expect.poll(() => page.call((h) => h.status().error, null)).toBe(DOWNLOAD_TEXTS.refused);
    expect(await page.call((h) => h.status().phase, null)).toBe('missing');
    // One request, no retry.
    expect(proxy.seen({ method: 'GET', path: /ml-models/ }).map((e) => e.status)).toEqual([404]);
  });
});

const WIDE: Sample = {
  width: 900,
  height: 300,
  subject: { x: 0.4, y: 0.25, width: 0.2, height: 0.5 },
};

async function withModel(page: Page): Promise<void> {
  await page.call((h, m) => h.newDownload(m), devModel());
  await page.call((h) => h.start(), null);
  await page.call((h) => h.waitFor('ready'), null);
}

test.describe('remover', () => {
  test('the development model cuts the subject of a wide picture out of its plain background', async ({
    bg,
  }) => {
    const { page } = bg;
    await withModel(page);
    await page.call((h) => h.use(), null);
    const result = await page.call((h, s) => h.segmentSample(s), WIDE);
    expect(result).toMatchObject({ ok: true, mask: { width: 1024, height: 1024, device: 'wasm' } });
    if (!result.ok) return;
    // The mask covers the picture stretched to the square: the subject's box stays where
    // it was in fractions of the picture.
    expect(result.mask.inside).toBeGreaterThan(240);
    expect(result.mask.outside).toBeLessThan(10);
    expect(await page.call((h) => h.logs, null)).toEqual([]);
  });

  test('the last user leaving fails the waiting request, and the next one starts afresh', async ({
    bg,
  }) => {
    const { page } = bg;
    await withModel(page);
    const first = await page.call((h) => h.use(), null);
    const request = await page.call((h, s) => h.startSegment(s), WIDE);
    await page.call((h, u) => h.release(u), first);
    expect(await page.call((h, r) => h.settle(r), request)).toEqual({
      ok: false,
      message: REMOVER_TEXTS.closed,
    });

    await page.call((h) => h.use(), null);
    expect(await page.call((h, s) => h.segmentSample(s), WIDE)).toMatchObject({ ok: true });
  });

  test('a worker that crashes fails its request; the next request gets a new worker', async ({
    bg,
  }) => {
    const { page } = bg;
    await withModel(page);
    const runs = await page.call((h, s) => h.crashThenRecover(s, 2), WIDE);
    expect(runs.map((r) => ({ ok: r.outcome.ok, workers: r.workers }))).toEqual([
      { ok: false, workers: 1 },
      { ok: true, workers: 2 },
    ]);
    expect(runs[0]!.outcome).toEqual({ ok: false, message: REMOVER_TEXTS.stopped });
    const logs = await page.call((h) => h.logs, null);
    expect(logs.map((l) => l.context)).toEqual(['background removal: the worker failed']);
    expect(logs[0]!.error).toContain('the worker fell over');
  });

  test("without the model on the device the request fails with the loader's words", async ({
    bg,
  }) => {
    const { page } = bg;
    await page.call((h) => h.use(), null);
    const result = await page.call((h, s) => h.segmentSample(s), WIDE);
    expect(result.ok).toBe(false);
    // The worker never fetched a model file itself.
    expect(bg.proxy.seen({ path: /ml-models/ })).toEqual([]);
  });
});
