// Pictures made ready to send on a weak link: the user's profile picture (a small square
// WebP), and for every picture in a message a preview and, for a large photo, a shrunk
// copy. Neither ever fails: a picture that cannot be prepared is logged and goes without.

import { logError } from '../../core/log';
import { decodePicture, type DecodedPicture } from './decode';
import { JPEG, PNG, WEBP, drawPicture, encodeCanvas, releaseCanvas } from './encode';
import { centreSquare, cropToPixels, fitBox, fitWidth, normaliseType, type Size } from './geometry';

/** 25 MiB: the largest picture a user may pick as their profile picture. */
export const AVATAR_LARGEST_INPUT = 26214400;
export const AVATAR_INPUT_TYPES: ReadonlySet<string> = new Set([JPEG, PNG, WEBP, 'image/gif']);
export const AVATAR_WIDTH = 256;
export const AVATAR_QUALITIES = [0.82, 0.6, 0.4] as const;
/** Profile pictures and previews stay cheap to fetch on a weak link. */
export const SMALL_PICTURE_LIMIT = 102400;

export const PREVIEW_SIDE = 320;
export const PREVIEW_QUALITY = 0.7;
export const SHRUNK_SIDE = 1600;
export const SHRUNK_QUALITY = 0.82;
export const SHRINKABLE: ReadonlySet<string> = new Set([JPEG, PNG, WEBP]);

export const AVATAR_TEXT = {
  type: 'Choose a JPEG, PNG, WebP or GIF picture.',
  size: 'Choose a picture under 25 MB.',
  tooLarge: 'The picture stayed over 100 KB at the lowest quality.',
} as const;

/** What is wrong with `file` as a profile picture, or null when it may be tried. */
export function checkAvatarPicture(file: { type: string; size: number }): string | null {
  if (!AVATAR_INPUT_TYPES.has(normaliseType(file.type))) return AVATAR_TEXT.type;
  if (file.size > AVATAR_LARGEST_INPUT) return AVATAR_TEXT.size;
  return null;
}

/**
 * The profile picture made from `file`: its centre square, at most 256 pixels wide, as
 * WebP of at most 100 KB (the best of three qualities that fits). Null when that cannot
 * be made; the reason is logged.
 */
export async function prepareAvatar(file: Blob): Promise<Blob | null> {
  let picture: DecodedPicture | null = null;
  let canvas: HTMLCanvasElement | null = null;
  try {
    picture = await decodePicture(file);
    const box = cropToPixels(
      centreSquare(picture.width, picture.height),
      picture.width,
      picture.height,
    );
    const size = fitWidth(box.width, box.height, AVATAR_WIDTH);
    canvas = drawPicture(picture, box, size.width, size.height).canvas;
    picture.release();
    // One drawing, encoded at falling qualities until one is small enough.
    for (const quality of AVATAR_QUALITIES) {
      const blob = await encodeCanvas(canvas, WEBP, quality, JPEG);
      if (blob.size <= SMALL_PICTURE_LIMIT) return blob;
    }
    throw new Error(AVATAR_TEXT.tooLarge);
  } catch (error) {
    logError('avatar.prepare', error);
    return null;
  } finally {
    picture?.release();
    if (canvas) releaseCanvas(canvas);
  }
}

export interface PreparedPicture {
  /** Fits in 320 × 320, at most 100 KB; sent with every picture. */
  preview: Blob | null;
  /** A photo's copy that fits in 1600 × 1600, only when smaller than the picked file. */
  shrunk: Blob | null;
}

/**
 * The preview of a picked picture of `type`, and its shrunk copy when it is a large photo.
 * Decoded once; empty when the picture cannot be read (it is then sent as it is).
 */
export async function preparePicture(file: Blob, type: string): Promise<PreparedPicture> {
  let picture: DecodedPicture | null = null;
  try {
    picture = await decodePicture(file);
    const preview = await renderPreview(picture);
    const shrunk = await renderShrunk(picture, normaliseType(type), file.size);
    return { preview, shrunk };
  } catch (error) {
    logError('image.prepare', error);
    return { preview: null, shrunk: null };
  } finally {
    picture?.release();
  }
}

/**
 * Draws the whole picture at `size` once and encodes it as the first of `types` that the
 * browser writes exactly, at `quality`; null when it writes none of them.
 */
async function render(
  picture: DecodedPicture,
  size: Size,
  types: readonly string[],
  quality: number,
): Promise<Blob | null> {
  const whole = { x: 0, y: 0, width: picture.width, height: picture.height };
  const { canvas } = drawPicture(picture, whole, size.width, size.height);
  try {
    for (const type of types) {
      const blob = await encodeExactly(canvas, type, quality);
      if (blob) return blob;
    }
    return null;
  } finally {
    releaseCanvas(canvas);
  }
}

/** The canvas as exactly `type`, or null where the browser writes another type or nothing. */
function encodeExactly(
  canvas: HTMLCanvasElement,
  type: string,
  quality: number,
): Promise<Blob | null> {
  return new Promise((resolve) =>
    canvas.toBlob((blob) => resolve(blob && blob.type === type ? blob : null), type, quality),
  );
}

async function renderPreview(picture: DecodedPicture): Promise<Blob | null> {
  const size = fitBox(picture.width, picture.height, PREVIEW_SIDE);
  const preview = await render(picture, size, [WEBP, JPEG], PREVIEW_QUALITY);
  return preview && preview.size <= SMALL_PICTURE_LIMIT ? preview : null;
}

async function renderShrunk(
  picture: DecodedPicture,
  type: string,
  pickedSize: number,
): Promise<Blob | null> {
  if (!SHRINKABLE.has(type) || Math.max(picture.width, picture.height) <= SHRUNK_SIDE) {
    return null;
  }
  const size = fitBox(picture.width, picture.height, SHRUNK_SIDE);
  const shrunk = await render(picture, size, [type === JPEG ? JPEG : WEBP], SHRUNK_QUALITY);
  return shrunk && shrunk.size < pickedSize ? shrunk : null;
}
