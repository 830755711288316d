// The main thread's side of background removal: turns a picture into the model's square
// input, hands it to the one worker and gives back the mask. The worker lives while at
// least one image tool uses it; the loaded model goes with it.

import { logError } from '../core/log';
import { DECODE_FAILED, decodePicture, type DecodedPicture } from '../files/images';
import { fail, ok, type OpResult } from '../core/opResult';
import { INPUT_SIZE } from './model';
import { readAnswer, type Device, type SegmentRequest } from './protocol';

/** A subject mask: one byte per pixel, row by row, 0 = background, 255 = subject. */
export interface SubjectMask {
  readonly bytes: Uint8Array;
  readonly width: number;
  readonly height: number;
  /** Where the model ran. */
  readonly device: Device;
}

export const REMOVER_TEXTS = {
  stopped: 'The background remover stopped. Try again.',
  closed: 'The background remover was closed.',
  noCanvas: 'This browser refused a 2D canvas.',
} as const;

export interface RemoverDeps {
  /** Starts a worker that speaks the request protocol. */
  createWorker(): Worker;
  /** The picture as the model's RGBA input: stretched to the square, or a failure text. */
  prepareInput(picture: Blob): Promise<OpResult<Uint8ClampedArray>>;
}

interface Waiting {
  resolve(result: OpResult<SubjectMask>): void;
}

export class Remover {
  private worker: Worker | null = null;
  private removeListeners: (() => void) | null = null;
  private nextId = 1;
  private readonly waiting = new Map<number, Waiting>();
  private users = 0;
  /** Counts the times the last user left; a request from before then is closed. */
  private closings = 0;

  constructor(private readonly deps: RemoverDeps) {}

  /** Registers one user; the release function counts once however often it is called. */
  useRemover(): () => void {
    this.users += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.users -= 1;
      if (this.users === 0) this.close();
    };
  }

  /** The subject mask of `picture`, 1024 × 1024, or the sentence saying why there is none. */
  async segment(picture: Blob): Promise<OpResult<SubjectMask>> {
    const closings = this.closings;
    const input = await this.deps.prepareInput(picture);
    if (!input.ok) return input;
    // The last tool closed while the picture was being prepared.
    if (closings !== this.closings) return fail(REMOVER_TEXTS.closed);
    const worker = this.ensureWorker();
    if (worker === null) return fail(REMOVER_TEXTS.stopped);
    const id = this.nextId;
    this.nextId += 1;
    const pixels = input.value;
    return new Promise<OpResult<SubjectMask>>((resolve) => {
      this.waiting.set(id, { resolve });
      const request: SegmentRequest = { type: 'segment', id, pixels };
      try {
        worker.postMessage(request, [pixels.buffer]);
      } catch (error) {
        logError('background removal: sending a picture', error);
        this.waiting.delete(id);
        resolve(fail(REMOVER_TEXTS.stopped));
      }
    });
  }

  /** Whether a worker is running (for tests and diagnostics). */
  get running(): boolean {
    return this.worker !== null;
  }

  private ensureWorker(): Worker | null {
    if (this.worker !== null) return this.worker;
    let worker: Worker;
    try {
      worker = this.deps.createWorker();
    } catch (error) {
      logError('background removal: the worker failed', error);
      return null;
    }
    const onMessage = (event: MessageEvent<unknown>) => this.answered(event.data);
    const onError = (event: ErrorEvent) => {
      // Stop the browser from reporting it a second time as an uncaught error.
      event.preventDefault();
      logError('background removal: the worker failed', event.message);
      this.end(worker, REMOVER_TEXTS.stopped);
    };
    const onMessageError = () => {
      logError('background removal: the worker failed', 'an answer could not be read');
      this.end(worker, REMOVER_TEXTS.stopped);
    };
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
    worker.addEventListener('messageerror', onMessageError);
    this.removeListeners = () => {
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      worker.removeEventListener('messageerror', onMessageError);
    };
    this.worker = worker;
    return worker;
  }

  private answered(message: unknown): void {
    const answer = readAnswer(message);
    if (answer === null) {
      logError('background removal: an answer it does not know', message);
      return;
    }
    const waiting = this.waiting.get(answer.id);
    if (!waiting) return;
    this.waiting.delete(answer.id);
    if (answer.type === 'error') {
      waiting.resolve(fail(answer.message));
      return;
    }
    waiting.resolve(
      ok({ bytes: answer.mask, width: INPUT_SIZE, height: INPUT_SIZE, device: answer.device }),
    );
  }

  /** Ends `worker` (if it is still the current one) and fails every waiting request. */
  private end(worker: Worker, text: string): void {
    if (this.worker !== worker) return;
    this.removeListeners?.();
    this.removeListeners = null;
    this.worker = null;
    worker.terminate();
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    for (const w of waiting) w.resolve(fail(text));
  }

  private close(): void {
    this.closings += 1;
    if (this.worker !== null) this.end(this.worker, REMOVER_TEXTS.closed);
  }
}

/**
 * The picture decoded with its stored orientation, drawn stretched onto the square input
 * (the aspect ratio is not kept: the encoder's mask resampling undoes the stretch).
 */
export async function prepareInput(picture: Blob): Promise<OpResult<Uint8ClampedArray>> {
  let decoded: DecodedPicture;
  try {
    decoded = await decodePicture(picture);
  } catch {
    return fail(DECODE_FAILED);
  }
  try {
    const canvas = document.createElement('canvas');
    canvas.width = INPUT_SIZE;
    canvas.height = INPUT_SIZE;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (context === null) return fail(REMOVER_TEXTS.noCanvas);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(decoded.source, 0, 0, INPUT_SIZE, INPUT_SIZE);
    const pixels = context.getImageData(0, 0, INPUT_SIZE, INPUT_SIZE).data;
    // The canvas's own 4 MiB go at once rather than with the next collection.
    canvas.width = 0;
    canvas.height = 0;
    return ok(pixels);
  } finally {
    decoded.release();
  }
}

function createWorker(): Worker {
  return new Worker(new URL('./worker.ts', import.meta.url), {
    type: 'module',
    name: 'background-removal',
  });
}

let shared: Remover | null = null;

function remover(): Remover {
  shared ??= new Remover({ createWorker, prepareInput });
  return shared;
}

/** Registers a user of the background remover (an open image tool); gives the release. */
export function useRemover(): () => void {
  return remover().useRemover();
}

/** The subject mask of a picture, 1024 × 1024, or the sentence saying why there is none. */
export function segment(picture: Blob): Promise<OpResult<SubjectMask>> {
  return remover().segment(picture);
}
