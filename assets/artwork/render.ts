// Renders the product's pictures from the SVG drawings beside this file with Debian's
// tools (rsvg-convert, cwebp, ImageMagick's convert, png2icns):
//
//   build/artwork/  the pictures the interface imports as "@artwork/<name>"; the build
//                   gives them content-hashed names ("velmoraTessivo-logo-<hash>.webp")
//   build/icons/    the desktop host's bundle icons (32x32.png, 128x128.png,
//                   128x128@2x.png, icon.ico, icon.icns)
//
// Nothing rendered is checked in. The Vite plugin below renders before every build, dev
// server and unit-test run; a run with unchanged drawings reuses the earlier output.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
export const artworkDir = join(root, 'build/artwork');
export const iconsDir = join(root, 'build/icons');

interface Picture {
  /** Output file name in build/artwork (its stem becomes the built asset's name). */
  out: string;
  /** Drawing in this folder. */
  source: string;
  /** Width in pixels; the height follows the drawing's proportions. */
  width: number;
  /** WebP quality; omitted means lossless. */
  quality?: number;
}

// Widths are about three times the largest size the pictures are shown at, so they stay
// sharp on high-density screens.
const pictures: readonly Picture[] = [
  { out: 'velmoraTessivo-logo.webp', source: 'velmoraTessivo-logo.svg', width: 640, quality: 92 },
  { out: 'compass-nav2.webp', source: 'app-icon-small.svg', width: 64 },
  { out: 'l-compass-132.webp', source: 'l-compass-132.svg', width: 132 },
  { out: 'chatbox-cut-image.webp', source: 'chatbox-cut-image.svg', width: 600, quality: 70 },
  { out: 'cloudFish-mailer.webp', source: 'cloudFish-mailer.svg', width: 192, quality: 90 },
  { out: 'privacyandterms-icon.png', source: 'privacyandterms-icon.svg', width: 108 },
];

// Small sizes use the simplified drawing; from 48 px on the full one reads well.
const iconSource = (size: number): string => (size <= 32 ? 'app-icon-small.svg' : 'app-icon.svg');
const icoSizes = [16, 24, 32, 48, 64, 128, 256];
const icnsSizes = [16, 32, 128, 256, 512];

function run(tool: string, args: string[]): void {
  try {
    execFileSync(tool, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    const err = error as NodeJS.ErrnoException & { stderr?: Buffer };
    if (err.code === 'ENOENT') {
      throw new Error(
        `${tool} is missing; install Debian's librsvg2-bin, webp, imagemagick and icnsutils`,
      );
    }
    throw new Error(
      `${tool} ${args.join(' ')} failed: ${err.stderr?.toString().trim() ?? err.message}`,
    );
  }
}

// ImageMagick's own convert; a wrapper of the same name elsewhere on PATH may alter output.
const convertTool = existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';

function svgToPng(source: string, width: number, out: string, height = width): void {
  const args = ['--width', String(width), '--output', out, join(here, source)];
  // Square icons are rendered to exact squares; pictures keep their proportions.
  if (source.startsWith('app-icon')) args.unshift('--height', String(height));
  run('rsvg-convert', args);
}

/** A fingerprint of everything the output depends on. */
function fingerprint(): string {
  const hash = createHash('sha256');
  hash.update(readFileSync(fileURLToPath(import.meta.url)));
  const sources = new Set([...pictures.map((p) => p.source), 'app-icon.svg', 'app-icon-small.svg']);
  for (const source of [...sources].sort())
    hash.update(source).update(readFileSync(join(here, source)));
  return hash.digest('hex');
}

function expectedFiles(): string[] {
  return [
    ...pictures.map((p) => join(artworkDir, p.out)),
    ...['32x32.png', '128x128.png', '128x128@2x.png', 'icon.ico', 'icon.icns'].map((f) =>
      join(iconsDir, f),
    ),
  ];
}

/** Renders every picture and icon unless the output is already up to date. */
export function renderArtwork(): void {
  const stamp = join(artworkDir, '.fingerprint');
  const want = fingerprint();
  if (
    existsSync(stamp) &&
    readFileSync(stamp, 'utf8') === want &&
    expectedFiles().every((f) => existsSync(f))
  ) {
    return;
  }
  mkdirSync(artworkDir, { recursive: true });
  mkdirSync(iconsDir, { recursive: true });
  // Each file is made in a scratch folder and moved into place, so a build running at the
  // same time never reads a half-written picture.
  const work = mkdtempSync(join(dirname(artworkDir), '.artwork-'));
  try {
    const place = (file: string, dir: string, name: string) =>
      renameSync(join(work, file), join(dir, name));

    for (const p of pictures) {
      const png = `${p.out}.png`;
      svgToPng(p.source, p.width, join(work, png));
      if (p.out.endsWith('.png')) {
        place(png, artworkDir, p.out);
        continue;
      }
      const quality =
        p.quality === undefined
          ? ['-lossless', '-exact']
          : ['-q', String(p.quality), '-alpha_q', String(p.quality)];
      run('cwebp', ['-quiet', '-m', '6', ...quality, join(work, png), '-o', join(work, p.out)]);
      place(p.out, artworkDir, p.out);
    }

    const sizes = [...new Set([...icoSizes, ...icnsSizes])].sort((a, b) => a - b);
    for (const size of sizes) svgToPng(iconSource(size), size, join(work, `icon-${size}.png`));
    const sized = (list: number[]) => list.map((size) => join(work, `icon-${size}.png`));
    run(convertTool, [...sized(icoSizes), join(work, 'icon.ico')]);
    run('png2icns', [join(work, 'icon.icns'), ...sized(icnsSizes)]);
    place('icon-32.png', iconsDir, '32x32.png');
    place('icon-128.png', iconsDir, '128x128.png');
    place('icon-256.png', iconsDir, '128x128@2x.png');
    place('icon.ico', iconsDir, 'icon.ico');
    place('icon.icns', iconsDir, 'icon.icns');

    writeFileSync(stamp, want);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/**
 * Renders the artwork before Vite resolves anything and lets code, style sheets and the
 * page refer to it as "@artwork/<file>".
 */
export function artwork(): Plugin {
  return {
    name: 'tessivo-artwork',
    config() {
      return { resolve: { alias: { '@artwork': artworkDir } } };
    },
    configResolved() {
      renderArtwork();
    },
  };
}
