// The picture encoder: decode, keep a part, scale to a width, optionally cut the subject
// out with a mask, and write WebP, JPEG or PNG at a quality, all in the browser's canvas.

import { decodePicture, type DecodedPicture } from './decode';
import {
  clamp,
  cropToPixels,
  fitWidth,
  normaliseType,
  type NormalisedBox,
  type PixelBox,
} from './geometry';
import { applyMask, checkMask, outputMask, type EdgeSettings } from './mask';

const NO_EDGES: EdgeSettings = { shrink: 0, softness: 0 };

export const JPEG = 'image/jpeg';
export const PNG = 'image/png';
export const WEBP = 'image/webp';

export const QUALITY_MIN = 0.01;
export const QUALITY_MAX = 1;

export const ENCODE_TEXT = {
  jpegCutout: 'A JPEG cannot hold a cut-out; ask for WebP or PNG.',
  noDimensions: 'The image has no dimensions.',
  noCanvas: 'This browser refused a 2D canvas.',
  noEncoder: 'This browser encoded no image.',
  notEncoded: 'The image could not be encoded.',
} as const;

export interface Cutout {
  /** One byte per mask pixel, row by row, over the whole picture. */
  mask: Uint8Array;
  width: number;
  height: number;
  edges?: EdgeSettings;
}

export interface EncodeOptions {
  /** "image/webp", "image/jpeg" or "image/png" (trimmed and lower-cased before use). */
  mimeType: string;
  /** 0 to 1, kept within 0.01 … 1; PNG has none. */
  quality: number;
  /** The largest output width: rounded, kept within 1 … 8192. */
  maxWidth: number;
  /** The part of the picture to keep; the whole picture without it. */
  crop?: NormalisedBox;
  /** Makes the background transparent. */
  cutout?: Cutout;
}

export interface EncodedPicture {
  /** The encoded file, its type set. */
  blob: Blob;
  width: number;
  height: number;
}

/**
 * Encodes `file` as `options` ask. Throws with a sentence for the developer (the caller
 * words its own message); whatever it decoded or drew is released on every path.
 */
export async function encodePicture(file: Blob, options: EncodeOptions): Promise<EncodedPicture> {
  const type = normaliseType(options.mimeType);
  const cutout = options.cutout;
  if (cutout) {
    // Both are known before anything is decoded.
    if (type === JPEG) throw new Error(ENCODE_TEXT.jpegCutout);
    checkMask(cutout.mask, cutout.width, cutout.height);
  }
  const picture = await decodePicture(file);
  let canvas: HTMLCanvasElement | null = null;
  try {
    const box = options.crop
      ? cropToPixels(options.crop, picture.width, picture.height)
      : { x: 0, y: 0, width: picture.width, height: picture.height };
    const size = fitWidth(box.width, box.height, options.maxWidth);
    if (size.width === 0 || size.height === 0) throw new Error(ENCODE_TEXT.noDimensions);
    const drawn = drawPicture(picture, box, size.width, size.height, cutout !== undefined);
    canvas = drawn.canvas;
    picture.release();
    if (cutout) cutOut(drawn.context, cutout, box, picture.width, picture.height);
    const blob = await encodeCanvas(canvas, type, options.quality, cutout ? PNG : JPEG);
    return { blob, width: size.width, height: size.height };
  } finally {
    picture.release();
    if (canvas) releaseCanvas(canvas);
  }
}

/** A canvas of `width` × `height` with the box of `picture` drawn over all of it. */
export function drawPicture(
  picture: DecodedPicture,
  box: PixelBox,
  width: number,
  height: number,
  readBack = false,
): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { alpha: true, willReadFrequently: readBack });
  if (!context) {
    releaseCanvas(canvas);
    throw new Error(ENCODE_TEXT.noCanvas);
  }
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(picture.source, box.x, box.y, box.width, box.height, 0, 0, width, height);
  return { canvas, context };
}

/** Frees a canvas's pixels now rather than when it is collected. */
export function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

function cutOut(
  context: CanvasRenderingContext2D,
  cutout: Cutout,
  box: PixelBox,
  pictureWidth: number,
  pictureHeight: number,
): void {
  const { width, height } = context.canvas;
  const source = { bytes: cutout.mask, width: cutout.width, height: cutout.height };
  const part: NormalisedBox = {
    x: box.x / pictureWidth,
    y: box.y / pictureHeight,
    width: box.width / pictureWidth,
    height: box.height / pictureHeight,
  };
  const mask = outputMask(source, part, width, height, cutout.edges ?? NO_EDGES);
  const pixels = context.getImageData(0, 0, width, height);
  applyMask(pixels.data, mask);
  context.putImageData(pixels, 0, 0);
}

function toBlob(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

/**
 * Writes the canvas as `type`, or as `fallback` where the browser cannot write `type`
 * (it then answers with another type, usually PNG). Throws when there is no result.
 */
export async function encodeCanvas(
  canvas: HTMLCanvasElement,
  type: string,
  quality: number,
  fallback: string,
): Promise<Blob> {
  const q = clamp(quality, QUALITY_MIN, QUALITY_MAX);
  const once = (t: string) => toBlob(canvas, t, t === PNG ? undefined : q);
  let asked = type;
  let blob = await once(asked);
  if (blob && blob.type !== '' && blob.type !== asked) {
    if (asked === fallback) throw new Error(ENCODE_TEXT.noEncoder);
    asked = fallback;
    blob = await once(asked);
    if (blob && blob.type !== '' && blob.type !== asked) throw new Error(ENCODE_TEXT.noEncoder);
  }
  if (!blob) throw new Error(ENCODE_TEXT.notEncoded);
  return blob.type === '' ? new Blob([blob], { type: asked }) : blob;
}
