// The worker's side of background removal: the model library set up so that it reads the
// model only from the device's cache entries, the model loaded once (WebGPU first,
// WebAssembly as the fallback), and one answer per request. Runs only inside the worker.

import {
  AutoModel,
  AutoProcessor,
  env,
  RawImage,
  Tensor,
  type PreTrainedModel,
  type Processor,
} from '@huggingface/transformers';
// The runtime's WebAssembly files come from the client's own assets, never from outside.
import runtimeWasm from 'onnxruntime-web/ort-wasm-simd-threaded.asyncify.wasm?url';
import runtimeGlue from 'onnxruntime-web/ort-wasm-simd-threaded.asyncify.mjs?url';
import { logError } from '../core/log';
import { INPUT_SIZE, MODEL, MODEL_CACHE_NAME, PLACEHOLDER_ORIGIN, fileKey } from './model';
import {
  MASK_BYTES,
  matteToBytes,
  readRequest,
  requestIdOf,
  type Device,
  type WorkerAnswer,
} from './protocol';

/** What this module needs of the worker's global scope (the project's types are the page's). */
interface WorkerScope {
  readonly crossOriginIsolated: boolean;
  postMessage(message: unknown, transfer: Transferable[]): void;
  addEventListener(type: 'message', handler: (event: MessageEvent<unknown>) => void): void;
}

const scope = self as unknown as WorkerScope;

export const WORKER_TEXTS = {
  noMask: 'The model returned no mask.',
  notBytes: 'The mask did not convert to bytes.',
} as const;

export interface SegmenterOptions {
  /**
   * WebAssembly threads; the runtime's own choice when not given. More than one needs a
   * cross-origin isolated page (shared memory); without it the runtime uses one.
   */
  threads?: number;
  /** Leaves WebGPU out even where the web view offers it. */
  wasmOnly?: boolean;
}

/** The whole-file entry that a library request for `url` stands for, if any. */
function modelFileFor(url: string): string | null {
  const bare = url.split(/[?#]/, 1)[0]!;
  for (const file of MODEL.files) {
    if (bare.endsWith(`${MODEL.id}/${file.path}`)) return fileKey(MODEL, file.path);
  }
  return null;
}

function configureLibrary(options: SegmenterOptions): void {
  // Model files: never a local folder; "remote" means the placeholder origin, whose only
  // answers come from the cache below. The library's own browser cache stays off.
  env.allowLocalModels = false;
  env.allowRemoteModels = true;
  env.remoteHost = PLACEHOLDER_ORIGIN;
  env.remotePathTemplate = '{model}/';
  env.useBrowserCache = false;
  env.useFSCache = false;
  env.useWasmCache = false;
  env.useCustomCache = true;
  env.customCache = {
    async match(request: string | Request) {
      const key = modelFileFor(typeof request === 'string' ? request : request.url);
      if (key === null) return undefined;
      const cache = await caches.open(MODEL_CACHE_NAME);
      return (await cache.match(key)) ?? undefined;
    },
    // The download owns the cache; the library never writes into it.
    put: () => Promise.resolve(),
  };
  // Anything under the model's id that the cache did not answer counts as absent, and the
  // worker never downloads a model file itself.
  const networkFetch = globalThis.fetch.bind(globalThis);
  env.fetch = (input: string | URL, init?: RequestInit) =>
    String(input).includes(MODEL.id)
      ? Promise.resolve(new Response(null, { status: 404 }))
      : networkFetch(input, init);

  const wasm = env.backends.onnx.wasm;
  if (wasm) {
    wasm.wasmPaths = { wasm: runtimeWasm, mjs: runtimeGlue };
    if (options.threads !== undefined) wasm.numThreads = options.threads;
    else if (!scope.crossOriginIsolated) wasm.numThreads = 1;
  }
}

interface Loaded {
  model: PreTrainedModel;
  processor: Processor;
  device: Device;
}

async function loadOn(device: Device): Promise<Loaded> {
  const [model, processor] = await Promise.all([
    AutoModel.from_pretrained(MODEL.id, { device, dtype: 'fp16' }),
    AutoProcessor.from_pretrained(MODEL.id),
  ]);
  return { model, processor, device };
}

async function release(loaded: Loaded): Promise<void> {
  try {
    await loaded.model.dispose();
  } catch (error) {
    logError('background removal: releasing the WebGPU session', error);
  }
}

async function runOnce(loaded: Loaded, pixels: Uint8ClampedArray): Promise<Uint8Array> {
  const image = new RawImage(pixels, INPUT_SIZE, INPUT_SIZE, 4).rgb();
  const { pixel_values } = (await loaded.processor(image)) as { pixel_values: Tensor };
  const outputs = (await loaded.model({ input: pixel_values })) as Record<string, unknown>;
  const output = outputs.output;
  if (!(output instanceof Tensor)) throw new Error(WORKER_TEXTS.noMask);
  const values = output.to('float32').data;
  if (!(values instanceof Float32Array) || values.length !== MASK_BYTES) {
    throw new Error(WORKER_TEXTS.notBytes);
  }
  return matteToBytes(values);
}

function messageOf(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error);
}

export class Segmenter {
  private loading: Promise<Loaded> | null = null;

  constructor(private readonly options: SegmenterOptions = {}) {
    configureLibrary(options);
  }

  /** Loads once; a failed load is forgotten, so the next request tries again. */
  private load(): Promise<Loaded> {
    this.loading ??= (async () => {
      if (!this.options.wasmOnly && 'gpu' in navigator) {
        try {
          return await loadOn('webgpu');
        } catch (error) {
          logError('background removal: WebGPU refused the model, using WebAssembly', error);
        }
      }
      return loadOn('wasm');
    })();
    const attempt = this.loading;
    attempt.catch(() => {
      if (this.loading === attempt) this.loading = null;
    });
    return attempt;
  }

  async segment(pixels: Uint8ClampedArray): Promise<{ mask: Uint8Array; device: Device }> {
    let loaded = await this.load();
    try {
      return { mask: await runOnce(loaded, pixels), device: loaded.device };
    } catch (error) {
      if (loaded.device !== 'webgpu') throw error;
      logError('background removal: WebGPU failed a run, using WebAssembly', error);
      await release(loaded);
      const wasm = loadOn('wasm');
      this.loading = wasm;
      wasm.catch(() => {
        if (this.loading === wasm) this.loading = null;
      });
      loaded = await wasm;
      return { mask: await runOnce(loaded, pixels), device: loaded.device };
    }
  }

  /** Answers one message with exactly one "mask" or "error" (none for a message with no id). */
  async answer(
    message: unknown,
  ): Promise<{ answer: WorkerAnswer; transfer: Transferable[] } | null> {
    const request = readRequest(message);
    if (typeof request === 'string') {
      const id = requestIdOf(message);
      return id === null ? null : { answer: { type: 'error', id, message: request }, transfer: [] };
    }
    try {
      const { mask, device } = await this.segment(request.pixels);
      return { answer: { type: 'mask', id: request.id, mask, device }, transfer: [mask.buffer] };
    } catch (error) {
      logError('background removal: segment', error);
      return { answer: { type: 'error', id: request.id, message: messageOf(error) }, transfer: [] };
    }
  }
}

/** Serves requests in this worker until it is ended. */
export function serveRequests(options: SegmenterOptions = {}): void {
  const segmenter = new Segmenter(options);
  scope.addEventListener('message', (event) => {
    void segmenter.answer(event.data).then((reply) => {
      if (reply !== null) scope.postMessage(reply.answer, reply.transfer);
    });
  });
}
