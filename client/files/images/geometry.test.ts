import { describe, expect, test } from 'vitest';
import {
  centreSquare,
  cropToPixels,
  fitBox,
  fitWidth,
  pictureExtension,
  type NormalisedBox,
  type PixelBox,
  type Size,
} from './geometry';

const box = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe('cropToPixels', () => {
  test.each<[string, NormalisedBox, number, number, PixelBox]>([
    [
      'a box running past the corner is cut at it',
      box(0.9, 0.9, 0.5, 0.5),
      100,
      100,
      box(90, 90, 10, 10),
    ],
    ['the whole picture', box(0, 0, 1, 1), 640, 480, box(0, 0, 640, 480)],
    ['halves round up', box(0.25, 0.25, 0.25, 0.75), 2, 2, box(1, 1, 1, 1)],
    [
      'a start left of or above the picture starts at its edge',
      box(-0.5, -1, 0.5, 0.5),
      10,
      10,
      box(0, 0, 5, 5),
    ],
    ['a start at the far edge keeps the last pixel', box(1, 1, 1, 1), 10, 20, box(9, 19, 1, 1)],
    ['an empty box keeps one pixel', box(0.5, 0.5, 0, 0), 10, 10, box(5, 5, 1, 1)],
    ['a box of no numbers keeps the first pixel', box(NaN, NaN, NaN, NaN), 10, 10, box(0, 0, 1, 1)],
    ['a picture without width', box(0, 0, 1, 1), 0, 10, box(0, 0, 0, 0)],
    ['a picture whose height is not a number', box(0, 0, 1, 1), 10, NaN, box(0, 0, 0, 0)],
    ['an endless picture', box(0, 0, 1, 1), Infinity, 10, box(0, 0, 0, 0)],
  ])('%s', (_, b, w, h, want) => expect(cropToPixels(b, w, h)).toEqual(want));
});

describe('centreSquare', () => {
  // Through cropToPixels, as the profile picture uses it.
  test.each<[number, number, PixelBox]>([
    [1000, 500, box(250, 0, 500, 500)],
    [500, 1000, box(0, 250, 500, 500)],
    [100, 80, box(10, 0, 80, 80)],
    [300, 300, box(0, 0, 300, 300)],
    [3, 2, box(1, 0, 2, 2)],
  ])('%i × %i keeps its centre square', (w, h, want) =>
    expect(cropToPixels(centreSquare(w, h), w, h)).toEqual(want),
  );

  test.each([
    [0, 10],
    [10, -1],
    [NaN, 10],
  ])('%d × %d has no square: the whole picture', (w, h) =>
    expect(centreSquare(w, h)).toEqual(box(0, 0, 1, 1)),
  );
});

describe('fitWidth', () => {
  test.each<[string, number, number, number, Size]>([
    ['a photo to 1600 wide', 4000, 3000, 1600, { width: 1600, height: 1200 }],
    ['never enlarged', 100, 80, 256, { width: 100, height: 80 }],
    ['only the width is bounded', 100, 5000, 50, { width: 50, height: 2500 }],
    ['a side never goes below one pixel', 1000, 1, 10, { width: 10, height: 1 }],
    ['the width is rounded first', 1000, 500, 255.5, { width: 256, height: 128 }],
    ['a width under 1 counts as 1', 50, 50, 0, { width: 1, height: 1 }],
    ['no wider than 8192', 9000, 100, 10000, { width: 8192, height: 91 }],
    ['an endless width counts as 8192', 9000, 90, Infinity, { width: 8192, height: 82 }],
    ['a picture without width', 0, 10, 100, { width: 0, height: 0 }],
    ['a picture of negative height', 10, -10, 100, { width: 0, height: 0 }],
    ['an endless picture', Infinity, 10, 100, { width: 0, height: 0 }],
    ['a largest width that is not a number', 10, 10, NaN, { width: 0, height: 0 }],
  ])('%s', (_, w, h, max, want) => expect(fitWidth(w, h, max)).toEqual(want));
});

describe('fitBox', () => {
  test.each<[string, number, number, number, Size]>([
    ['a landscape preview', 4000, 3000, 320, { width: 320, height: 240 }],
    ['a portrait shrunk copy', 3000, 4000, 1600, { width: 1200, height: 1600 }],
    ['exactly the side stays', 1600, 1200, 1600, { width: 1600, height: 1200 }],
    ['never enlarged', 100, 50, 320, { width: 100, height: 50 }],
    ['a side never goes below one pixel', 5000, 1, 320, { width: 320, height: 1 }],
    ['a picture without width', 0, 10, 320, { width: 0, height: 0 }],
    ['a picture whose width is not a number', NaN, 10, 320, { width: 0, height: 0 }],
    ['an endless picture', 10, Infinity, 320, { width: 0, height: 0 }],
    ['a side that is not a number', 10, 10, NaN, { width: 0, height: 0 }],
  ])('%s', (_, w, h, side, want) => expect(fitBox(w, h, side)).toEqual(want));
});

test.each([
  ['image/webp', 'webp'],
  ['image/jpeg', 'jpg'],
  [' IMAGE/PNG ', 'png'],
  ['image/gif', null],
  ['image/jpg', null],
  ['', null],
])('pictureExtension(%j) = %j', (type, want) => expect(pictureExtension(type)).toBe(want));
