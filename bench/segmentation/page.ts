// The benchmark's page: puts one model's files into the device cache the way the download
// leaves them, then times requests to a worker running the client's segmenter.

import { MODEL, MODEL_CACHE_NAME, fileKey } from '../../client/background_removal/model';
import { INPUT_BYTES, readAnswer } from '../../client/background_removal/protocol';

export interface BenchRun {
  engine: string;
  crossOriginIsolated: boolean;
  threads: number;
  /** Milliseconds of the first request: the model loaded from the cache, then one run. */
  firstMs: number;
  /** Milliseconds of each later request. */
  runsMs: number[];
  /** The mean mask value, to show the model did real work. */
  meanMask: number;
}

declare global {
  interface Window {
    runSegmentationBench(options: {
      model: string;
      threads: number;
      runs: number;
    }): Promise<BenchRun>;
  }
}

async function storeModel(folder: string): Promise<void> {
  await caches.delete(MODEL_CACHE_NAME);
  const cache = await caches.open(MODEL_CACHE_NAME);
  for (const file of MODEL.files) {
    const answer = await fetch(`models/${folder}/${file.path}`);
    if (!answer.ok) throw new Error(`${folder}/${file.path}: ${answer.status}`);
    const body = await answer.blob();
    await cache.put(
      fileKey(MODEL, file.path),
      new Response(body, { headers: { 'content-length': String(body.size) } }),
    );
  }
}

/** A 1024 × 1024 picture: a plain background with a round subject in soft light. */
function picture(): Uint8ClampedArray {
  const pixels = new Uint8ClampedArray(INPUT_BYTES);
  for (let y = 0; y < 1024; y += 1) {
    for (let x = 0; x < 1024; x += 1) {
      const i = (y * 1024 + x) * 4;
      const d = Math.hypot(x - 512, y - 560);
      const subject = d < 300;
      pixels[i] = subject ? 150 - d / 6 : 222;
      pixels[i + 1] = subject ? 60 + d / 10 : 228;
      pixels[i + 2] = subject ? 40 : 232;
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

function request(worker: Worker, id: number): Promise<number> {
  const pixels = picture();
  return new Promise((resolve, reject) => {
    const onMessage = (event: MessageEvent<unknown>) => {
      const answer = readAnswer(event.data);
      if (answer === null || answer.id !== id) return;
      worker.removeEventListener('message', onMessage);
      if (answer.type === 'error') {
        reject(new Error(answer.message));
        return;
      }
      let sum = 0;
      for (const v of answer.mask) sum += v;
      resolve(sum / answer.mask.length);
    };
    worker.addEventListener('message', onMessage);
    worker.postMessage({ type: 'segment', id, pixels }, [pixels.buffer]);
  });
}

window.runSegmentationBench = async ({ model, threads, runs }) => {
  await storeModel(model);
  const worker = new Worker(new URL('./worker.ts', import.meta.url), {
    type: 'module',
    name: `threads=${threads}`,
  });
  try {
    let t = performance.now();
    let meanMask = await request(worker, 1);
    const firstMs = performance.now() - t;
    const runsMs: number[] = [];
    for (let i = 0; i < runs; i += 1) {
      t = performance.now();
      meanMask = await request(worker, i + 2);
      runsMs.push(performance.now() - t);
    }
    return {
      engine: /Chrome\/[\d.]+/.exec(navigator.userAgent)?.[0] ?? navigator.userAgent,
      crossOriginIsolated: self.crossOriginIsolated,
      threads,
      firstMs,
      runsMs,
      meanMask,
    };
  } finally {
    worker.terminate();
  }
};
