import { describe, expect, test } from 'vitest';
import {
  JPEG,
  PNG,
  WEBP,
  downloadMinutes,
  encodingWidth,
  mainButtonLabel,
  modelSection,
  namingType,
  resultName,
  resultPlan,
  sizeChange,
} from './imageToolRules';

describe('the result plan', () => {
  test.each([
    // [remove, compress, format, plan type or null, label]
    [false, false, WEBP, null, 'Compress'],
    [true, false, JPEG, PNG, 'Remove background'],
    [false, true, JPEG, JPEG, 'Compress'],
    [true, true, PNG, PNG, 'Remove & compress'],
    // A JPEG cannot hold a cut-out.
    [true, true, JPEG, WEBP, 'Remove & compress'],
  ])('remove %s, compress %s, %s: %s, button "%s"', (remove, compress, format, type, label) => {
    const plan = resultPlan(remove, compress, format);
    expect(plan?.type ?? null).toBe(type);
    expect(mainButtonLabel(plan)).toBe(label);
  });
});

test.each([
  // [field, compress, width]
  ['100', true, 320],
  ['5000', true, 4096],
  ['', true, 1600],
  ['0', true, 1600],
  ['  900 ', true, 900],
  ['1200', false, 8192],
  ['abc', true, 1600],
])('width field "%s" (compress %s) encodes at %i', (field, compress, width) => {
  expect(encodingWidth(field, compress)).toBe(width);
});

test.each([
  // [source name, cut-out, type, result]
  ['Holiday.photo.JPG', false, WEBP, 'Holiday.photo-compressed.webp'],
  ['cat.png', true, PNG, 'cat-cutout.png'],
  ['.png', true, PNG, 'image-cutout.png'],
  ['  spaced .jpeg', false, JPEG, 'spaced-compressed.jpg'],
  ['dir.v2/noext', false, WEBP, 'dir.v2/noext-compressed.webp'],
  ['shot', true, 'image/avif', 'shot-cutout.png'],
])('%s, cut-out %s, %s → %s', (name, cutout, type, result) => {
  expect(resultName(name, cutout, type)).toBe(result);
});

test.each([
  // [chosen bytes, result bytes, text]
  [0, 100, ''],
  [1000, 250, ' • ~75% smaller'],
  [1000, 1000, ' • ~0% smaller'],
  [1000, 1005, ' • ~0% smaller'],
  [1000, 1006, ' • ~1% larger'],
  [1000, 1500, ' • ~50% larger'],
  [200, 1, ' • ~100% smaller'],
])('a %i-byte file becoming %i bytes reads "%s"', (a, b, text) => {
  expect(sizeChange(a, b)).toBe(text);
});

test.each([
  [WEBP, PNG, PNG],
  [WEBP, 'image/bmp', WEBP],
  [JPEG, '', JPEG],
])('a %s plan that the encoder wrote as "%s" is named as %s', (plan, actual, named) => {
  expect(namingType(plan, actual)).toBe(named);
});

describe('the model section', () => {
  const total = 88153074;
  const status = (
    phase: 'checking' | 'ready' | 'missing' | 'downloading' | 'waiting',
    loaded: number,
    error: string | null = null,
  ) => ({ phase, loaded, total, error }) as const;

  test('the production model takes 23 minutes at 512 kbps', () => {
    expect(downloadMinutes(total)).toBe(23);
  });

  test.each([
    [status('checking', 0), false, 'Looking for the background model on this device…', null],
    [status('ready', total), false, null, null],
    [
      status('downloading', 12_400_000),
      false,
      'Downloading the background model: 12 of 88 MB. You can close this window; the download goes on.',
      'Pause',
    ],
    [
      status('waiting', 40_000_000),
      false,
      'The connection dropped at 40 of 88 MB. The download goes on when the link is back.',
      'Pause',
    ],
    [
      status('missing', 8_388_608, 'Could not download the model. Try again.'),
      false,
      'Could not download the model. Try again. 8 of 88 MB of the background model are on this device.',
      'Continue download',
    ],
    [
      status('missing', 0),
      false,
      'Removing a background needs a model of 88 MB, downloaded once to this device.',
      'Download (88 MB)',
    ],
    [
      status('missing', 0),
      true,
      'Removing a background needs a model of 88 MB, downloaded once to this device. On a 512 kbps link that takes about 23 minutes.',
      'Download (88 MB)',
    ],
  ])('%o (low bandwidth %s)', (s, lowBandwidth, text, button) => {
    const section = modelSection(s, lowBandwidth);
    expect(section.text).toBe(text);
    expect(section.button?.label ?? null).toBe(button);
    expect(section.button?.pauses ?? false).toBe(
      s.phase === 'downloading' || s.phase === 'waiting',
    );
  });
});
