// The messages between the main thread and the background-removal worker. Pixel and mask
// buffers are moved with the message (transferred), never copied: a 4 MiB picture and a
// 1 MiB mask per request.

import { INPUT_SIZE } from './model';

/** RGBA bytes of the stretched square input. */
export const INPUT_BYTES = INPUT_SIZE * INPUT_SIZE * 4;
/** One byte per pixel of the square mask. */
export const MASK_BYTES = INPUT_SIZE * INPUT_SIZE;

export type Device = 'webgpu' | 'wasm';

export interface SegmentRequest {
  type: 'segment';
  /** A whole number from 1 up, per client; the answer carries it back. */
  id: number;
  pixels: Uint8ClampedArray;
}

export type WorkerAnswer =
  | { type: 'mask'; id: number; mask: Uint8Array; device: Device }
  | { type: 'error'; id: number; message: string };

function isRequestId(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 1;
}

function fields(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : null;
}

/** The id of a message that looks like a request, even a broken one, so it can be answered. */
export function requestIdOf(message: unknown): number | null {
  const id = fields(message)?.id;
  return isRequestId(id) ? id : null;
}

/** A well-formed request, or the sentence that says what is wrong with it. */
export function readRequest(message: unknown): SegmentRequest | string {
  const m = fields(message);
  if (m === null || m.type !== 'segment')
    return 'The background remover got a message it does not know.';
  if (!isRequestId(m.id)) return 'The background remover got a request without an id.';
  const pixels = m.pixels;
  if (!(pixels instanceof Uint8ClampedArray) || pixels.length !== INPUT_BYTES) {
    return `The picture must be ${INPUT_SIZE} × ${INPUT_SIZE} RGBA bytes.`;
  }
  return { type: 'segment', id: m.id, pixels };
}

/** A well-formed answer from the worker, or null for anything else. */
export function readAnswer(message: unknown): WorkerAnswer | null {
  const m = fields(message);
  if (m === null || !isRequestId(m.id)) return null;
  if (m.type === 'mask') {
    if (!(m.mask instanceof Uint8Array) || m.mask.length !== MASK_BYTES) return null;
    if (m.device !== 'webgpu' && m.device !== 'wasm') return null;
    return { type: 'mask', id: m.id, mask: m.mask, device: m.device };
  }
  if (m.type === 'error' && typeof m.message === 'string') {
    return { type: 'error', id: m.id, message: m.message };
  }
  return null;
}

/** The float matte (0 … 1) as bytes 0 … 255, rounded; anything out of range is clamped. */
export function matteToBytes(values: ArrayLike<number>): Uint8Array {
  const bytes = new Uint8Array(values.length);
  for (let i = 0; i < values.length; i += 1) {
    const v = Math.round(values[i]! * 255);
    bytes[i] = v > 255 ? 255 : v > 0 ? v : 0;
  }
  return bytes;
}
