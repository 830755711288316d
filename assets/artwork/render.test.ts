// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { artworkDir, iconsDir, renderArtwork } from './render';

/** "width height" of each frame, as ImageMagick reads the file. */
function frames(path: string): string[] {
  return execFileSync('/usr/bin/identify', ['-format', '%w %h\n', path], { encoding: 'utf8' })
    .trim()
    .split('\n');
}

describe('the rendered artwork', () => {
  renderArtwork();

  test.each([
    ['velmoraTessivo-logo.webp', '640 135'],
    ['compass-nav2.webp', '64 64'],
    ['l-compass-132.webp', '132 132'],
    ['chatbox-cut-image.webp', '600 800'],
    ['cloudFish-mailer.webp', '192 116'],
    ['privacyandterms-icon.png', '108 141'],
  ])('%s is %s pixels', (name, size) => {
    expect(frames(join(artworkDir, name))).toEqual([size]);
  });

  test.each([
    ['32x32.png', ['32 32']],
    ['128x128.png', ['128 128']],
    ['128x128@2x.png', ['256 256']],
    ['icon.ico', ['16 16', '24 24', '32 32', '48 48', '64 64', '128 128', '256 256']],
  ])('bundle icon %s', (name, sizes) => {
    expect(frames(join(iconsDir, name))).toEqual(sizes);
  });

  test('the macOS icon holds 16 to 512 pixels', () => {
    const listing = execFileSync('icns2png', ['-l', join(iconsDir, 'icon.icns')], {
      encoding: 'utf8',
    });
    for (const size of ['16x16', '32x32', '128x128', '256x256', '512x512']) {
      expect(listing).toContain(` ${size} 32-bit icon`);
    }
  });

  test('unchanged drawings are not rendered again', () => {
    const before = statSync(join(iconsDir, 'icon.ico')).mtimeMs;
    renderArtwork();
    expect(statSync(join(iconsDir, 'icon.ico')).mtimeMs).toBe(before);
  });
});
