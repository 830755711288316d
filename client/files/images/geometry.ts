// Sizes and boxes of the picture pipeline: which part of a picture is kept and how large
// the output is. Pure arithmetic; "round" is to the nearest whole number, halves up.

import { PICTURE_EXTENSION } from '../../backend/storage';

/** A part of a picture as fractions (0 to 1) of its width and height. */
export interface NormalisedBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A part of a picture in whole pixels. */
export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Output widths are kept within these bounds. */
export const OUTPUT_WIDTH_MIN = 1;
export const OUTPUT_WIDTH_MAX = 8192;

/**
 * `value` within `low … high`. A value that is not a number at all (NaN) takes the low
 * bound, so no NaN ever reaches a canvas size or a drawing call.
 */
export function clamp(value: number, low: number, high: number): number {
  if (Number.isNaN(value)) return low;
  return value < low ? low : value > high ? high : value;
}

/** Halves round up, also below zero (Math.round's rule). */
const round = Math.round;

function isPositiveSize(n: number): boolean {
  return Number.isFinite(n) && n > 0;
}

/** The normalised name of a picture type: trimmed and lower-cased. */
export function normaliseType(type: string): string {
  return type.trim().toLowerCase();
}

/** "webp", "jpg" or "png" for the picture types we write, null for any other. */
export function pictureExtension(type: string): string | null {
  return PICTURE_EXTENSION[normaliseType(type)] ?? null;
}

/** The box in pixels of a `width` × `height` picture; never empty, never outside it. */
export function cropToPixels(box: NormalisedBox, width: number, height: number): PixelBox {
  if (!isPositiveSize(width) || !isPositiveSize(height)) return { x: 0, y: 0, width: 0, height: 0 };
  const x = clamp(round(box.x * width), 0, width - 1);
  const y = clamp(round(box.y * height), 0, height - 1);
  return {
    x,
    y,
    width: clamp(round(box.width * width), 1, width - x),
    height: clamp(round(box.height * height), 1, height - y),
  };
}

/** The largest centred square of a `width` × `height` picture. */
export function centreSquare(width: number, height: number): NormalisedBox {
  if (!(width > 0) || !(height > 0)) return { x: 0, y: 0, width: 1, height: 1 };
  const side = Math.min(width, height);
  const w = side / width;
  const h = side / height;
  return { x: (1 - w) / 2, y: (1 - h) / 2, width: w, height: h };
}

function scaled(width: number, height: number, scale: number): Size {
  return { width: Math.max(1, round(width * scale)), height: Math.max(1, round(height * scale)) };
}

/**
 * The output size of a `width` × `height` picture no wider than `maxWidth` (rounded, kept
 * within 1 … 8192); never enlarged. 0 × 0 when the picture has no size, or when
 * `maxWidth` is not a number.
 */
export function fitWidth(width: number, height: number, maxWidth: number): Size {
  if (!isPositiveSize(width) || !isPositiveSize(height) || Number.isNaN(maxWidth)) {
    return { width: 0, height: 0 };
  }
  const m = clamp(round(maxWidth), OUTPUT_WIDTH_MIN, OUTPUT_WIDTH_MAX);
  return scaled(width, height, Math.min(1, m / width));
}

/**
 * The output size of a `width` × `height` picture whose longer side is at most `side`;
 * never enlarged. 0 × 0 when the picture has no size, or when `side` is not a number.
 */
export function fitBox(width: number, height: number, side: number): Size {
  if (!isPositiveSize(width) || !isPositiveSize(height) || Number.isNaN(side)) {
    return { width: 0, height: 0 };
  }
  return scaled(width, height, Math.min(1, side / Math.max(width, height)));
}
