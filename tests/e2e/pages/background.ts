// Test-only entry page: the background remover and the model download on
// `window.backgroundHarness`, so a test can drive them in the browser with the real worker,
// the real Cache Storage and the real backend. Bundled by testPages.ts when its test runs.

import {
  createModelDownload,
  browserDownloadDeps,
  type ModelDownload,
  type ModelStatus,
} from '../../../client/background_removal/modelDownload';
import {
  MODEL_CACHE_NAME,
  pieceRange,
  pieceKey,
  fileKey,
  type ModelManifest,
} from '../../../client/background_removal/model';
import {
  Remover,
  prepareInput,
  segment,
  useRemover,
  type SubjectMask,
} from '../../../client/background_removal/remover';
import { accessToken, modelFilePath } from '../../../client/backend/storage';
import { projectEndpoint } from '../../../client/core/config';
import type { OpResult } from '../../../client/core/opResult';
import { backendSteps, captureLogs, digest, type BackendSteps, type LogLines } from './common';

/** What a spec learns of a mask without moving a megabyte through the test driver. */
export interface MaskSummary {
  width: number;
  height: number;
  device: string;
  /** Mean mask value inside the subject's box and outside it (in mask coordinates). */
  inside: number;
  outside: number;
}

export type SegmentOutcome = { ok: true; mask: MaskSummary } | { ok: false; message: string };

/** A picture of a plain background with a solid subject, and where the subject is. */
export interface Sample {
  width: number;
  height: number;
  /** The subject's box in fractions of the picture. */
  subject: { x: number; y: number; width: number; height: number };
}

export interface BackgroundHarness extends BackendSteps {
  logs: LogLines;
  /** Every status the current download gave its listener, in order. */
  statuses: ModelStatus[];
  /** A new download of `manifest` (a fresh check), replacing the one before. */
  newDownload(manifest: ModelManifest, options?: { retryWaitMs?: number }): void;
  start(): void;
  pause(): void;
  status(): ModelStatus;
  /** Waits until the status reaches `phase` (or gives up after `ms`). */
  waitFor(phase: ModelStatus['phase'], ms?: number): Promise<ModelStatus>;
  /** The keys in the model cache (without the placeholder origin's path prefix changed). */
  cacheKeys(): Promise<string[]>;
  /** Fetches pieces `ns` of a file from storage and stores them as the download would. */
  storePieces(manifest: ModelManifest, path: string, ns: number[]): Promise<void>;
  /** SHA-256 of a whole-file entry, or null when there is none. */
  entryDigest(manifest: ModelManifest, path: string): Promise<string | null>;
  /** SHA-256 of the file as storage serves it. */
  storedDigest(manifest: ModelManifest, path: string): Promise<string>;
  clearCache(): Promise<void>;

  /** Registers a user of the client's remover; gives a handle for `release`. */
  use(): number;
  release(handle: number): void;
  /** Segments the sample picture with the client's remover (the real worker). */
  segmentSample(sample: Sample): Promise<SegmentOutcome>;
  /** Starts segmenting the sample, to be awaited later with `settle`. */
  startSegment(sample: Sample): number;
  settle(request: number): Promise<SegmentOutcome>;
  /**
   * A remover of its own whose first worker throws on the first message it gets; later
   * workers are real. Gives the number of workers it made after each of `runs` requests.
   */
  crashThenRecover(
    sample: Sample,
    runs: number,
  ): Promise<{ outcome: SegmentOutcome; workers: number }[]>;
}

declare global {
  interface Window {
    backgroundHarness: BackgroundHarness;
  }
}

const logs = captureLogs();
let download: ModelDownload | null = null;
const statuses: ModelStatus[] = [];

function current(): ModelDownload {
  if (download === null) throw new Error('no download: call newDownload first');
  return download;
}

async function samplePicture(sample: Sample): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = sample.width;
  canvas.height = sample.height;
  const context = canvas.getContext('2d')!;
  context.fillStyle = '#e8ecef';
  context.fillRect(0, 0, sample.width, sample.height);
  const s = sample.subject;
  context.fillStyle = '#8a1c2b';
  context.fillRect(
    s.x * sample.width,
    s.y * sample.height,
    s.width * sample.width,
    s.height * sample.height,
  );
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('no PNG'))), 'image/png'),
  );
}

/** The mean mask value inside the subject's box (shrunk by a margin) and outside it (grown). */
function summarise(result: SubjectMask, sample: Sample): MaskSummary {
  const { bytes: mask, width, height } = result;
  const s = sample.subject;
  const margin = 0.03;
  let inSum = 0;
  let inCount = 0;
  let outSum = 0;
  let outCount = 0;
  for (let y = 0; y < height; y += 1) {
    const fy = (y + 0.5) / height;
    for (let x = 0; x < width; x += 1) {
      const fx = (x + 0.5) / width;
      const v = mask[y * width + x]!;
      const inside =
        fx > s.x + margin &&
        fx < s.x + s.width - margin &&
        fy > s.y + margin &&
        fy < s.y + s.height - margin;
      const outside =
        fx < s.x - margin ||
        fx > s.x + s.width + margin ||
        fy < s.y - margin ||
        fy > s.y + s.height + margin;
      if (inside) {
        inSum += v;
        inCount += 1;
      } else if (outside) {
        outSum += v;
        outCount += 1;
      }
    }
  }
  return {
    width,
    height,
    device: result.device,
    inside: inSum / Math.max(1, inCount),
    outside: outSum / Math.max(1, outCount),
  };
}

function outcome(result: OpResult<SubjectMask>, sample: Sample): SegmentOutcome {
  return result.ok ? { ok: true, mask: summarise(result.value, sample) } : result;
}

const handles = new Map<number, () => void>();
let nextHandle = 1;
const pending = new Map<number, Promise<SegmentOutcome>>();
let nextRequest = 1;

async function fetchRange(manifest: ModelManifest, path: string, range?: string): Promise<Blob> {
  const endpoint = projectEndpoint(modelFilePath(manifest.id, path));
  const headers: Record<string, string> = {
    apikey: endpoint.key,
    Authorization: `Bearer ${(await accessToken()) ?? endpoint.key}`,
  };
  if (range) headers.Range = range;
  const answer = await fetch(endpoint.url, { headers, cache: 'no-store' });
  if (!answer.ok) throw new Error(`storage answered ${answer.status}`);
  return answer.blob();
}

window.backgroundHarness = {
  ...backendSteps,
  logs,
  statuses,
  newDownload(manifest, options = {}) {
    statuses.length = 0;
    const deps = browserDownloadDeps(manifest);
    download = createModelDownload({
      ...deps,
      retryWaitMs: options.retryWaitMs ?? deps.retryWaitMs,
    });
    download.watchModel((status) => statuses.push(status));
  },
  start: () => current().startModelDownload(),
  pause: () => current().pauseModelDownload(),
  status: () => current().status,
  async waitFor(phase, ms = 60000) {
    const until = Date.now() + ms;
    while (current().status.phase !== phase) {
      if (Date.now() > until) {
        throw new Error(`still ${JSON.stringify(current().status)} after ${ms} ms, not ${phase}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return current().status;
  },
  async cacheKeys() {
    const cache = await caches.open(MODEL_CACHE_NAME);
    return (await cache.keys()).map((request) => request.url).sort();
  },
  async storePieces(manifest, path, ns) {
    const file = manifest.files.find((f) => f.path === path);
    if (!file) throw new Error(`no file ${path}`);
    const cache = await caches.open(MODEL_CACHE_NAME);
    for (const n of ns) {
      const { start, end } = pieceRange(n, file.bytes);
      const piece = await fetchRange(manifest, path, `bytes=${start}-${end}`);
      await cache.put(pieceKey(manifest, path, n), new Response(piece));
    }
  },
  async entryDigest(manifest, path) {
    const cache = await caches.open(MODEL_CACHE_NAME);
    const entry = await cache.match(fileKey(manifest, path));
    return entry ? digest(await entry.blob()) : null;
  },
  async storedDigest(manifest, path) {
    return (await digest(await fetchRange(manifest, path)))!;
  },
  async clearCache() {
    await caches.delete(MODEL_CACHE_NAME);
  },

  use() {
    const handle = nextHandle;
    nextHandle += 1;
    handles.set(handle, useRemover());
    return handle;
  },
  release(handle) {
    handles.get(handle)?.();
  },
  async segmentSample(sample) {
    return outcome(await segment(await samplePicture(sample)), sample);
  },
  startSegment(sample) {
    const id = nextRequest;
    nextRequest += 1;
    pending.set(
      id,
      samplePicture(sample).then(async (picture) => outcome(await segment(picture), sample)),
    );
    return id;
  },
  settle(request) {
    const result = pending.get(request);
    if (!result) throw new Error(`no request ${request}`);
    return result;
  },
  async crashThenRecover(sample, runs) {
    let workers = 0;
    const crashing = `self.onmessage = () => { throw new Error('the worker fell over'); };`;
    const remover = new Remover({
      prepareInput,
      createWorker() {
        workers += 1;
        if (workers === 1) {
          return new Worker(URL.createObjectURL(new Blob([crashing], { type: 'text/javascript' })));
        }
        return new Worker(
          new URL('../../../client/background_removal/worker.ts', import.meta.url),
          {
            type: 'module',
          },
        );
      },
    });
    const release = remover.useRemover();
    const results: { outcome: SegmentOutcome; workers: number }[] = [];
    try {
      for (let i = 0; i < runs; i += 1) {
        const result = await remover.segment(await samplePicture(sample));
        results.push({ outcome: outcome(result, sample), workers });
      }
    } finally {
      release();
    }
    return results;
  },
};
