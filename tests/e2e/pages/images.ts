// Test-only entry page: puts the image pipeline on `window.imagesHarness` with makers of
// real pictures (canvas-encoded JPEG, PNG and WebP, a GIF written by hand, a JPEG with an
// orientation tag) and a way to look inside what the pipeline gives back. Bundled by
// testPages.ts when its test runs; never part of dist/.

import {
  decodePicture,
  encodePicture,
  prepareAvatar,
  preparePicture,
  type EncodeOptions,
} from '../../../client/files/images';

/** What a test learns about a picture blob: its type and size, and decoded, its pixels. */
export interface PictureFacts {
  type: string;
  bytes: number;
  width: number;
  height: number;
  /** RGBA of the named points, each given as fractions of the width and height. */
  samples: Record<string, [number, number, number, number]>;
}

/** What the pipeline left behind after a call: anything not released. */
export interface Leftovers {
  /** Object addresses made and never revoked. */
  addresses: number;
  /** Bitmaps decoded and never closed. */
  bitmaps: number;
  /** Canvases made and still holding pixels. */
  canvases: number;
}

export type Pattern =
  /** Left half red, right half blue. */
  | 'halves'
  /** The middle half blue, the quarters either side red. */
  | 'centre'
  /** Four quadrants: red, green / blue, white. */
  | 'quadrants'
  /** Light and shapes with sensor noise: compresses as a photo does. */
  | 'photo'
  /** Every pixel its own colour: nothing compresses it. */
  | 'noise';

export interface ImagesHarness {
  picture(
    width: number,
    height: number,
    type: string,
    pattern: Pattern,
    quality?: number,
  ): Promise<Blob>;
  /** A GIF of two colours, left half red and right half blue. */
  gif(width: number, height: number): Blob;
  /** `jpeg` with an orientation tag (1 … 8) written in front of everything else. */
  withOrientation(jpeg: Blob, orientation: number): Promise<Blob>;
  /** The first `bytes` bytes of `blob`. */
  cut(blob: Blob, bytes: number): Blob;
  facts(blob: Blob | null, points?: Record<string, [number, number]>): Promise<PictureFacts | null>;
  /** Runs `run` on the pipeline and says what it gave, what it threw, logged and left. */
  watch<T>(
    run: () => Promise<T>,
  ): Promise<{ value: T | null; error: string | null; logs: string[]; left: Leftovers }>;
  decodePicture: typeof decodePicture;
  encodePicture(file: Blob, options: EncodeOptions): ReturnType<typeof encodePicture>;
  prepareAvatar: typeof prepareAvatar;
  preparePicture: typeof preparePicture;
}

declare global {
  interface Window {
    imagesHarness: ImagesHarness;
  }
}

const COLOURS = { red: '#ff0000', green: '#00ff00', blue: '#0000ff', white: '#ffffff' };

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

function paint(
  context: CanvasRenderingContext2D,
  width: number,
  height: number,
  pattern: Pattern,
): void {
  const rect = (colour: string, x: number, y: number, w: number, h: number) => {
    context.fillStyle = colour;
    context.fillRect(x, y, w, h);
  };
  switch (pattern) {
    case 'halves':
      rect(COLOURS.red, 0, 0, width / 2, height);
      rect(COLOURS.blue, width / 2, 0, width / 2, height);
      return;
    case 'centre':
      rect(COLOURS.red, 0, 0, width, height);
      rect(COLOURS.blue, width / 4, 0, width / 2, height);
      return;
    case 'quadrants':
      rect(COLOURS.red, 0, 0, width / 2, height / 2);
      rect(COLOURS.green, width / 2, 0, width / 2, height / 2);
      rect(COLOURS.blue, 0, height / 2, width / 2, height / 2);
      rect(COLOURS.white, width / 2, height / 2, width / 2, height / 2);
      return;
    case 'noise': {
      const next = random(9);
      const image = context.createImageData(width, height);
      const d = image.data;
      for (let i = 0; i < d.length; i += 4) {
        const v = (next() * 256) | 0;
        d[i] = v;
        d[i + 1] = (v * 7) & 255;
        d[i + 2] = 255 - v;
        d[i + 3] = 255;
      }
      context.putImageData(image, 0, 0);
      return;
    }
    case 'photo': {
      const sky = context.createLinearGradient(0, 0, 0, height);
      sky.addColorStop(0, '#5b86b8');
      sky.addColorStop(1, '#3d4f2e');
      context.fillStyle = sky;
      context.fillRect(0, 0, width, height);
      const next = random(5);
      for (let i = 0; i < 200; i++) {
        context.fillStyle = `hsla(${next() * 360}, 40%, ${30 + next() * 40}%, 0.4)`;
        context.beginPath();
        context.arc(next() * width, next() * height, 10 + next() * width * 0.08, 0, Math.PI * 2);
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
    }
  }
}

/** A GIF89a of two palette colours; the picture data as 3-bit LZW codes with a clear code every two pixels. */
function gif(width: number, height: number): Blob {
  const out: number[] = [];
  const word = (n: number) => out.push(n & 0xff, n >> 8);
  out.push(...new TextEncoder().encode('GIF89a'));
  word(width);
  word(height);
  out.push(0xf1, 0, 0); // global palette of 4 colours
  out.push(255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0);
  out.push(0x2c);
  word(0);
  word(0);
  word(width);
  word(height);
  out.push(0, 2); // no local palette; LZW minimum code size 2
  const data: number[] = [];
  let acc = 0;
  let bits = 0;
  const code = (c: number) => {
    acc |= c << bits;
    bits += 3;
    while (bits >= 8) {
      data.push(acc & 0xff);
      acc >>= 8;
      bits -= 8;
    }
  };
  const CLEAR = 4;
  const END = 5;
  let n = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (n % 2 === 0) code(CLEAR);
      code(x < width / 2 ? 0 : 1);
      n++;
    }
  }
  code(END);
  if (bits > 0) data.push(acc & 0xff);
  for (let i = 0; i < data.length; i += 255) {
    const block = data.slice(i, i + 255);
    out.push(block.length, ...block);
  }
  out.push(0, 0x3b);
  return new Blob([new Uint8Array(out)], { type: 'image/gif' });
}

/** An APP1 segment holding one TIFF tag: the orientation. */
function orientationSegment(orientation: number): Uint8Array<ArrayBuffer> {
  const tiff = [
    ...[0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00], // little-endian, first IFD at 8
    ...[0x01, 0x00], // one entry
    ...[0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, orientation, 0x00, 0x00, 0x00],
    ...[0x00, 0x00, 0x00, 0x00], // no next IFD
  ];
  const body = [...new TextEncoder().encode('Exif'), 0, 0, ...tiff];
  const length = body.length + 2;
  return Uint8Array.from([0xff, 0xe1, length >> 8, length & 0xff, ...body]);
}

const made = {
  addresses: new Set<string>(),
  bitmaps: [] as ImageBitmap[],
  canvases: [] as HTMLCanvasElement[],
};
let watching = false;
const createObjectURL = URL.createObjectURL.bind(URL);
const revokeObjectURL = URL.revokeObjectURL.bind(URL);
URL.createObjectURL = (object: Blob | MediaSource) => {
  const url = createObjectURL(object);
  if (watching) made.addresses.add(url);
  return url;
};
URL.revokeObjectURL = (url: string) => {
  made.addresses.delete(url);
  revokeObjectURL(url);
};
const createBitmap = window.createImageBitmap.bind(window) as (
  ...args: unknown[]
) => Promise<ImageBitmap>;
window.createImageBitmap = (async (...args: unknown[]) => {
  const bitmap = await createBitmap(...args);
  if (watching) made.bitmaps.push(bitmap);
  return bitmap;
}) as typeof window.createImageBitmap;
const createElement = document.createElement.bind(document);
document.createElement = ((name: string, options?: ElementCreationOptions) => {
  const element = createElement(name, options);
  if (watching && element instanceof HTMLCanvasElement) made.canvases.push(element);
  return element;
}) as typeof document.createElement;

const logs: string[] = [];
const consoleError = console.error.bind(console);
console.error = (...items: unknown[]) => {
  const first = items[0];
  if (typeof first === 'string' && first.startsWith('[tessivo] ')) {
    const error = items[1];
    logs.push(
      `${first.slice('[tessivo] '.length)}: ${error instanceof Error ? error.message : String(error)}`,
    );
  }
  consoleError(...items);
};

window.imagesHarness = {
  async picture(width, height, type, pattern, quality) {
    const canvas = createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    paint(canvas.getContext('2d')!, width, height, pattern);
    const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, type, quality));
    canvas.width = 0;
    if (!blob || blob.type !== type) throw new Error(`this browser cannot write ${type}`);
    return blob;
  },

  gif,

  async withOrientation(jpeg, orientation) {
    const bytes = new Uint8Array(await jpeg.arrayBuffer());
    if (bytes[0] !== 0xff || bytes[1] !== 0xd8) throw new Error('not a JPEG');
    return new Blob([bytes.subarray(0, 2), orientationSegment(orientation), bytes.subarray(2)], {
      type: 'image/jpeg',
    });
  },

  cut(blob, bytes) {
    return blob.slice(0, bytes, blob.type);
  },

  async facts(blob, points = {}) {
    if (!blob) return null;
    const bitmap = await createBitmap(blob);
    const canvas = createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d', { willReadFrequently: true })!;
    context.drawImage(bitmap, 0, 0);
    const samples: PictureFacts['samples'] = {};
    for (const [name, [fx, fy]] of Object.entries(points)) {
      const x = Math.min(bitmap.width - 1, Math.floor(fx * bitmap.width));
      const y = Math.min(bitmap.height - 1, Math.floor(fy * bitmap.height));
      const d = context.getImageData(x, y, 1, 1).data;
      samples[name] = [d[0]!, d[1]!, d[2]!, d[3]!];
    }
    const facts = {
      type: blob.type,
      bytes: blob.size,
      width: bitmap.width,
      height: bitmap.height,
      samples,
    };
    bitmap.close();
    canvas.width = 0;
    return facts;
  },

  async watch(run) {
    made.addresses.clear();
    made.bitmaps.length = 0;
    made.canvases.length = 0;
    logs.length = 0;
    watching = true;
    let value = null;
    let error: string | null = null;
    try {
      value = await run();
    } catch (e) {
      error = e instanceof Error ? e.message : String(e);
    } finally {
      watching = false;
    }
    const left = {
      addresses: made.addresses.size,
      // A closed bitmap reports no size.
      bitmaps: made.bitmaps.filter((b) => b.width !== 0).length,
      canvases: made.canvases.filter((c) => c.width * c.height !== 0).length,
    };
    return { value, error, logs: [...logs], left };
  },

  decodePicture,
  encodePicture,
  prepareAvatar,
  preparePicture,
};
