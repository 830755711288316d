// Test-only entry page: the image tool's dialog on `window.imageToolHarness`, with the
// real remover (its worker and the development model) and a model download of the size
// the test gives, against the real backend. Bundled by testPages.ts when its test runs.

import {
  browserDownloadDeps,
  createModelDownload,
  type ModelDownload,
} from '../../../client/background_removal/modelDownload';
import type { ModelManifest } from '../../../client/background_removal/model';
import { segment, type SubjectMask } from '../../../client/background_removal/remover';
import type { OpResult } from '../../../client/core/opResult';
import { saveToDisk } from '../../../client/files/attachmentService';
import { encodePicture } from '../../../client/files/images';
import { openImageTool, type OpenImageTool } from '../../../client/files/screens/imageTool';
import { backendSteps, captureLogs, type BackendSteps, type LogLines } from './common';
// The program's style sheet, so the dialog looks as it does in the program.
import styles from '../../../assets/styles/app.css?inline';

/** A plain background with a solid block as the subject. */
export interface Picture {
  name: string;
  width: number;
  height: number;
  type?: string;
}

/** Alpha values of the result at points given in fractions of its size. */
export interface ResultLook {
  type: string;
  width: number;
  height: number;
  alpha: number[];
}

export interface ImageToolHarness extends BackendSteps {
  logs: LogLines;
  /** Every `segment` answer the tool got, in order. */
  segments: { ok: boolean; message?: string }[];
  encodes: number;
  saves: { name: string; type: string; size: number }[];
  attached: { name: string; type: string; size: number }[];
  /** Downloads `manifest` with a download of its own, which the tools opened later show. */
  downloadModel(manifest: ModelManifest, wait: boolean): Promise<string>;
  open(options: { lowBandwidth: boolean; attach: boolean }): void;
  /** Chooses a picture through the tool's file input. */
  pick(picture: Picture): Promise<void>;
  /** Sets an edge slider as a drag does (an input event). */
  slide(label: string, value: number): void;
  look(points: [number, number][]): Promise<ResultLook | null>;
  isOpen(): boolean;
}

declare global {
  interface Window {
    imageToolHarness: ImageToolHarness;
  }
}

const logs = captureLogs();
let download: ModelDownload | null = null;
let open: OpenImageTool | null = null;
const segments: ImageToolHarness['segments'] = [];
const saves: ImageToolHarness['saves'] = [];
const attached: ImageToolHarness['attached'] = [];

async function drawPicture(picture: Picture): Promise<File> {
  const canvas = document.createElement('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  const context = canvas.getContext('2d')!;
  context.fillStyle = '#e8ecef';
  context.fillRect(0, 0, picture.width, picture.height);
  context.fillStyle = '#8a1c2b';
  context.fillRect(
    picture.width * 0.3,
    picture.height * 0.25,
    picture.width * 0.4,
    picture.height * 0.5,
  );
  const type = picture.type ?? 'image/png';
  const blob = await new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no picture'))), type, 0.9),
  );
  return new File([blob], picture.name, { type });
}

function tool(): OpenImageTool {
  if (open === null) throw new Error('the tool is not open');
  return open;
}

const harness: ImageToolHarness = {
  ...backendSteps,
  logs,
  segments,
  encodes: 0,
  saves,
  attached,
  async downloadModel(manifest, wait) {
    download = createModelDownload(browserDownloadDeps(manifest));
    download.watchModel(() => undefined);
    if (!wait) return download.status.phase;
    download.startModelDownload();
    const until = Date.now() + 60000;
    while (download.status.phase !== 'ready' && Date.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return download.status.phase;
  },
  open({ lowBandwidth, attach }) {
    const d = download;
    if (d === null) throw new Error('no model download: call downloadModel first');
    open = openImageTool({
      lowBandwidth,
      ...(attach
        ? {
            onAttach: (file: File) =>
              attached.push({ name: file.name, type: file.type, size: file.size }),
          }
        : {}),
      deps: {
        watchModel: (listener) => d.watchModel(listener),
        startModelDownload: () => d.startModelDownload(),
        pauseModelDownload: () => d.pauseModelDownload(),
        async segment(picture: Blob): Promise<OpResult<SubjectMask>> {
          const result = await segment(picture);
          segments.push(result.ok ? { ok: true } : { ok: false, message: result.message });
          return result;
        },
        encodePicture(file, options) {
          harness.encodes += 1;
          return encodePicture(file, options);
        },
        saveToDisk(blob, name) {
          saves.push({ name, type: blob.type, size: blob.size });
          return saveToDisk(blob, name);
        },
      },
    });
  },
  async pick(picture) {
    const input = tool().tool.element.querySelector<HTMLInputElement>('input[type=file]')!;
    const files = new DataTransfer();
    files.items.add(await drawPicture(picture));
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
  },
  slide(label, value) {
    const input = tool().tool.element.querySelector<HTMLInputElement>(
      `input[aria-label="${label}"]`,
    )!;
    input.value = String(value);
    input.dispatchEvent(new Event('input'));
  },
  async look(points) {
    const image = tool().tool.element.querySelector<HTMLImageElement>('img[alt="Result preview"]')!;
    if (!image.getAttribute('src')) return null;
    const blob = await (await fetch(image.src)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d')!;
    context.drawImage(bitmap, 0, 0);
    const alpha = points.map(([fx, fy]) => {
      const x = Math.min(bitmap.width - 1, Math.floor(fx * bitmap.width));
      const y = Math.min(bitmap.height - 1, Math.floor(fy * bitmap.height));
      return context.getImageData(x, y, 1, 1).data[3]!;
    });
    return { type: blob.type, width: bitmap.width, height: bitmap.height, alpha };
  },
  isOpen: () => open?.dialog.isOpen ?? false,
};

document.head.append(Object.assign(document.createElement('style'), { textContent: styles }));
window.imageToolHarness = harness;
