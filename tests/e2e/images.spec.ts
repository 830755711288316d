// The image pipeline in Chromium's own decoder, canvas and encoders, on pictures the test
// makes: previews and shrunk copies, profile pictures, the encoder's crop, width and
// cut-out, a camera's orientation tag, and pictures that are not what they claim to be.
// Every call is watched for what it leaves behind: object addresses, bitmaps, canvases.

import type { Page } from '@playwright/test';
import { baseURL, onHost } from './env';
import { test as base, expect } from './fixtures';
import type { PictureFacts } from './pages/images';
import { serveTestPage } from './testPages';

const test = base.extend<{ page: Page }>({
  page: async ({ appBrowser }, use) => {
    const context = await appBrowser.newContext({ baseURL });
    const page = await context.newPage();
    await page.goto(await serveTestPage(context, 'images'));
    await page.waitForFunction(() => window.imagesHarness !== undefined);
    await use(page);
    await context.close();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

type Rgba = [number, number, number, number];
const RED: Rgba = [255, 0, 0, 255];
const GREEN: Rgba = [0, 255, 0, 255];
const BLUE: Rgba = [0, 0, 255, 255];
const WHITE: Rgba = [255, 255, 255, 255];
const NOTHING_LEFT = { addresses: 0, bitmaps: 0, canvases: 0 };

/** Lossy encoders move colours a little; a wrong picture is far off. */
function expectNear(got: Rgba | undefined, want: Rgba, name: string): void {
  expect(got, name).toBeDefined();
  const off = Math.max(...got!.map((v, i) => Math.abs(v - want[i]!)));
  expect(off, `${name}: ${got!.join(',')} is not near ${want.join(',')}`).toBeLessThanOrEqual(48);
}

function size(facts: PictureFacts | null): string | null {
  return facts && `${facts.type} ${facts.width} × ${facts.height}`;
}

test.describe('preparePicture', () => {
  const cases = [
    {
      name: 'a 4000 × 3000 JPEG: WebP preview, JPEG shrunk copy',
      make: { width: 4000, height: 3000, type: 'image/jpeg', quality: 0.92 },
      preview: 'image/webp 320 × 240',
      shrunk: 'image/jpeg 1600 × 1200',
    },
    {
      name: 'a portrait 1500 × 2000 PNG: shrunk copy as WebP',
      make: { width: 1500, height: 2000, type: 'image/png', quality: undefined },
      preview: 'image/webp 240 × 320',
      shrunk: 'image/webp 1200 × 1600',
    },
    {
      name: 'a 1600 × 1200 JPEG is not over 1600: preview only',
      make: { width: 1600, height: 1200, type: 'image/jpeg', quality: 0.92 },
      preview: 'image/webp 320 × 240',
      shrunk: null,
    },
    {
      name: 'a 200 × 100 WebP keeps its size in the preview',
      make: { width: 200, height: 100, type: 'image/webp', quality: 0.9 },
      preview: 'image/webp 200 × 100',
      shrunk: null,
    },
    {
      name: 'a 1 × 1 PNG',
      make: { width: 1, height: 1, type: 'image/png', quality: undefined },
      preview: 'image/webp 1 × 1',
      shrunk: null,
    },
  ];
  for (const { name, make, preview, shrunk } of cases) {
    test(name, async ({ page }) => {
      const got = await page.evaluate(async (m) => {
        const h = window.imagesHarness;
        const file = await h.picture(m.width, m.height, m.type, 'photo', m.quality);
        const run = await h.watch(() => h.preparePicture(file, m.type));
        return {
          fileBytes: file.size,
          run: { ...run, value: null },
          preview: await h.facts(run.value?.preview ?? null),
          shrunk: await h.facts(run.value?.shrunk ?? null),
        };
      }, make);
      expect(got.run).toEqual({ value: null, error: null, logs: [], left: NOTHING_LEFT });
      expect(size(got.preview)).toBe(preview);
      expect(got.preview!.bytes).toBeLessThanOrEqual(102400);
      expect(size(got.shrunk)).toBe(shrunk);
      if (got.shrunk) expect(got.shrunk.bytes).toBeLessThan(got.fileBytes);
    });
  }

  test('a GIF gets a preview and never a shrunk copy', async ({ page }) => {
    const got = await page.evaluate(async () => {
      const h = window.imagesHarness;
      const file = h.gif(2400, 1200);
      const run = await h.watch(() => h.preparePicture(file, 'image/gif'));
      return {
        left: run.left,
        preview: await h.facts(run.value?.preview ?? null, {
          left: [0.25, 0.5],
          right: [0.75, 0.5],
        }),
        shrunk: run.value?.shrunk ?? null,
      };
    });
    expect(got.left).toEqual(NOTHING_LEFT);
    expect(size(got.preview)).toBe('image/webp 320 × 160');
    expectNear(got.preview!.samples.left, RED, 'left');
    expectNear(got.preview!.samples.right, BLUE, 'right');
    expect(got.shrunk).toBeNull();
  });

  test('a shrunk copy no smaller than the picked file is dropped', async ({ page }) => {
    // Noise written at the lowest JPEG quality is small; drawn smaller and written at the
    // shrunk copy's quality it is many times larger.
    const got = await page.evaluate(async () => {
      const h = window.imagesHarness;
      const file = await h.picture(1700, 1000, 'image/jpeg', 'noise', 0.01);
      const value = await h.preparePicture(file, 'image/jpeg');
      return { preview: await h.facts(value.preview), shrunk: value.shrunk };
    });
    expect(size(got.preview)).toBe('image/webp 320 × 188');
    expect(got.shrunk).toBeNull();
  });

  test('a type that cannot be shrunk is not, whatever the bytes are', async ({ page }) => {
    const got = await page.evaluate(async () => {
      const h = window.imagesHarness;
      const file = await h.picture(2000, 1000, 'image/jpeg', 'photo', 0.92);
      const value = await h.preparePicture(file, 'image/gif');
      return { preview: await h.facts(value.preview), shrunk: value.shrunk };
    });
    expect(size(got.preview)).toBe('image/webp 320 × 160');
    expect(got.shrunk).toBeNull();
  });
});

test.describe('prepareAvatar', () => {
  const cases = [
    { w: 1000, h: 500, want: 'image/webp 256 × 256' },
    { w: 500, h: 1000, want: 'image/webp 256 × 256' },
    { w: 100, h: 80, want: 'image/webp 80 × 80' },
    { w: 1, h: 1, want: 'image/webp 1 × 1' },
  ];
  for (const { w, h, want } of cases) {
    test(`${w} × ${h}: the centre square as ${want}`, async ({ page }) => {
      const got = await page.evaluate(
        async ({ w, h }) => {
          const harness = window.imagesHarness;
          // Blue in the middle, red at the sides: the centre square of a wide picture is all blue.
          const file = await harness.picture(w, h, 'image/png', w >= h ? 'centre' : 'quadrants');
          const run = await harness.watch(() => harness.prepareAvatar(file));
          const facts = await harness.facts(run.value, {
            topLeft: [0.05, 0.05],
            middle: [0.5, 0.5],
            bottomRight: [0.95, 0.95],
          });
          return { ...run, value: facts };
        },
        { w, h },
      );
      expect(got.error).toBeNull();
      expect(got.logs).toEqual([]);
      expect(got.left).toEqual(NOTHING_LEFT);
      expect(size(got.value)).toBe(want);
      expect(got.value!.bytes).toBeLessThanOrEqual(102400);
      if (w === 1000) {
        for (const [name, rgba] of Object.entries(got.value!.samples)) expectNear(rgba, BLUE, name);
      }
      if (h === 1000) {
        // The middle square of a tall picture of quadrants: red, green above blue, white.
        expectNear(got.value!.samples.topLeft, RED, 'topLeft');
        expectNear(got.value!.samples.bottomRight, WHITE, 'bottomRight');
      }
    });
  }
});

test.describe('orientation written by a camera', () => {
  // Stored 60 × 40 with the left half red; the tag says how to turn it upright.
  const cases: {
    orientation: number;
    want: string;
    red: [number, number];
    blue: [number, number];
  }[] = [
    { orientation: 1, want: '60 × 40', red: [0.25, 0.5], blue: [0.75, 0.5] },
    { orientation: 3, want: '60 × 40', red: [0.75, 0.5], blue: [0.25, 0.5] },
    { orientation: 6, want: '40 × 60', red: [0.5, 0.25], blue: [0.5, 0.75] },
    { orientation: 8, want: '40 × 60', red: [0.5, 0.75], blue: [0.5, 0.25] },
  ];
  for (const { orientation, want, red, blue } of cases) {
    test(`orientation ${orientation} comes out upright`, async ({ page }) => {
      const got = await page.evaluate(
        async ({ orientation, red, blue }) => {
          const h = window.imagesHarness;
          const stored = await h.picture(60, 40, 'image/jpeg', 'halves', 0.95);
          const file = await h.withOrientation(stored, orientation);
          const decoded = await h.decodePicture(file);
          const decodedSize = `${decoded.width} × ${decoded.height}`;
          decoded.release();
          const encoded = await h.encodePicture(file, {
            mimeType: 'image/png',
            quality: 1,
            maxWidth: 100,
          });
          const prepared = await h.preparePicture(file, 'image/jpeg');
          return {
            decodedSize,
            encoded: await h.facts(encoded.blob, { red, blue }),
            preview: await h.facts(prepared.preview),
          };
        },
        { orientation, red, blue },
      );
      expect(got.decodedSize).toBe(want);
      expect(`${got.encoded!.width} × ${got.encoded!.height}`).toBe(want);
      expectNear(got.encoded!.samples.red, RED, 'red side');
      expectNear(got.encoded!.samples.blue, BLUE, 'blue side');
      expect(`${got.preview!.width} × ${got.preview!.height}`).toBe(want);
    });
  }
});

test.describe('encodePicture', () => {
  test('keeps the crop and bounds the width', async ({ page }) => {
    const got = await page.evaluate(async () => {
      const h = window.imagesHarness;
      const file = await h.picture(400, 300, 'image/png', 'quadrants');
      const run = await h.watch(() =>
        h.encodePicture(file, {
          mimeType: ' IMAGE/WEBP ',
          quality: 0.9,
          maxWidth: 100,
          crop: { x: 0.5, y: 0, width: 0.5, height: 0.5 },
        }),
      );
      const facts = await h.facts(run.value?.blob ?? null, {
        corner: [0.1, 0.1],
        middle: [0.5, 0.5],
      });
      return { left: run.left, facts, size: run.value && [run.value.width, run.value.height] };
    });
    expect(got.left).toEqual(NOTHING_LEFT);
    expect(got.size).toEqual([100, 75]);
    expect(size(got.facts)).toBe('image/webp 100 × 75');
    expectNear(got.facts!.samples.corner, GREEN, 'corner');
    expectNear(got.facts!.samples.middle, GREEN, 'middle');
  });

  test('never enlarges', async ({ page }) => {
    const got = await page.evaluate(async () => {
      const h = window.imagesHarness;
      const file = await h.picture(30, 20, 'image/png', 'halves');
      const out = await h.encodePicture(file, {
        mimeType: 'image/jpeg',
        quality: 0.8,
        maxWidth: 4000,
      });
      return [out.width, out.height, out.blob.type];
    });
    expect(got).toEqual([30, 20, 'image/jpeg']);
  });

  // A type the canvas cannot write falls back: JPEG without a cut-out, PNG with one.
  const types = [
    { mimeType: 'image/bmp', cutout: false, want: 'image/jpeg' },
    { mimeType: 'image/bmp', cutout: true, want: 'image/png' },
    { mimeType: 'image/webp', cutout: true, want: 'image/webp' },
    { mimeType: 'image/png', cutout: false, want: 'image/png' },
  ];
  for (const { mimeType, cutout, want } of types) {
    test(`asked for ${mimeType} (cut-out: ${cutout}) writes ${want}`, async ({ page }) => {
      const got = await page.evaluate(
        async ({ mimeType, cutout }) => {
          const h = window.imagesHarness;
          const file = await h.picture(40, 20, 'image/png', 'halves');
          const mask = { mask: new Uint8Array([255, 0]), width: 2, height: 1 };
          const out = await h.encodePicture(file, {
            mimeType,
            quality: 0.9,
            maxWidth: 40,
            ...(cutout ? { cutout: mask } : {}),
          });
          return out.blob.type;
        },
        { mimeType, cutout },
      );
      expect(got).toBe(want);
    });
  }

  test('a cut-out makes the background transparent, with the edges asked for', async ({ page }) => {
    const got = await page.evaluate(async () => {
      const h = window.imagesHarness;
      // A 2 × 1 matte over a 200 × 100 picture: subject on the left, background on the right.
      const file = await h.picture(200, 100, 'image/png', 'halves');
      const cutout = { mask: new Uint8Array([255, 0]), width: 2, height: 1 };
      const points = { left: [0.1, 0.5], seam: [0.5, 0.5], right: [0.9, 0.5] } as Record<
        string,
        [number, number]
      >;
      const sharp = await h.encodePicture(file, {
        mimeType: 'image/png',
        quality: 1,
        maxWidth: 200,
        cutout,
      });
      const soft = await h.encodePicture(file, {
        mimeType: 'image/webp',
        quality: 1,
        maxWidth: 200,
        cutout: { ...cutout, edges: { shrink: 3, softness: 4 } },
      });
      return { sharp: await h.facts(sharp.blob, points), soft: await h.facts(soft.blob, points) };
    });
    expect(size(got.sharp)).toBe('image/png 200 × 100');
    expectNear(got.sharp!.samples.left, RED, 'left');
    expect(got.sharp!.samples.right![3]).toBe(0);
    // Half-way between subject and background the matte is half.
    expect(got.sharp!.samples.seam![3]).toBeGreaterThan(64);
    expect(got.sharp!.samples.seam![3]).toBeLessThan(192);
    expect(size(got.soft)).toBe('image/webp 200 × 100');
    expect(got.soft!.samples.left![3]).toBeGreaterThan(240);
    expect(got.soft!.samples.right![3]).toBe(0);
  });

  const refusals = [
    {
      name: 'a cut-out asked as JPEG, refused before anything is decoded',
      file: 'text',
      options: { mimeType: 'image/jpeg', cutout: { bytes: 1, width: 1, height: 1 } },
      error: 'A JPEG cannot hold a cut-out; ask for WebP or PNG.',
    },
    {
      name: 'a mask of the wrong byte count, refused before anything is decoded',
      file: 'text',
      options: { mimeType: 'image/png', cutout: { bytes: 5, width: 2, height: 2 } },
      error: 'A 2 × 2 mask has 4 bytes, not 5.',
    },
    {
      name: 'a mask of no size',
      file: 'png',
      options: { mimeType: 'image/png', cutout: { bytes: 0, width: 0, height: 3 } },
      error: 'A mask must be at least 1 × 1, not 0 × 3.',
    },
    {
      name: 'a file that is not a picture',
      file: 'text',
      options: { mimeType: 'image/webp' },
      error: 'The image could not be decoded.',
    },
    {
      name: 'a cut-off JPEG',
      file: 'truncated',
      options: { mimeType: 'image/webp' },
      error: 'The image could not be decoded.',
    },
    {
      name: 'an empty file',
      file: 'empty',
      options: { mimeType: 'image/webp' },
      error: 'The image could not be decoded.',
    },
  ];
  for (const { name, file, options, error } of refusals) {
    test(name, async ({ page }) => {
      const got = await page.evaluate(
        async ({ file, options }) => {
          const h = window.imagesHarness;
          const jpeg = await h.picture(300, 200, 'image/jpeg', 'photo', 0.9);
          const blob =
            file === 'text'
              ? new Blob(['not a picture at all'], { type: 'image/png' })
              : file === 'truncated'
                ? h.cut(jpeg, Math.floor(jpeg.size / 2))
                : file === 'empty'
                  ? new Blob([], { type: 'image/jpeg' })
                  : await h.picture(20, 20, 'image/png', 'halves');
          const cutout = options.cutout && {
            mask: new Uint8Array(options.cutout.bytes),
            width: options.cutout.width,
            height: options.cutout.height,
          };
          const run = await h.watch(() =>
            h.encodePicture(blob, {
              mimeType: options.mimeType,
              quality: 0.8,
              maxWidth: 100,
              ...(cutout ? { cutout } : {}),
            }),
          );
          return { ...run, value: run.value && 'a picture' };
        },
        { file, options },
      );
      expect(got).toEqual({ value: null, error, logs: [], left: NOTHING_LEFT });
    });
  }
});

test.describe('pictures that cannot be prepared', () => {
  for (const file of ['not a picture', 'a cut-off JPEG'] as const) {
    test(`${file}: logged, nothing made, nothing left`, async ({ page }) => {
      const got = await page.evaluate(async (file) => {
        const h = window.imagesHarness;
        const jpeg = await h.picture(300, 200, 'image/jpeg', 'photo', 0.9);
        const blob =
          file === 'not a picture'
            ? new Blob(['not a picture at all'], { type: 'image/jpeg' })
            : h.cut(jpeg, Math.floor(jpeg.size / 2));
        const prepared = await h.watch(() => h.preparePicture(blob, 'image/jpeg'));
        const avatar = await h.watch(() => h.prepareAvatar(blob));
        return { prepared, avatar };
      }, file);
      expect(got.prepared).toEqual({
        value: { preview: null, shrunk: null },
        error: null,
        logs: ['image.prepare: The image could not be decoded.'],
        left: NOTHING_LEFT,
      });
      expect(got.avatar).toEqual({
        value: null,
        error: null,
        logs: ['avatar.prepare: The image could not be decoded.'],
        left: NOTHING_LEFT,
      });
    });
  }
});
