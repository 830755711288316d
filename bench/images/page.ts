// Runs inside Chromium (loaded by run.mjs): the cut-out's mask operations against the
// plain per-pixel versions of reference.ts on the same inputs in the same run, and
// preparePicture on a generated photo.

import {
  applyMask,
  outputMask,
  resampleMask,
  shrinkEdges,
  softenEdges,
  type Mask,
} from '../../client/files/images/mask';
import { preparePicture } from '../../client/files/images/prepare';
import type { NormalisedBox } from '../../client/files/images/geometry';
import { applyReference, resampleReference, shrinkReference, softenReference } from './reference';

export interface CutoutOptions {
  width: number;
  height: number;
  maskSide: number;
  shrink: number;
  softness: number;
  rounds: number;
  referenceRounds: number;
}

export interface CutoutResult {
  engine: string;
  /** Median milliseconds of each step and of the whole cut-out, ours step by step. */
  ours: Record<string, number>;
  /** Ours as the encoder runs it: the matte in one go, then applied. */
  chained: Record<string, number>;
  reference: Record<string, number>;
  /** Median milliseconds of one plain pass over as many bytes (each byte's min with the next). */
  plainPass: number;
  /** Whether both gave the same alpha bytes. */
  identical: boolean;
}

export interface PrepareOptions {
  width: number;
  height: number;
  rounds: number;
}

export interface PrepareResult {
  pickedBytes: number;
  /** Median milliseconds of preparePicture, decoding included. */
  ms: number[];
  previewBytes: number | null;
  shrunkBytes: number | null;
}

declare global {
  interface Window {
    runCutoutBench(options: CutoutOptions): CutoutResult;
    runPrepareBench(options: PrepareOptions): Promise<PrepareResult>;
  }
}

/** A small deterministic generator, so every run sees the same pictures. */
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A model's matte: a subject (an ellipse and a head) that is 255 inside, 0 outside, with
 * a few pixels of uncertain values along the outline and a little noise, as a
 * segmentation model gives it.
 */
function modelMask(side: number): Mask {
  const next = random(7);
  const bytes = new Uint8Array(side * side);
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const u = x / side - 0.5;
      const v = y / side - 0.62;
      const body = Math.hypot(u / 0.3, v / 0.38);
      const head = Math.hypot(u / 0.12, (y / side - 0.2) / 0.14);
      const d = Math.min(body, head);
      const edge = (1 - d) * side * 0.2;
      const value = Math.max(0, Math.min(255, 128 + edge * 40 + (next() - 0.5) * 30));
      bytes[y * side + x] = Math.round(value);
    }
  }
  return { bytes, width: side, height: side };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

type Steps = {
  resample(m: Mask, box: NormalisedBox, w: number, h: number): Mask;
  shrink(m: Mask, r: number): Mask;
  soften(m: Mask, r: number): Mask;
  apply(pixels: Uint8ClampedArray, m: Mask): void;
};

const OURS: Steps = {
  resample: resampleMask,
  shrink: shrinkEdges,
  soften: softenEdges,
  apply: applyMask,
};
const REFERENCE: Steps = {
  resample: resampleReference,
  shrink: shrinkReference,
  soften: softenReference,
  apply: applyReference,
};

function cutout(steps: Steps, source: Mask, pixels: Uint8ClampedArray, o: CutoutOptions) {
  const whole = { x: 0, y: 0, width: 1, height: 1 };
  const t0 = performance.now();
  const fitted = steps.resample(source, whole, o.width, o.height);
  const t1 = performance.now();
  const shrunk = steps.shrink(fitted, o.shrink);
  const t2 = performance.now();
  const soft = steps.soften(shrunk, o.softness);
  const t3 = performance.now();
  steps.apply(pixels, soft);
  const t4 = performance.now();
  return {
    resample: t1 - t0,
    shrink: t2 - t1,
    soften: t3 - t2,
    apply: t4 - t3,
    total: t4 - t0,
  };
}

function chained(source: Mask, pixels: Uint8ClampedArray, o: CutoutOptions) {
  const whole = { x: 0, y: 0, width: 1, height: 1 };
  const t0 = performance.now();
  const matte = outputMask(source, whole, o.width, o.height, {
    shrink: o.shrink,
    softness: o.softness,
  });
  const t1 = performance.now();
  applyMask(pixels, matte);
  const t2 = performance.now();
  return { matte: t1 - t0, apply: t2 - t1, total: t2 - t0 };
}

/** What the machine gives right now: the simplest loop over as many bytes. */
function plainPass(bytes: Uint8Array, out: Uint8Array): number {
  const t0 = performance.now();
  for (let i = 0, n = bytes.length - 1; i < n; i++) {
    const a = bytes[i]!;
    const b = bytes[i + 1]!;
    out[i] = a < b ? a : b;
  }
  return performance.now() - t0;
}

window.runCutoutBench = (o) => {
  const source = modelMask(o.maskSide);
  const opaque = new Uint8ClampedArray(o.width * o.height * 4).fill(255);
  const ours = new Uint8ClampedArray(opaque.length);
  const stepwise = new Uint8ClampedArray(opaque.length);
  const theirs = new Uint8ClampedArray(opaque.length);
  type Who = 'ours' | 'chained' | 'reference';
  const times: Record<Who, Record<string, number[]>> = { ours: {}, chained: {}, reference: {} };
  const plain: number[] = [];
  const scratch = new Uint8Array(o.width * o.height);
  const scratchOut = new Uint8Array(o.width * o.height);
  for (let i = 0; i < scratch.length; i++) scratch[i] = (i * 2654435761) >>> 24;
  const note = (who: Who, figures: Record<string, number>) => {
    for (const [k, v] of Object.entries(figures)) (times[who][k] ??= []).push(v);
  };
  // Interleaved, so both see the same machine load.
  for (let round = 0; round < o.rounds; round++) {
    plain.push(plainPass(scratch, scratchOut));
    // Which of our two goes first changes every round, so neither always pays for the
    // other's garbage.
    const runs = [
      () => note('chained', chained(source, ours, o)),
      () => note('ours', cutout(OURS, source, stepwise, o)),
    ];
    if (round % 2 === 1) runs.reverse();
    ours.set(opaque);
    stepwise.set(opaque);
    for (const run of runs) run();
    for (let i = 3; i < ours.length; i += 4) {
      if (ours[i] !== stepwise[i]) throw new Error('the cut-out in one go differs from the steps');
    }
    if (round < o.referenceRounds) {
      theirs.set(opaque);
      note('reference', cutout(REFERENCE, source, theirs, o));
    }
  }
  let identical = true;
  for (let i = 3; i < ours.length; i += 4) {
    if (ours[i] !== theirs[i]) {
      identical = false;
      break;
    }
  }
  const medians = (r: Record<string, number[]>) =>
    Object.fromEntries(Object.entries(r).map(([k, v]) => [k, median(v)]));
  return {
    engine: navigator.userAgent,
    ours: medians(times.ours),
    chained: medians(times.chained),
    reference: medians(times.reference),
    plainPass: median(plain),
    identical,
  };
};

/** A photo-like JPEG: soft light, shapes and sensor noise, so it compresses as a photo does. */
async function photo(width: number, height: number): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d')!;
  const sky = context.createLinearGradient(0, 0, 0, height);
  sky.addColorStop(0, '#5b86b8');
  sky.addColorStop(0.55, '#d9c9a8');
  sky.addColorStop(1, '#3d4f2e');
  context.fillStyle = sky;
  context.fillRect(0, 0, width, height);
  const next = random(11);
  for (let i = 0; i < 400; i++) {
    context.fillStyle = `hsla(${next() * 360}, 40%, ${30 + next() * 40}%, 0.35)`;
    context.beginPath();
    context.arc(next() * width, next() * height, 20 + next() * 300, 0, Math.PI * 2);
    context.fill();
  }
  const image = context.getImageData(0, 0, width, height);
  const d = image.data;
  for (let i = 0; i < d.length; i += 4) {
    const n = (next() - 0.5) * 24;
    d[i] = d[i]! + n;
    d[i + 1] = d[i + 1]! + n;
    d[i + 2] = d[i + 2]! + n;
  }
  context.putImageData(image, 0, 0);
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/jpeg', 0.92));
  canvas.width = 0;
  return blob!;
}

window.runPrepareBench = async (o) => {
  const picked = await photo(o.width, o.height);
  const ms: number[] = [];
  let previewBytes: number | null = null;
  let shrunkBytes: number | null = null;
  for (let round = 0; round < o.rounds; round++) {
    const t0 = performance.now();
    const prepared = await preparePicture(picked, 'image/jpeg');
    ms.push(performance.now() - t0);
    previewBytes = prepared.preview?.size ?? null;
    shrunkBytes = prepared.shrunk?.size ?? null;
  }
  return { pickedBytes: picked.size, ms, previewBytes, shrunkBytes };
};
