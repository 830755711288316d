import { describe, expect, test } from 'vitest';
import {
  INPUT_BYTES,
  MASK_BYTES,
  matteToBytes,
  readAnswer,
  readRequest,
  requestIdOf,
} from './protocol';

const pixels = new Uint8ClampedArray(INPUT_BYTES);

describe('requests the worker takes', () => {
  test('a well-formed request passes with its own pixel buffer', () => {
    const request = readRequest({ type: 'segment', id: 7, pixels });
    if (typeof request === 'string') throw new Error(request);
    expect(request.id).toBe(7);
    expect(request.pixels).toBe(pixels);
  });

  test.each([
    ['no message', null, null],
    ['another type', { type: 'shutdown', id: 1 }, 1],
    ['no id', { type: 'segment', pixels }, null],
    ['id 0', { type: 'segment', id: 0, pixels }, null],
    ['a fractional id', { type: 'segment', id: 1.5, pixels }, null],
    ['pixels of another size', { type: 'segment', id: 2, pixels: new Uint8ClampedArray(16) }, 2],
    ['pixels as plain bytes', { type: 'segment', id: 3, pixels: new Uint8Array(INPUT_BYTES) }, 3],
  ])('%s is refused, answered under its id when it has one', (_, message, id) => {
    expect(typeof readRequest(message)).toBe('string');
    expect(requestIdOf(message)).toBe(id);
  });
});

describe('answers the main thread takes', () => {
  const mask = new Uint8Array(MASK_BYTES);

  test.each([
    ['a mask', { type: 'mask', id: 1, mask, device: 'wasm' }, true],
    ['an error', { type: 'error', id: 2, message: 'no model' }, true],
    [
      'a mask of another size',
      { type: 'mask', id: 1, mask: new Uint8Array(4), device: 'wasm' },
      false,
    ],
    ['an unknown device', { type: 'mask', id: 1, mask, device: 'cpu' }, false],
    ['an error without words', { type: 'error', id: 2 }, false],
    ['no id', { type: 'mask', mask, device: 'webgpu' }, false],
  ])('%s: taken = %s', (_, message, taken) => {
    expect(readAnswer(message) !== null).toBe(taken);
  });
});

test.each([
  // [matte value, byte]
  [0, 0],
  [1, 255],
  [0.5, 128],
  [0.25, 64],
  [-0.2, 0],
  [1.3, 255],
  [Number.NaN, 0],
])('a matte value of %f becomes %i', (value, byte) => {
  expect(matteToBytes(new Float32Array([value]))[0]).toBe(byte);
});
