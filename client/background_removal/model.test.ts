import { describe, expect, test } from 'vitest';
import {
  MODEL,
  PIECE_SIZE,
  fileKey,
  leadingBytes,
  pieceCount,
  pieceKey,
  pieceRange,
  totalBytes,
} from './model';

const MODEL_FILE = MODEL.files[2]!;

describe('pieces of the production model file', () => {
  test('22 pieces: 21 whole ones and a last one of 72324 bytes', () => {
    expect(pieceCount(MODEL_FILE.bytes)).toBe(22);
    const last = pieceRange(21, MODEL_FILE.bytes);
    expect(last.end - last.start + 1).toBe(72324);
    expect(last.end).toBe(MODEL_FILE.bytes - 1);
  });

  test.each([
    // [piece, start, end]
    [0, 0, PIECE_SIZE - 1],
    [10, 10 * PIECE_SIZE, 11 * PIECE_SIZE - 1],
    [21, 21 * PIECE_SIZE, 88152707],
  ])('piece %i covers bytes %i to %i', (n, start, end) => {
    expect(pieceRange(n, MODEL_FILE.bytes)).toEqual({ start, end });
  });

  test.each([
    // [file bytes, pieces]
    [27, 1],
    [PIECE_SIZE, 1],
    [PIECE_SIZE + 1, 2],
    [0, 0],
  ])('a file of %i bytes takes %i pieces', (bytes, pieces) => {
    expect(pieceCount(bytes)).toBe(pieces);
  });

  test.each([
    // [stored leading pieces, file bytes, bytes they hold]
    [10, MODEL_FILE.bytes, 10 * PIECE_SIZE],
    [22, MODEL_FILE.bytes, MODEL_FILE.bytes],
    [1, 339, 339],
    [0, 339, 0],
  ])('%i leading pieces of a %i-byte file hold %i bytes', (k, bytes, held) => {
    expect(leadingBytes(k, bytes)).toBe(held);
  });

  test('the model is 88153074 bytes in all', () => {
    expect(totalBytes(MODEL)).toBe(88153074);
  });
});

test('cache keys sit under the placeholder origin, the model id and the path', () => {
  const key = fileKey(MODEL, 'onnx/model_fp16.onnx');
  expect(key).toMatch(
    /^https:\/\/[^/]+\.invalid\/isnet-general\/440dea96\/onnx\/model_fp16\.onnx$/,
  );
  expect(pieceKey(MODEL, 'onnx/model_fp16.onnx', 3)).toBe(`${key}?piece=3`);
});
