import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import {
  applyReference,
  resampleReference,
  shrinkReference,
  softenReference,
} from '../../../bench/images/reference';
import type { NormalisedBox } from './geometry';
import {
  applyMask,
  checkMask,
  outputMask,
  resampleMask,
  shrinkEdges,
  softenEdges,
  type Mask,
} from './mask';

const mask = (width: number, height: number, values: number[]): Mask => ({
  bytes: Uint8Array.from(values),
  width,
  height,
});
const WHOLE: NormalisedBox = { x: 0, y: 0, width: 1, height: 1 };
const _ = 255;

describe('checkMask', () => {
  test.each<[number, number, number, string | null]>([
    [4, 2, 2, null],
    [1, 1, 1, null],
    [0, 0, 0, 'A mask must be at least 1 × 1, not 0 × 0.'],
    [3, 1.5, 2, 'A mask must be at least 1 × 1, not 1.5 × 2.'],
    [4, 4, NaN, 'A mask must be at least 1 × 1, not 4 × NaN.'],
    [4, -2, -2, 'A mask must be at least 1 × 1, not -2 × -2.'],
    [3, 2, 2, 'A 2 × 2 mask has 4 bytes, not 3.'],
    [5, 2, 2, 'A 2 × 2 mask has 4 bytes, not 5.'],
  ])('%i bytes for %d × %d', (count, w, h, problem) => {
    const check = () => checkMask(new Uint8Array(count), w, h);
    if (problem === null) expect(check).not.toThrow();
    else expect(check).toThrow(problem);
  });
});

describe('resampleMask', () => {
  test.each<[string, Mask, NormalisedBox, number, number, number[]]>([
    ['same size: unchanged', mask(3, 2, [1, 2, 3, 4, 5, 6]), WHOLE, 3, 2, [1, 2, 3, 4, 5, 6]],
    ['twice as wide', mask(2, 1, [0, _]), WHOLE, 4, 1, [0, 64, 191, _]],
    ['twice as tall', mask(1, 2, [0, _]), WHOLE, 1, 4, [0, 64, 191, _]],
    ['a half rounds up', mask(2, 1, [0, _]), WHOLE, 1, 1, [128]],
    ['bilinear over four', mask(2, 2, [0, 100, 200, _]), WHOLE, 1, 1, [139]],
    [
      'only the box is sampled',
      mask(4, 1, [0, 100, 200, _]),
      { x: 0.5, y: 0, width: 0.5, height: 1 },
      2,
      1,
      [200, _],
    ],
    [
      'a box lower down',
      mask(1, 4, [10, 20, 30, 40]),
      { x: 0, y: 0.25, width: 1, height: 0.5 },
      1,
      2,
      [20, 30],
    ],
  ])('%s', (_name, m, box, w, h, want) => {
    const out = resampleMask(m, box, w, h);
    expect({ width: out.width, height: out.height }).toEqual({ width: w, height: h });
    expect([...out.bytes]).toEqual(want);
  });

  test.each<[Mask, number, number, string]>([
    [mask(1, 1, [0]), 0, 1, 'Cannot resize a mask to 0 × 1.'],
    [mask(1, 1, [0]), 2, 2.5, 'Cannot resize a mask to 2 × 2.5.'],
    [mask(1, 1, [0]), NaN, 1, 'Cannot resize a mask to NaN × 1.'],
    [mask(2, 2, [0, 0, 0]), 1, 1, 'A 2 × 2 mask has 4 bytes, not 3.'],
  ])('refuses %o to %d × %d', (m, w, h, text) =>
    expect(() => resampleMask(m, WHOLE, w, h)).toThrow(text),
  );
});

describe('shrinkEdges', () => {
  const hole = [_, _, _, _, 0, _, _, _, _];
  test.each<[string, Mask, number, number[]]>([
    ['radius 1 along a row', mask(9, 1, hole), 1, [_, _, _, 0, 0, 0, _, _, _]],
    ['radius 3 along a row', mask(9, 1, hole), 3, [_, 0, 0, 0, 0, 0, 0, 0, _]],
    ['radius 5 acts as 3', mask(9, 1, hole), 5, [_, 0, 0, 0, 0, 0, 0, 0, _]],
    ['radius 2.5 rounds to 3', mask(9, 1, hole), 2.5, [_, 0, 0, 0, 0, 0, 0, 0, _]],
    ['radius 2 along a column', mask(1, 9, hole), 2, [_, _, 0, 0, 0, 0, 0, _, _]],
    ['the picture edge is not background', mask(3, 3, Array(9).fill(_)), 3, Array(9).fill(_)],
    ['a window cut at the start', mask(5, 1, [0, _, _, _, _]), 1, [0, 0, _, _, _]],
    ['a window cut at the end', mask(5, 1, [_, _, _, 10, 20]), 2, [_, 10, 10, 10, 10]],
    [
      'rows, then columns',
      mask(5, 5, [_, _, _, _, _, _, _, _, _, _, _, _, 0, _, _, _, _, _, _, _, _, _, _, _, _]),
      1,
      [_, _, _, _, _, _, 0, 0, 0, _, _, 0, 0, 0, _, _, 0, 0, 0, _, _, _, _, _, _],
    ],
    ['the smallest value wins, not zero', mask(3, 1, [90, 30, 60]), 1, [30, 30, 30]],
    ['radius 0.4 rounds to 0', mask(3, 1, [0, _, 0]), 0.4, [0, _, 0]],
    ['a negative radius counts as 0', mask(3, 1, [0, _, 0]), -2, [0, _, 0]],
    ['a radius that is not a number counts as 0', mask(3, 1, [0, _, 0]), NaN, [0, _, 0]],
    ['an endless radius counts as 0', mask(3, 1, [0, _, 0]), Infinity, [0, _, 0]],
  ])('%s', (_name, m, radius, want) => {
    const before = m.bytes.slice();
    const out = shrinkEdges(m, radius);
    expect([...out.bytes]).toEqual(want);
    expect(out.bytes).not.toBe(m.bytes);
    expect(m.bytes).toEqual(before);
  });

  test('refuses a mask of the wrong byte count', () =>
    expect(() => shrinkEdges(mask(2, 2, [0]), 1)).toThrow('A 2 × 2 mask has 4 bytes, not 1.'));
});

describe('softenEdges', () => {
  const spike = [0, 0, _, 0, 0];
  test.each<[string, Mask, number, number[]]>([
    ['radius 1: one pass of 1', mask(5, 1, spike), 1, [0, 85, 85, 85, 0]],
    // Passes of 1 and 1; the second's 42.5 at the end rounds up.
    ['radius 2: passes of 1 and 1', mask(5, 1, spike), 2, [43, 57, 85, 57, 43]],
    // A pass of 2 gives 85 64 51 64 85, and a pass of 1 over that gives these.
    ['radius 3: passes of 2, then 1', mask(5, 1, spike), 3, [75, 67, 60, 67, 75]],
    ['radius 4: passes of 2 and 2', mask(5, 1, spike), 4, [67, 66, 70, 66, 67]],
    ['radius 9 acts as 4', mask(5, 1, spike), 9, [67, 66, 70, 66, 67]],
    ['along a column too', mask(1, 5, spike), 1, [0, 85, 85, 85, 0]],
    ['a flat mask stays flat', mask(4, 3, Array(12).fill(200)), 4, Array(12).fill(200)],
    // Rows give 45 30 45 in the middle; columns then take means over 2 or 3 values.
    [
      'rows, then columns, windows cut at the ends',
      mask(3, 3, [0, 0, 0, 0, 90, 0, 0, 0, 0]),
      1,
      [23, 15, 23, 15, 10, 15, 23, 15, 23],
    ],
    ['radius 0: unchanged', mask(5, 1, spike), 0, spike],
    ['a radius that is not a number counts as 0', mask(5, 1, spike), NaN, spike],
    ['an endless radius counts as 0', mask(5, 1, spike), -Infinity, spike],
  ])('%s', (_name, m, radius, want) => {
    const before = m.bytes.slice();
    const out = softenEdges(m, radius);
    expect([...out.bytes]).toEqual(want);
    expect(out.bytes).not.toBe(m.bytes);
    expect(m.bytes).toEqual(before);
  });
});

describe('applyMask', () => {
  test('scales alpha by the mask value and keeps colours', () => {
    const pixels = Uint8ClampedArray.from([
      ...[10, 20, 30, 255],
      ...[40, 50, 60, 0],
      ...[70, 80, 90, 200],
      ...[1, 2, 3, 255],
      ...[4, 5, 6, 100],
    ]);
    applyMask(pixels, mask(5, 1, [128, 128, 255, 0, 100]));
    expect([...pixels]).toEqual([
      ...[10, 20, 30, 128],
      ...[40, 50, 60, 0],
      ...[70, 80, 90, 200],
      ...[1, 2, 3, 0],
      ...[4, 5, 6, 39],
    ]);
  });

  test.each<[number, Mask, string]>([
    [8, mask(3, 1, [0, 0, 0]), '3 mask bytes cannot cover 2 pixels.'],
    [10, mask(2, 1, [0, 0]), '2 mask bytes cannot cover 2.5 pixels.'],
  ])('refuses %i pixel bytes under %o', (count, m, text) => {
    const pixels = new Uint8ClampedArray(count).fill(7);
    expect(() => applyMask(pixels, m)).toThrow(text);
    expect([...pixels]).toEqual(Array(count).fill(7));
  });
});

// The real operations take shortcuts (plain words copied whole, cached rows, running sums,
// tables) whose edges are easy to get wrong; on any mask they must give what the plain
// per-pixel rules give. The masks are made as mattes are: plain areas (so the word
// shortcuts are taken) with stray values, in widths that are and are not multiples of 4,
// and some with bytes that do not start on a word boundary.
describe('the same bytes as the plain per-pixel rules', () => {
  const area = fc.record({
    x: fc.nat(40),
    y: fc.nat(30),
    width: fc.integer({ min: 1, max: 40 }),
    height: fc.integer({ min: 1, max: 30 }),
    value: fc.oneof(fc.constantFrom(0, 255), fc.integer({ min: 0, max: 255 })),
  });
  const masks = fc
    .record({
      width: fc.integer({ min: 1, max: 40 }),
      height: fc.integer({ min: 1, max: 30 }),
      areas: fc.array(area, { maxLength: 4 }),
      strays: fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { maxLength: 12 }),
      offset: fc.constantFrom(0, 0, 1, 3),
    })
    .map(({ width, height, areas, strays, offset }) => {
      const backing = new Uint8Array(offset + width * height);
      const bytes = backing.subarray(offset);
      for (const a of areas) {
        for (let y = a.y; y < Math.min(height, a.y + a.height); y++) {
          bytes.fill(
            a.value,
            y * width + Math.min(width, a.x),
            y * width + Math.min(width, a.x + a.width),
          );
        }
      }
      for (const [at, value] of strays) bytes[at % bytes.length] = value;
      return { bytes, width, height };
    });
  const radius = fc.oneof(
    fc.integer({ min: -1, max: 6 }),
    fc.double({ min: -1, max: 6, noNaN: true }),
  );
  const fraction = fc.double({ min: 0, max: 1, noNaN: true });

  test('resampleMask', () =>
    fc.assert(
      fc.property(
        masks,
        fraction,
        fraction,
        fraction,
        fraction,
        fc.integer({ min: 1, max: 40 }),
        fc.integer({ min: 1, max: 40 }),
        (m, x, y, w, h, ow, oh) => {
          const box = { x, y, width: w, height: h };
          expect(resampleMask(m, box, ow, oh).bytes).toEqual(
            resampleReference(m, box, ow, oh).bytes,
          );
        },
      ),
      { numRuns: 300 },
    ));

  test('shrinkEdges', () =>
    fc.assert(
      fc.property(masks, radius, (m, r) => {
        expect(shrinkEdges(m, r).bytes).toEqual(shrinkReference(m, r).bytes);
      }),
      { numRuns: 300 },
    ));

  test('softenEdges', () =>
    fc.assert(
      fc.property(masks, radius, (m, r) => {
        expect(softenEdges(m, r).bytes).toEqual(softenReference(m, r).bytes);
      }),
      { numRuns: 300 },
    ));

  test('outputMask: resample, shrink and soften in one go', () =>
    fc.assert(
      fc.property(
        masks,
        fc.record({ x: fraction, y: fraction, width: fraction, height: fraction }),
        fc.integer({ min: 1, max: 40 }),
        fc.integer({ min: 1, max: 30 }),
        fc.record({ shrink: radius, softness: radius }),
        (m, box, ow, oh, edges) => {
          const want = softenReference(
            shrinkReference(resampleReference(m, box, ow, oh), edges.shrink),
            edges.softness,
          );
          expect(outputMask(m, box, ow, oh, edges)).toEqual(want);
        },
      ),
      { numRuns: 300 },
    ));

  test('applyMask', () =>
    fc.assert(
      fc.property(masks, fc.integer({ min: 0, max: 2 ** 31 }), (m, seed) => {
        const pixels = new Uint8ClampedArray(4 * m.bytes.length).map(
          (_v, i) => (seed * 31 + i * 97) % 256,
        );
        const before = m.bytes.slice();
        const want = pixels.slice();
        applyReference(want, m);
        applyMask(pixels, m);
        expect(pixels).toEqual(want);
        expect(m.bytes).toEqual(before);
      }),
      { numRuns: 200 },
    ));
});
