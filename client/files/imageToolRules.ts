// The image tool's rules, apart from its widgets: what a run makes of the chosen modes,
// the width it encodes at, what the result is called, how its size change reads, and
// what the model section says. Pure functions, so the dialog only shows what they give.

import type { ModelStatus } from '../background_removal/modelDownload';
import { pictureExtension } from './images';

export const WEBP = 'image/webp';
export const JPEG = 'image/jpeg';
export const PNG = 'image/png';

export const QUALITY_MIN = 70;
export const QUALITY_MAX = 80;
export const QUALITY_START = 75;
export const WIDTH_MIN = 320;
export const WIDTH_MAX = 4096;
export const WIDTH_STEP = 100;
export const WIDTH_START = 1600;
/** Without compression the picture keeps its size (the encoder's own upper bound). */
export const FULL_SIZE_WIDTH = 8192;
export const WIDTH_PRESETS: readonly number[] = [1200, 900, 600, 320];
export const EDGE_DELAY_MS = 120;
/** The link speed the download-time estimate assumes, in kbit/s. */
export const ESTIMATE_KBPS = 512;

export interface FormatOption {
  type: string;
  label: string;
}

export const FORMATS: readonly FormatOption[] = [
  { type: WEBP, label: 'WebP (recommended)' },
  { type: JPEG, label: 'JPG' },
  { type: PNG, label: 'PNG (larger)' },
];
/** The JPG option's label while removal is on. */
export const JPEG_WITHOUT_TRANSPARENCY = 'JPG (no transparency)';

export const TOOL_TEXTS = {
  title: 'Edit image',
  intro: 'Remove the background, make the file smaller, or both.',
  close: 'Close',
  dropTitle: 'Drop an image here',
  dropHint: 'or click to choose one — JPG, PNG or WebP',
  fileLabel: 'Image file',
  modes: 'What to do with the image',
  removeBackground: 'Remove background',
  compress: 'Compress',
  edgeShrink: 'Edge shrink',
  edgeSoftness: 'Edge softness',
  compression: 'Compression',
  quality: 'Quality',
  maxWidth: 'Max width',
  presets: 'Width presets',
  format: 'Format',
  original: 'Original',
  result: 'Result',
  originalAlt: 'Original preview',
  resultAlt: 'Result preview',
  download: 'Download',
  attach: 'Attach to message',
  working: 'Working…',
  unreadable: 'Could not read that image.',
  segmenting: 'Finding the subject…',
  encoding: 'Preparing the result…',
  segmentFailed: 'Could not remove the background.',
  encodeFailed: 'Could not process the image.',
  noMeta: '—',
  pause: 'Pause',
  continueDownload: 'Continue download',
} as const;

export interface Plan {
  /** The output type the run asks the encoder for. */
  type: string;
  cutout: boolean;
  compress: boolean;
}

/** What a run makes of the modes; null when there is nothing to do. */
export function resultPlan(
  removeBackground: boolean,
  compress: boolean,
  format: string,
): Plan | null {
  if (!removeBackground && !compress) return null;
  if (!compress) return { type: PNG, cutout: true, compress: false };
  // A JPEG cannot hold a cut-out.
  const type = removeBackground && format === JPEG ? WEBP : format;
  return { type, cutout: removeBackground, compress: true };
}

export function mainButtonLabel(plan: Plan | null): string {
  if (plan?.cutout && plan.compress) return 'Remove & compress';
  if (plan?.cutout) return 'Remove background';
  return 'Compress';
}

/**
 * The width the encoder gets: the field's value kept within 320 … 4096, 1600 for an empty
 * or 0 value, and full size without compression.
 */
export function encodingWidth(field: string, compress: boolean): number {
  if (!compress) return FULL_SIZE_WIDTH;
  const value = Number(field.trim());
  if (field.trim() === '' || !Number.isFinite(value) || value === 0) return WIDTH_START;
  return Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, value));
}

/**
 * The result's file name: the chosen file's name without its last extension, trimmed
 * ("image" when nothing is left), "-cutout" or "-compressed", and the type's extension.
 */
export function resultName(sourceName: string, cutout: boolean, type: string): string {
  const stem = sourceName.replace(/\.[^./\\]+$/, '').trim() || 'image';
  return `${stem}-${cutout ? 'cutout' : 'compressed'}.${pictureExtension(type) ?? 'png'}`;
}

/** The size change from the chosen file (a bytes) to the result (b bytes), or nothing. */
export function sizeChange(a: number, b: number): string {
  if (a === 0) return '';
  // Halves round up, also below zero.
  const n = Math.floor((1 - b / a) * 100 + 0.5);
  return n >= 0 ? ` • ~${n}% smaller` : ` • ~${-n}% larger`;
}

/** The type a result is named after: the encoder's own when it is one of the three. */
export function namingType(planType: string, actualType: string): string {
  return actualType === WEBP || actualType === JPEG || actualType === PNG ? actualType : planType;
}

/** Millions of bytes, as a whole number. */
function megabytes(bytes: number): number {
  return Math.round(bytes / 1e6);
}

/** The minutes the whole model takes at the estimate's link speed. */
export function downloadMinutes(totalBytes: number): number {
  return Math.ceil((totalBytes * 8) / (ESTIMATE_KBPS * 1000) / 60);
}

export interface ModelSection {
  /** Null while the section is hidden (the model is ready). */
  text: string | null;
  button: { label: string; pauses: boolean } | null;
}

/** What the model section shows for `status`. */
export function modelSection(status: ModelStatus, lowBandwidth: boolean): ModelSection {
  const s = megabytes(status.total);
  const range = `${megabytes(status.loaded)} of ${s} MB`;
  const error = status.error === null ? '' : `${status.error} `;
  switch (status.phase) {
    case 'checking':
      return { text: 'Looking for the background model on this device…', button: null };
    case 'ready':
      return { text: null, button: null };
    case 'downloading':
      return {
        text: `Downloading the background model: ${range}. You can close this window; the download goes on.`,
        button: { label: TOOL_TEXTS.pause, pauses: true },
      };
    case 'waiting':
      return {
        text: `The connection dropped at ${range}. The download goes on when the link is back.`,
        button: { label: TOOL_TEXTS.pause, pauses: true },
      };
    case 'missing':
      if (status.loaded > 0) {
        return {
          text: `${error}${range} of the background model are on this device.`,
          button: { label: TOOL_TEXTS.continueDownload, pauses: false },
        };
      }
      return {
        text:
          `${error}Removing a background needs a model of ${s} MB, downloaded once to this device.` +
          (lowBandwidth
            ? ` On a ${ESTIMATE_KBPS} kbps link that takes about ${downloadMinutes(status.total)} minutes.`
            : ''),
        button: { label: `Download (${s} MB)`, pauses: false },
      };
  }
}
