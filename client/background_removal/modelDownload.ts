// The model download: the background-removal model's files come from the backend's
// storage in pieces of 4 MiB, each stored in Cache Storage as soon as it arrives, so a
// broken satellite link costs at most the piece in flight and a restart carries on from
// the first missing piece. A file is joined into one entry once all its pieces are there.
//
// There is one download and one `ModelStatus` for the whole client: the image tool only
// shows it, and closing the tool does not stop it. Nothing here throws to a caller.

import { accessToken, MODEL_PERMANENT_STATUSES, modelFilePath } from '../backend/storage';
import { projectEndpoint, type Endpoint } from '../core/config';
import { isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { REQUEST_TIMEOUT_MS } from '../core/requestTimeout';
import {
  MODEL,
  MODEL_CACHE_NAME,
  RETRY_WAIT_MS,
  fileKey,
  leadingBytes,
  pieceCount,
  pieceKey,
  pieceRange,
  totalBytes,
  type ModelFile,
  type ModelManifest,
} from './model';

export type ModelPhase = 'checking' | 'ready' | 'missing' | 'downloading' | 'waiting';

export interface ModelStatus {
  readonly phase: ModelPhase;
  /** Bytes of the model on the device; during a download, with the piece in flight. */
  readonly loaded: number;
  readonly total: number;
  /** The sentence of the last failed download, shown before the status. */
  readonly error: string | null;
}

export type ModelListener = (status: ModelStatus) => void;

export const DOWNLOAD_TEXTS = {
  failed: 'Could not download the model. Try again.',
  quota: 'This device could not store the model. Free some disk space and try again.',
  refused:
    'The server did not hand out the background model. Sign in again, or ask whoever runs the server to install it.',
} as const;

export interface ModelDownloadDeps {
  manifest: ModelManifest;
  openCache(): Promise<Cache>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  /** The signed-in user's access token, or null. */
  accessToken(): Promise<string | null>;
  /** A backend address with the key to send along (`projectEndpoint`). */
  endpoint(path: string): Endpoint;
  /** Calls `handler` when the device reports it is online; gives the removal. */
  onOnline(handler: () => void): () => void;
  /** How long to wait after a lost connection. */
  retryWaitMs: number;
  /** How long a piece may go without a byte before its request counts as lost. */
  stallMs: number;
}

export interface ModelDownload {
  watchModel(listener: ModelListener): () => void;
  startModelDownload(): void;
  pauseModelDownload(): void;
  /** The status now (what a new listener gets first). */
  readonly status: ModelStatus;
}

/** Storage said no: a missing model, a missing or refused sign-in. Trying again cannot help. */
class RefusedError extends Error {
  override readonly name = 'RefusedError';
}

/** No byte arrived for too long: the link is as good as gone. */
class StalledError extends Error {
  override readonly name = 'TimeoutError';
  constructor() {
    super('the model download stalled');
  }
}

function isQuotaError(failure: unknown): boolean {
  return failure instanceof DOMException && failure.name === 'QuotaExceededError';
}

/** The URLs of every entry in the cache, to count stored pieces without one lookup each. */
async function storedKeys(cache: Cache): Promise<Set<string>> {
  const requests = await cache.keys();
  return new Set(requests.map((request) => request.url));
}

/** The pieces of `file` stored without a gap from piece 0. */
function leadingPieces(manifest: ModelManifest, file: ModelFile, keys: Set<string>): number {
  const count = pieceCount(file.bytes);
  let k = 0;
  while (k < count && keys.has(pieceKey(manifest, file.path, k))) k += 1;
  return k;
}

/** The model's bytes on the device: whole files, and the leading pieces of the others. */
export async function bytesOnDevice(manifest: ModelManifest, cache: Cache): Promise<number> {
  const keys = await storedKeys(cache);
  let sum = 0;
  for (const file of manifest.files) {
    sum += keys.has(fileKey(manifest, file.path))
      ? file.bytes
      : leadingBytes(leadingPieces(manifest, file, keys), file.bytes);
  }
  return sum;
}

export function createModelDownload(deps: ModelDownloadDeps): ModelDownload {
  const { manifest } = deps;
  const total = totalBytes(manifest);
  const listeners = new Set<ModelListener>();
  let status: ModelStatus = { phase: 'checking', loaded: 0, total, error: null };
  let check: Promise<void> | null = null;
  let running: AbortController | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let removeOnline: (() => void) | null = null;

  function set(change: Partial<ModelStatus>): void {
    const next = { ...status, ...change };
    if (
      next.phase === status.phase &&
      next.loaded === status.loaded &&
      next.error === status.error
    ) {
      return;
    }
    status = next;
    for (const listener of [...listeners]) listener(status);
  }

  function ensureChecked(): Promise<void> {
    check ??= (async () => {
      try {
        const loaded = await bytesOnDevice(manifest, await deps.openCache());
        // A download started before the check ended has taken the status over.
        if (status.phase === 'checking') {
          set({ phase: loaded === total ? 'ready' : 'missing', loaded });
        }
      } catch (error) {
        logError('modelDownload.check', error);
        if (status.phase === 'checking') set({ phase: 'missing', loaded: 0 });
      }
    })();
    return check;
  }

  function clearRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    removeOnline?.();
    removeOnline = null;
  }

  function scheduleRetry(): void {
    clearRetry();
    retryTimer = setTimeout(retry, deps.retryWaitMs);
    removeOnline = deps.onOnline(retry);
  }

  function retry(): void {
    clearRetry();
    start();
  }

  async function fetchPiece(
    file: ModelFile,
    n: number,
    signal: AbortSignal,
    onBytes: (received: number) => void,
  ): Promise<Blob> {
    const token = await deps.accessToken();
    if (token === null) throw new RefusedError('no signed-in user');
    const { start, end } = pieceRange(n, file.bytes);
    const endpoint = deps.endpoint(modelFilePath(manifest.id, file.path));
    // One controller per request: a pause aborts it, and so does a link that stalls.
    const request = new AbortController();
    const abort = () => request.abort();
    signal.addEventListener('abort', abort);
    let stalled = false;
    let stallTimer: ReturnType<typeof setTimeout> | null = null;
    const armStall = () => {
      if (stallTimer !== null) clearTimeout(stallTimer);
      stallTimer = setTimeout(() => {
        stalled = true;
        request.abort();
      }, deps.stallMs);
    };
    try {
      armStall();
      const answer = await deps.fetch(endpoint.url, {
        headers: {
          Authorization: `Bearer ${token}`,
          apikey: endpoint.key,
          Range: `bytes=${start}-${end}`,
        },
        cache: 'no-store',
        signal: request.signal,
      });
      if (MODEL_PERMANENT_STATUSES.has(answer.status)) {
        throw new RefusedError(`storage answered ${answer.status}`);
      }
      if (answer.status < 200 || answer.status > 299 || answer.body === null) {
        throw new Error(`storage answered ${answer.status}`);
      }
      const expected = end - start + 1;
      const reader = answer.body.getReader();
      const chunks: Uint8Array[] = [];
      let count = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        armStall();
        chunks.push(value);
        count += value.byteLength;
        // A server that sends more than the piece is wrong already; stop reading it.
        if (count > expected) break;
        onBytes(count);
      }
      if (count !== expected) {
        await reader.cancel().catch(() => undefined);
        throw new Error(`piece ${n} is ${count} bytes, expected ${expected}`);
      }
      return new Blob(chunks as BlobPart[]);
    } catch (error) {
      if (stalled) throw new StalledError();
      throw error;
    } finally {
      if (stallTimer !== null) clearTimeout(stallTimer);
      signal.removeEventListener('abort', abort);
    }
  }

  async function join(cache: Cache, file: ModelFile): Promise<void> {
    const count = pieceCount(file.bytes);
    const parts: Blob[] = [];
    for (let n = 0; n < count; n += 1) {
      const piece = await cache.match(pieceKey(manifest, file.path, n));
      if (!piece) throw new Error(`piece ${n} of ${file.path} is gone`);
      parts.push(await piece.blob());
    }
    const whole = new Blob(parts, { type: 'application/octet-stream' });
    await cache.put(
      fileKey(manifest, file.path),
      new Response(whole, {
        headers: {
          'content-type': 'application/octet-stream',
          'content-length': String(file.bytes),
        },
      }),
    );
    // Every piece key, also one stored after a gap: the whole file replaces them all.
    for (let n = 0; n < count; n += 1) await cache.delete(pieceKey(manifest, file.path, n));
  }

  async function download(signal: AbortSignal): Promise<void> {
    const cache = await deps.openCache();
    let done = 0;
    for (const file of manifest.files) {
      const keys = await storedKeys(cache);
      if (!keys.has(fileKey(manifest, file.path))) {
        const count = pieceCount(file.bytes);
        for (let n = leadingPieces(manifest, file, keys); n < count; n += 1) {
          const before = done + leadingBytes(n, file.bytes);
          set({ loaded: before });
          const piece = await fetchPiece(file, n, signal, (received) => {
            if (!signal.aborted) set({ loaded: before + received });
          });
          if (signal.aborted) throw new DOMException('paused', 'AbortError');
          await cache.put(pieceKey(manifest, file.path, n), new Response(piece));
        }
        await join(cache, file);
      }
      done += file.bytes;
    }
  }

  async function loadedNow(): Promise<number> {
    try {
      return await bytesOnDevice(manifest, await deps.openCache());
    } catch (error) {
      logError('modelDownload.loadedNow', error);
      return 0;
    }
  }

  async function failed(error: unknown, paused: boolean): Promise<void> {
    const loaded = await loadedNow();
    if (paused) {
      set({ phase: 'missing', loaded, error: null });
    } else if (isUnreachable(error)) {
      set({ phase: 'waiting', loaded });
      scheduleRetry();
    } else {
      logError('modelDownload.download', error);
      const text = isQuotaError(error)
        ? DOWNLOAD_TEXTS.quota
        : error instanceof RefusedError
          ? DOWNLOAD_TEXTS.refused
          : DOWNLOAD_TEXTS.failed;
      set({ phase: 'missing', loaded, error: text });
    }
  }

  function start(): void {
    if (running !== null || status.phase === 'ready') return;
    clearRetry();
    const controller = new AbortController();
    running = controller;
    void (async () => {
      try {
        await ensureChecked();
        if (controller.signal.aborted || status.phase === 'ready') return;
        set({ phase: 'downloading', error: null });
        await download(controller.signal);
        set({ phase: 'ready', loaded: total, error: null });
      } catch (error) {
        await failed(error, controller.signal.aborted);
      } finally {
        if (running === controller) running = null;
      }
    })();
  }

  function pause(): void {
    clearRetry();
    if (running !== null) {
      running.abort();
      // The check may still be running; the download then never starts.
      if (status.phase !== 'downloading') running = null;
      return;
    }
    if (status.phase === 'waiting') set({ phase: 'missing', error: null });
  }

  return {
    watchModel(listener) {
      listeners.add(listener);
      listener(status);
      void ensureChecked();
      return () => {
        listeners.delete(listener);
      };
    },
    startModelDownload: start,
    pauseModelDownload: pause,
    get status() {
      return status;
    },
  };
}

/** The deps of the client's own download: the real cache, network, session and events. */
export function browserDownloadDeps(manifest: ModelManifest = MODEL): ModelDownloadDeps {
  return {
    manifest,
    openCache: () => caches.open(MODEL_CACHE_NAME),
    fetch: (url, init) => fetch(url, init),
    accessToken,
    endpoint: (path) => projectEndpoint(path),
    onOnline(handler) {
      window.addEventListener('online', handler);
      return () => window.removeEventListener('online', handler);
    },
    retryWaitMs: RETRY_WAIT_MS,
    stallMs: REQUEST_TIMEOUT_MS,
  };
}

let shared: ModelDownload | null = null;

function client(): ModelDownload {
  shared ??= createModelDownload(browserDownloadDeps());
  return shared;
}

/**
 * Adds a listener of the model's status, calls it at once with the current one, and
 * starts the presence check on the first call of a client run. Gives the removal.
 */
export function watchModel(listener: ModelListener): () => void {
  return client().watchModel(listener);
}

/** Starts or continues the download; also leaves "waiting" early. */
export function startModelDownload(): void {
  client().startModelDownload();
}

/** Stops the download in flight, or leaves "waiting". */
export function pauseModelDownload(): void {
  client().pauseModelDownload();
}
