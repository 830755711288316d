// The mattes of the cut-out: one byte per pixel, row by row, 0 = background and 255 =
// subject. A 4096 × 3072 output is 12.6 million pixels, so these are loops over typed
// arrays that allocate nothing per pixel. The filters are separable (rows, then columns)
// and the columns are walked a whole row at a time, so memory is read in order.
//
// A matte is nearly all plain background and plain subject, with values in between only
// along the outline. The filters therefore look at four pixels at a time as one 32-bit
// word: where every value a word's window can reach is the same, the result is that
// value and the word is copied whole; only the words near the outline are worked out
// pixel by pixel. To read rows as whole words, a matte whose width is not a multiple of 4
// is worked on in a copy whose rows are padded to one (the padding stays 0 throughout).

import type { NormalisedBox } from './geometry';
import { clamp } from './geometry';

export interface Mask {
  /** width × height bytes, row by row. */
  readonly bytes: Uint8Array;
  readonly width: number;
  readonly height: number;
}

export interface EdgeSettings {
  /** Whole pixels the subject's outline moves inwards, 0 … 3. */
  shrink: number;
  /** Whole pixels of blur on the outline, 0 … 4. */
  softness: number;
}

export const SHRINK_MAX = 3;
export const SOFTNESS_MAX = 4;

function isWholeAtLeastOne(n: number): boolean {
  return Number.isInteger(n) && n >= 1;
}

/** Throws unless `bytes` holds exactly one byte per pixel of a `width` × `height` mask. */
export function checkMask(bytes: { length: number }, width: number, height: number): void {
  if (!isWholeAtLeastOne(width) || !isWholeAtLeastOne(height)) {
    throw new Error(`A mask must be at least 1 × 1, not ${width} × ${height}.`);
  }
  if (bytes.length !== width * height) {
    throw new Error(
      `A ${width} × ${height} mask has ${width * height} bytes, not ${bytes.length}.`,
    );
  }
}

// ---------------------------------------------------------------------------------------
// Planes: a matte laid out for word access

interface Plane {
  /** `stride` × `height` bytes, starting on a 4-byte boundary. */
  readonly bytes: Uint8Array;
  /** The same memory as words of four pixels. */
  readonly words: Uint32Array;
  readonly width: number;
  readonly height: number;
  /** Bytes per row: a multiple of 4, at least `width`. */
  readonly stride: number;
}

function emptyPlane(width: number, height: number): Plane {
  const stride = (width + 3) & ~3;
  const buffer = new ArrayBuffer(stride * height);
  return { bytes: new Uint8Array(buffer), words: new Uint32Array(buffer), width, height, stride };
}

/** The mask as a plane: its own bytes when they can be read as words, else a padded copy. */
function planeOf(mask: Mask): Plane {
  const { bytes, width, height } = mask;
  if (width % 4 === 0 && bytes.byteOffset % 4 === 0) {
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
    return { bytes, words, width, height, stride: width };
  }
  const plane = emptyPlane(width, height);
  for (let y = 0; y < height; y++) {
    plane.bytes.set(bytes.subarray(y * width, (y + 1) * width), y * plane.stride);
  }
  return plane;
}

/** A plane made by an operation, as a mask of `width` × `height` bytes. */
function maskOf(plane: Plane): Mask {
  const { width, height, stride } = plane;
  if (stride === width) return { bytes: plane.bytes, width, height };
  const bytes = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    bytes.set(plane.bytes.subarray(y * stride, y * stride + width), y * width);
  }
  return { bytes, width, height };
}

/** Four copies of the byte `value` as one word. */
const SPLAT = 0x01010101;

/**
 * Whether the word `k` of a row holds one value in all four pixels and so do the words
 * on either side (where the row has them): then every window of radius up to 3 around
 * its pixels sees only that value. A row's last, partial word never counts.
 */
function plainInRow(
  words: Uint32Array,
  row: number,
  k: number,
  full: number,
  width: number,
): boolean {
  const w = words[row + k]!;
  return (
    w === (w & 0xff) * SPLAT &&
    (k === 0 || words[row + k - 1] === w) &&
    (k + 1 < full ? words[row + k + 1] === w : 4 * (k + 1) === width)
  );
}

/**
 * Copies the plain word `k` of a row and the plain words that follow it, in one go: in a
 * run of equal words every word but the run's last has equal words on both sides. Gives
 * the last word copied.
 */
function copyPlainRun(
  src: Uint32Array,
  dst: Uint32Array,
  row: number,
  k: number,
  full: number,
  width: number,
): number {
  const w = src[row + k]!;
  let end = k + 1;
  while (end < full && src[row + end] === w) end++;
  // The run's last word is plain only where the row ends with it.
  const stop = end === full && 4 * full === width ? end : Math.max(k + 1, end - 1);
  dst.fill(w, row + k, row + stop);
  return stop - 1;
}

/**
 * For every word column, how many rows just above the last row entered hold the same
 * word: the rows `hi − n … hi` of a column are all the same when `count[k] ≥ n`.
 */
class SameRun {
  readonly count: Int32Array;
  private entered = -1;

  constructor(private readonly plane: Plane) {
    this.count = new Int32Array(plane.stride >> 2);
  }

  /** Enters rows until `row` is the last one entered. */
  enterTo(row: number): void {
    const words = this.plane.words;
    const count = this.count;
    const perRow = count.length;
    while (this.entered < row) {
      const at = ++this.entered * perRow;
      if (this.entered === 0) continue;
      for (let k = 0, prev = at - perRow; k < perRow; k++) {
        count[k] = words[at + k] === words[prev + k] ? count[k]! + 1 : 0;
      }
    }
  }
}

/**
 * Copies word `k` of the row at `from` to the row at `to`, with the words after it whose
 * column windows are all one word too, in one go. Gives the last word copied.
 */
function copySameRun(
  src: Uint32Array,
  dst: Uint32Array,
  from: number,
  to: number,
  k: number,
  count: Int32Array,
  need: number,
): number {
  let end = k + 1;
  while (end < count.length && count[end]! >= need) end++;
  dst.set(src.subarray(from + k, from + end), to + k);
  return end - 1;
}

// ---------------------------------------------------------------------------------------
// Resampling

/**
 * The part `box` of `mask`, sampled bilinearly to `width` × `height`. Output pixel centres
 * map onto the box; samples past the mask's edge take the edge.
 */
export function resampleMask(mask: Mask, box: NormalisedBox, width: number, height: number): Mask {
  return maskOf(resamplePlane(mask, box, width, height));
}

function resamplePlane(mask: Mask, box: NormalisedBox, width: number, height: number): Plane {
  checkMask(mask.bytes, mask.width, mask.height);
  if (!isWholeAtLeastOne(width) || !isWholeAtLeastOne(height)) {
    throw new Error(`Cannot resize a mask to ${width} × ${height}.`);
  }
  const src = mask.bytes;
  const mw = mask.width;
  const mh = mask.height;
  const sx = (box.width * mw) / width;
  const sy = (box.height * mh) / height;
  const ox = box.x * mw;
  const oy = box.y * mh;

  // Where every output column samples, worked out once for all rows.
  const u0 = new Int32Array(width);
  const u1 = new Int32Array(width);
  const fu = new Float64Array(width);
  for (let c = 0; c < width; c++) {
    const u = clamp(ox + (c + 0.5) * sx - 0.5, 0, mw - 1);
    const left = Math.floor(u);
    u0[c] = left;
    u1[c] = Math.min(mw - 1, left + 1);
    fu[c] = u - left;
  }

  const out = emptyPlane(width, height);
  const perRow = out.stride >> 2;
  const full = width >> 2;

  // A source row interpolated along the row is the same for every output row that reads
  // it; with a small mask under a large output most output rows reuse the last two.
  // `plain[k]` is the value of output word k when its four samples are one whole number.
  const rowA = new Float64Array(width);
  const rowB = new Float64Array(width);
  const plainA = new Int16Array(perRow);
  const plainB = new Int16Array(perRow);
  let heldA = -1;
  let heldB = -1;
  const fill = (row: Float64Array, plain: Int16Array, v: number): void => {
    const base = v * mw;
    for (let k = 0; k < perRow; k++) {
      const first = 4 * k;
      const end = Math.min(width, first + 4);
      // The source pixels this word samples; where they are all one value, so are its samples.
      const lo = base + Math.min(u0[first]!, u0[end - 1]!);
      const hi = base + Math.max(u1[first]!, u1[end - 1]!);
      const a = src[lo]!;
      let i = lo + 1;
      while (i <= hi && src[i] === a) i++;
      if (i > hi && k < full) {
        plain[k] = a;
        row[first] = a;
        row[first + 1] = a;
        row[first + 2] = a;
        row[first + 3] = a;
        continue;
      }
      plain[k] = -1;
      for (let c = first; c < end; c++) {
        const left = src[base + u0[c]!]!;
        row[c] = left + (src[base + u1[c]!]! - left) * fu[c]!;
      }
    }
  };

  const bytes = out.bytes;
  const words = out.words;
  for (let r = 0; r < height; r++) {
    const v = clamp(oy + (r + 0.5) * sy - 0.5, 0, mh - 1);
    const v0 = Math.floor(v);
    const v1 = Math.min(mh - 1, v0 + 1);
    const fv = v - v0;

    let top: Float64Array;
    let topPlain: Int16Array;
    if (heldA === v0) [top, topPlain] = [rowA, plainA];
    else if (heldB === v0) [top, topPlain] = [rowB, plainB];
    else if (heldA === v1) {
      fill(rowB, plainB, v0);
      heldB = v0;
      [top, topPlain] = [rowB, plainB];
    } else {
      fill(rowA, plainA, v0);
      heldA = v0;
      [top, topPlain] = [rowA, plainA];
    }
    let bottom: Float64Array;
    let bottomPlain: Int16Array;
    if (heldA === v1) [bottom, bottomPlain] = [rowA, plainA];
    else if (heldB === v1) [bottom, bottomPlain] = [rowB, plainB];
    else if (top === rowA) {
      fill(rowB, plainB, v1);
      heldB = v1;
      [bottom, bottomPlain] = [rowB, plainB];
    } else {
      fill(rowA, plainA, v1);
      heldA = v1;
      [bottom, bottomPlain] = [rowA, plainA];
    }

    const wr = r * perRow;
    const br = r * out.stride;
    for (let k = 0; k < perRow; k++) {
      const p = topPlain[k]!;
      if (p >= 0 && p === bottomPlain[k]) {
        let end = k + 1;
        while (end < perRow && topPlain[end] === p && bottomPlain[end] === p) end++;
        words.fill(p * SPLAT, wr + k, wr + end);
        k = end - 1;
        continue;
      }
      for (let c = 4 * k, end = Math.min(width, c + 4); c < end; c++) {
        const t = top[c]!;
        // Between two bytes, so always within 0 … 255.
        bytes[br + c] = Math.round(t + (bottom[c]! - t) * fv);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Shrinking the outline: erosion

/** A radius setting as whole pixels within 0 … `max`; anything not finite counts as 0. */
function radiusOf(setting: number, max: number): number {
  return Number.isFinite(setting) ? clamp(Math.round(setting), 0, max) : 0;
}

function copyOf(mask: Mask): Mask {
  return { bytes: mask.bytes.slice(), width: mask.width, height: mask.height };
}

/**
 * The mask with every value replaced by the smallest within `radius` pixels along its row
 * (the window cut at the row's ends), then likewise along its column: the subject's
 * outline moves inwards by the radius (rounded, 0 … 3; anything not finite counts as 0,
 * and 0 gives an unchanged copy).
 */
export function shrinkEdges(mask: Mask, radius: number): Mask {
  checkMask(mask.bytes, mask.width, mask.height);
  const r = radiusOf(radius, SHRINK_MAX);
  if (r === 0) return copyOf(mask);
  const out = emptyPlane(mask.width, mask.height);
  erode(planeOf(mask), emptyPlane(mask.width, mask.height), out, r);
  return maskOf(out);
}

/** Erosion of `src` into `dst` by radius `r` ≥ 1, through `rows` (all three of one size). */
function erode(src: Plane, rows: Plane, dst: Plane, r: number): void {
  erodeRows(src, rows, r);
  erodeColumns(rows, dst, r);
}

function erodeRows(src: Plane, dst: Plane, r: number): void {
  const { width, height, stride } = src;
  const perRow = stride >> 2;
  const full = width >> 2;
  const sb = src.bytes;
  const sw = src.words;
  const db = dst.bytes;
  const dw = dst.words;
  for (let y = 0; y < height; y++) {
    const wr = y * perRow;
    const br = y * stride;
    for (let k = 0; k < perRow; k++) {
      if (k < full && plainInRow(sw, wr, k, full, width)) {
        k = copyPlainRun(sw, dw, wr, k, full, width);
        continue;
      }
      for (let x = 4 * k, end = Math.min(width, x + 4); x < end; x++) {
        const lo = x - r < 0 ? 0 : x - r;
        const hi = x + r >= width ? width - 1 : x + r;
        let m = 255;
        for (let i = br + lo, last = br + hi; i <= last; i++) {
          const v = sb[i]!;
          if (v < m) m = v;
        }
        db[br + x] = m;
      }
    }
  }
}

function erodeColumns(src: Plane, dst: Plane, r: number): void {
  const { width, height, stride } = src;
  const perRow = stride >> 2;
  const sb = src.bytes;
  const sw = src.words;
  const db = dst.bytes;
  const dw = dst.words;
  const same = new SameRun(src);
  const count = same.count;
  for (let y = 0; y < height; y++) {
    const lo = y - r < 0 ? 0 : y - r;
    const hi = y + r >= height ? height - 1 : y + r;
    same.enterTo(hi);
    const need = hi - lo;
    const wr = y * perRow;
    const wh = hi * perRow;
    for (let k = 0; k < perRow; k++) {
      if (count[k]! >= need) {
        k = copySameRun(sw, dw, wh, wr, k, count, need);
        continue;
      }
      for (let x = 4 * k, end = Math.min(width, x + 4); x < end; x++) {
        let m = 255;
        for (let i = lo * stride + x, last = hi * stride + x; i <= last; i += stride) {
          const v = sb[i]!;
          if (v < m) m = v;
        }
        db[y * stride + x] = m;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Softening the outline: box blur

/** MEANS[count][sum] = round(sum / count), for the window sizes a pass can have. */
const MEANS: Uint8Array[] = [];
for (let count = 1; count <= SOFTNESS_MAX + 1; count++) {
  const table = new Uint8Array(255 * count + 1);
  for (let sum = 0; sum < table.length; sum++) table[sum] = Math.round(sum / count);
  MEANS[count] = table;
}

/**
 * The mask blurred in passes of radius ceil(radius / 2) and then floor(radius / 2) (radius
 * rounded, 0 … 4; anything not finite counts as 0, and 0 gives an unchanged copy). Each
 * pass replaces every value by the rounded mean of the values within the pass radius
 * along its row, then likewise along its column; windows are cut at the ends and the
 * mean is taken over the values inside.
 */
export function softenEdges(mask: Mask, radius: number): Mask {
  checkMask(mask.bytes, mask.width, mask.height);
  const r = radiusOf(radius, SOFTNESS_MAX);
  if (r === 0) return copyOf(mask);
  const out = emptyPlane(mask.width, mask.height);
  blur(planeOf(mask), emptyPlane(mask.width, mask.height), out, r);
  return maskOf(out);
}

/** The blur of `src` into `dst` by radius `r` ≥ 1, through `rows` (all three of one size). */
function blur(src: Plane, rows: Plane, dst: Plane, r: number): void {
  // The columns are read from `rows` alone, so the second pass may write over the first.
  let from = src;
  for (const pass of [Math.ceil(r / 2), Math.floor(r / 2)]) {
    if (pass === 0) continue;
    blurRows(from, rows, pass);
    blurColumns(rows, dst, pass);
    from = dst;
  }
}

/**
 * Means along every row. Across a stretch of words near the outline the window's sum
 * runs: one value enters and one leaves per pixel, whatever the radius.
 */
function blurRows(src: Plane, dst: Plane, p: number): void {
  const { width, height, stride } = src;
  const perRow = stride >> 2;
  const full = width >> 2;
  const sb = src.bytes;
  const sw = src.words;
  const db = dst.bytes;
  const dw = dst.words;
  for (let y = 0; y < height; y++) {
    const wr = y * perRow;
    const br = y * stride;
    let sum = 0;
    // The pixel whose window `sum` covers.
    let at = -2;
    for (let k = 0; k < perRow; k++) {
      if (k < full && plainInRow(sw, wr, k, full, width)) {
        k = copyPlainRun(sw, dw, wr, k, full, width);
        continue;
      }
      for (let x = 4 * k, end = Math.min(width, x + 4); x < end; x++) {
        const lo = x - p < 0 ? 0 : x - p;
        const hi = x + p >= width ? width - 1 : x + p;
        if (at === x - 1) {
          if (x + p < width) sum += sb[br + x + p]!;
          if (x - 1 - p >= 0) sum -= sb[br + x - 1 - p]!;
        } else {
          sum = 0;
          for (let i = br + lo, last = br + hi; i <= last; i++) sum += sb[i]!;
        }
        at = x;
        db[br + x] = MEANS[hi - lo + 1]![sum]!;
      }
    }
  }
}

/**
 * Means along every column, a whole row at a time. Each column near the outline keeps
 * its window's sum from one row to the next: one row enters and one leaves.
 */
function blurColumns(src: Plane, dst: Plane, p: number): void {
  const { width, height, stride } = src;
  const perRow = stride >> 2;
  const sb = src.bytes;
  const sw = src.words;
  const db = dst.bytes;
  const dw = dst.words;
  const same = new SameRun(src);
  const count = same.count;
  const sums = new Int32Array(stride);
  // The row for which the sums of word column k hold; -2 when they hold for none.
  const summedAt = new Int32Array(perRow).fill(-2);
  for (let y = 0; y < height; y++) {
    const lo = y - p < 0 ? 0 : y - p;
    const hi = y + p >= height ? height - 1 : y + p;
    same.enterTo(hi);
    const need = hi - lo;
    const means = MEANS[need + 1]!;
    const wr = y * perRow;
    const wh = hi * perRow;
    const br = y * stride;
    const entering = y + p < height ? (y + p) * stride : -1;
    const leaving = y - 1 - p >= 0 ? (y - 1 - p) * stride : -1;
    for (let k = 0; k < perRow; k++) {
      if (count[k]! >= need) {
        k = copySameRun(sw, dw, wh, wr, k, count, need);
        continue;
      }
      const end = Math.min(width, 4 * k + 4);
      if (summedAt[k] === y - 1) {
        for (let x = 4 * k; x < end; x++) {
          let sum = sums[x]!;
          if (entering >= 0) sum += sb[entering + x]!;
          if (leaving >= 0) sum -= sb[leaving + x]!;
          sums[x] = sum;
          db[br + x] = means[sum]!;
        }
      } else {
        for (let x = 4 * k; x < end; x++) {
          let sum = 0;
          for (let i = lo * stride + x, last = hi * stride + x; i <= last; i += stride) {
            sum += sb[i]!;
          }
          sums[x] = sum;
          db[br + x] = means[sum]!;
        }
      }
      summedAt[k] = y;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The cut-out's matte in one go

/**
 * `resampleMask`, then `shrinkEdges`, then `softenEdges`, as the cut-out runs them, giving
 * the same bytes; the steps pass their results along in three buffers instead of making
 * five, which a 4096 × 3072 output notices.
 */
export function outputMask(
  mask: Mask,
  box: NormalisedBox,
  width: number,
  height: number,
  edges: EdgeSettings,
): Mask {
  let current = resamplePlane(mask, box, width, height);
  const shrink = radiusOf(edges.shrink, SHRINK_MAX);
  const softness = radiusOf(edges.softness, SOFTNESS_MAX);
  if (shrink === 0 && softness === 0) return maskOf(current);
  const rows = emptyPlane(width, height);
  let spare = emptyPlane(width, height);
  if (shrink > 0) {
    erode(current, rows, spare, shrink);
    [current, spare] = [spare, current];
  }
  if (softness > 0) {
    blur(current, rows, spare, softness);
    current = spare;
  }
  return maskOf(current);
}

// ---------------------------------------------------------------------------------------
// Applying

/** SCALED[alpha << 8 | m] = round(alpha × m / 255); made on first use (64 KiB). */
let scaled: Uint8Array | null = null;

function scaledAlpha(): Uint8Array {
  if (scaled) return scaled;
  const table = new Uint8Array(65536);
  for (let a = 0; a < 256; a++) {
    for (let m = 0; m < 256; m++) table[(a << 8) | m] = Math.round((a * m) / 255);
  }
  scaled = table;
  return table;
}

/**
 * Scales every pixel's alpha of the RGBA `pixels` by its mask value (alpha × value / 255,
 * rounded), in place; colours stay. Throws unless there are four bytes per mask byte.
 */
export function applyMask(pixels: Uint8Array | Uint8ClampedArray, mask: Mask): void {
  const m = mask.bytes;
  if (pixels.length !== 4 * m.length) {
    throw new Error(`${m.length} mask bytes cannot cover ${pixels.length / 4} pixels.`);
  }
  const table = scaledAlpha();
  const scale = (from: number, to: number): void => {
    for (let i = from; i < to; i++) {
      const v = m[i]!;
      if (v === 255) continue;
      const j = 4 * i + 3;
      pixels[j] = table[(pixels[j]! << 8) | v]!;
    }
  };
  if (m.byteOffset % 4 !== 0) {
    scale(0, m.length);
    return;
  }
  // Four mask values at a time: all subject leaves the pixels be, all background clears them.
  const words = new Uint32Array(m.buffer, m.byteOffset, m.length >> 2);
  for (let k = 0, n = words.length; k < n; k++) {
    const w = words[k]!;
    if (w === 0xffffffff) continue;
    const i = 4 * k;
    if (w === 0) {
      const j = 4 * i + 3;
      pixels[j] = 0;
      pixels[j + 4] = 0;
      pixels[j + 8] = 0;
      pixels[j + 12] = 0;
    } else scale(i, i + 4);
  }
  scale(words.length * 4, m.length);
}
