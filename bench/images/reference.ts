// The mask operations written the plain way, one pixel at a time, straight from their
// rules: the yardstick the benchmark measures the real ones against, and the oracle the
// unit tests compare them with on random masks. Not part of the program.

import type { Mask } from '../../client/files/images/mask';
import type { NormalisedBox } from '../../client/files/images/geometry';

const within = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function resampleReference(mask: Mask, box: NormalisedBox, ow: number, oh: number): Mask {
  const { bytes, width: mw, height: mh } = mask;
  const out = new Uint8Array(ow * oh);
  const sx = (box.width * mw) / ow;
  const sy = (box.height * mh) / oh;
  for (let r = 0; r < oh; r++) {
    for (let c = 0; c < ow; c++) {
      const v = within(box.y * mh + (r + 0.5) * sy - 0.5, 0, mh - 1);
      const u = within(box.x * mw + (c + 0.5) * sx - 0.5, 0, mw - 1);
      const v0 = Math.floor(v);
      const u0 = Math.floor(u);
      const v1 = Math.min(mh - 1, v0 + 1);
      const u1 = Math.min(mw - 1, u0 + 1);
      const m = (x: number, y: number) => bytes[y * mw + x]!;
      const top = m(u0, v0) + (m(u1, v0) - m(u0, v0)) * (u - u0);
      const bottom = m(u0, v1) + (m(u1, v1) - m(u0, v1)) * (u - u0);
      out[r * ow + c] = within(Math.round(top + (bottom - top) * (v - v0)), 0, 255);
    }
  }
  return { bytes: out, width: ow, height: oh };
}

/**
 * Every value replaced by the smallest ("min") or the rounded mean ("mean") of the values
 * within `r` along its row, then along its column; windows cut at the ends.
 */
function separable(mask: Mask, r: number, kind: 'min' | 'mean'): Mask {
  const { width: w, height: h } = mask;
  const along = (src: Uint8Array, horizontal: boolean) => {
    const out = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        let least = 255;
        let sum = 0;
        let count = 0;
        for (let k = -r; k <= r; k++) {
          const xx = horizontal ? x + k : x;
          const yy = horizontal ? y : y + k;
          if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
          const v = src[yy * w + xx]!;
          least = Math.min(least, v);
          sum += v;
          count++;
        }
        out[y * w + x] = kind === 'min' ? least : Math.round(sum / count);
      }
    }
    return out;
  };
  return { bytes: along(along(mask.bytes, true), false), width: w, height: h };
}

export function shrinkReference(mask: Mask, radius: number): Mask {
  const r = Number.isFinite(radius) ? within(Math.round(radius), 0, 3) : 0;
  if (r === 0) return { ...mask, bytes: mask.bytes.slice() };
  return separable(mask, r, 'min');
}

export function softenReference(mask: Mask, radius: number): Mask {
  const r = Number.isFinite(radius) ? within(Math.round(radius), 0, 4) : 0;
  let out: Mask = { ...mask, bytes: mask.bytes.slice() };
  for (const pass of [Math.ceil(r / 2), Math.floor(r / 2)]) {
    if (pass === 0) continue;
    out = separable(out, pass, 'mean');
  }
  return out;
}

export function applyReference(pixels: Uint8ClampedArray | Uint8Array, mask: Mask): void {
  for (let i = 0; i < mask.bytes.length; i++) {
    pixels[4 * i + 3] = Math.round((pixels[4 * i + 3]! * mask.bytes[i]!) / 255);
  }
}
