// The image tool: make a picture smaller, cut its subject out of the background, or both,
// on the device, and save the result (or hand it to the composer). The widget is built
// once; every change goes through its one state record and render(). It registers as a
// user of the background remover and as a listener of the model status while it lives.

import {
  pauseModelDownload,
  startModelDownload,
  watchModel,
  type ModelListener,
  type ModelStatus,
} from '../../background_removal/modelDownload';
import { segment, useRemover, type SubjectMask } from '../../background_removal/remover';
import { DisposableStore, listen, toDisposable } from '../../core/disposable';
import { h } from '../../core/dom';
import { Button, ModalDialog, showToast } from '../../core/kit';
import { logError } from '../../core/log';
import type { OpResult } from '../../core/opResult';
import { saveToDisk } from '../attachmentService';
import { sizeText } from '../attachments';
import {
  encodePicture,
  type EdgeSettings,
  type EncodeOptions,
  type EncodedPicture,
} from '../images';
import {
  EDGE_DELAY_MS,
  FORMATS,
  JPEG,
  JPEG_WITHOUT_TRANSPARENCY,
  QUALITY_MAX,
  QUALITY_MIN,
  QUALITY_START,
  TOOL_TEXTS as T,
  WEBP,
  WIDTH_MAX,
  WIDTH_MIN,
  WIDTH_PRESETS,
  WIDTH_START,
  WIDTH_STEP,
  encodingWidth,
  mainButtonLabel,
  modelSection,
  namingType,
  resultName,
  resultPlan,
  sizeChange,
} from '../imageToolRules';

/** What the tool works with; the program's own unless a test gives others. */
export interface ImageToolDeps {
  segment(picture: Blob): Promise<OpResult<SubjectMask>>;
  useRemover(): () => void;
  watchModel(listener: ModelListener): () => void;
  startModelDownload(): void;
  pauseModelDownload(): void;
  encodePicture(file: Blob, options: EncodeOptions): Promise<EncodedPicture>;
  saveToDisk(blob: Blob, name: string): string | null;
}

const PROGRAM_DEPS: ImageToolDeps = {
  segment,
  useRemover,
  watchModel,
  startModelDownload,
  pauseModelDownload,
  encodePicture,
  saveToDisk,
};

export interface ImageToolOptions {
  /** The user's low-bandwidth setting: the model section then estimates the download time. */
  lowBandwidth: boolean;
  /** A picture to start with (as if it had been chosen). */
  file?: File;
  /** Given, the tool offers to attach the result to the message being written. */
  onAttach?: (file: File) => void;
  deps?: Partial<ImageToolDeps>;
}

type Phase = 'idle' | 'segmenting' | 'encoding';

interface Source {
  file: File;
  url: string;
}

interface Output {
  blob: Blob;
  url: string;
  name: string;
  meta: string;
}

interface ToolState {
  isDragOver: boolean;
  source: Source | null;
  sourceUnreadable: boolean;
  removeBackground: boolean;
  compress: boolean;
  quality: number;
  /** The width field as typed or picked. */
  maxWidth: string;
  format: string;
  edges: EdgeSettings;
  mask: SubjectMask | null;
  phase: Phase;
  model: ModelStatus;
  lowBandwidth: boolean;
  output: Output | null;
}

function clampWhole(value: number, low: number, high: number): number {
  const n = Math.round(value);
  return Number.isFinite(n) ? Math.min(high, Math.max(low, n)) : low;
}

interface Slider {
  row: HTMLDivElement;
  input: HTMLInputElement;
  value: HTMLSpanElement;
}

function slider(label: string, min: number, max: number, step: number): Slider {
  const input = h('input', { type: 'range', min, max, step, 'aria-label': label });
  const value = h('span', { class: 'image-tool__value' });
  const row = h(
    'div',
    { class: 'image-tool__slider' },
    h('label', { class: 'image-tool__label' }, label, input),
    value,
  );
  return { row, input, value };
}

export class ImageTool {
  readonly element: HTMLDivElement;
  private readonly deps: ImageToolDeps;
  private readonly disposables = new DisposableStore();
  private readonly state: ToolState;
  private runs = 0;
  private edgeTimer: ReturnType<typeof setTimeout> | null = null;

  private readonly dropzone: HTMLButtonElement;
  private readonly fileInput: HTMLInputElement;
  private readonly removeBox: HTMLInputElement;
  private readonly compressBox: HTMLInputElement;
  private readonly edgesSection: HTMLDivElement;
  private readonly shrink: Slider;
  private readonly softness: Slider;
  private readonly modelSectionEl: HTMLDivElement;
  private readonly modelText: HTMLParagraphElement;
  private readonly modelButton: HTMLButtonElement;
  private readonly controls: HTMLFieldSetElement;
  private readonly quality: Slider;
  private readonly widthInput: HTMLInputElement;
  private readonly presetButtons: HTMLButtonElement[];
  private readonly formatSelect: HTMLSelectElement;
  private readonly jpegOption: HTMLOptionElement;
  private readonly status: HTMLParagraphElement;
  private readonly originalImage: HTMLImageElement;
  private readonly originalMeta: HTMLParagraphElement;
  private readonly resultImage: HTMLImageElement;
  private readonly resultMeta: HTMLParagraphElement;
  private readonly mainButton: Button;
  private readonly downloadButton: HTMLButtonElement;
  private readonly attachButton: HTMLButtonElement | null;

  constructor(
    options: ImageToolOptions,
    private readonly onAttached?: () => void,
  ) {
    this.deps = { ...PROGRAM_DEPS, ...options.deps };
    this.state = {
      isDragOver: false,
      source: null,
      sourceUnreadable: false,
      removeBackground: false,
      compress: true,
      quality: QUALITY_START,
      maxWidth: String(WIDTH_START),
      format: WEBP,
      edges: { shrink: 0, softness: 0 },
      mask: null,
      phase: 'idle',
      model: { phase: 'checking', loaded: 0, total: 0, error: null },
      lowBandwidth: options.lowBandwidth,
      output: null,
    };

    this.fileInput = h('input', {
      type: 'file',
      accept: 'image/*',
      'aria-label': T.fileLabel,
      class: 'image-tool__file',
      hidden: true,
    });
    this.dropzone = h(
      'button',
      { type: 'button', class: 'image-tool__dropzone' },
      h('span', { class: 'image-tool__drop-title' }, T.dropTitle),
      h('span', { class: 'image-tool__drop-hint' }, T.dropHint),
    );

    this.removeBox = h('input', { type: 'checkbox' });
    this.compressBox = h('input', { type: 'checkbox' });
    const modes = h(
      'div',
      { class: 'image-tool__modes', role: 'group', 'aria-label': T.modes },
      h('label', { class: 'image-tool__mode' }, this.removeBox, T.removeBackground),
      h('label', { class: 'image-tool__mode' }, this.compressBox, T.compress),
    );

    this.shrink = slider(T.edgeShrink, 0, 3, 1);
    this.softness = slider(T.edgeSoftness, 0, 4, 1);
    this.edgesSection = h(
      'div',
      { class: 'image-tool__edges' },
      this.shrink.row,
      this.softness.row,
    );

    this.modelText = h('p', { class: 'image-tool__model-text', 'aria-live': 'polite' });
    this.modelButton = h('button', { type: 'button', class: 'button button--secondary' });
    this.modelSectionEl = h(
      'div',
      { class: 'image-tool__model' },
      this.modelText,
      this.modelButton,
    );

    this.quality = slider(T.quality, QUALITY_MIN, QUALITY_MAX, 1);
    this.widthInput = h('input', {
      type: 'number',
      class: 'image-tool__width',
      min: WIDTH_MIN,
      max: WIDTH_MAX,
      step: WIDTH_STEP,
      'aria-label': T.maxWidth,
    });
    this.presetButtons = WIDTH_PRESETS.map((width) =>
      h(
        'button',
        { type: 'button', class: 'image-tool__preset', 'data-width': width },
        String(width),
      ),
    );
    this.formatSelect = h(
      'select',
      { class: 'image-tool__format', 'aria-label': T.format },
      FORMATS.map((f) => h('option', { value: f.type }, f.label)),
    );
    this.jpegOption = [...this.formatSelect.options].find((o) => o.value === JPEG)!;
    this.controls = h(
      'fieldset',
      { class: 'image-tool__controls' },
      h('legend', { class: 'visually-hidden' }, T.compression),
      this.quality.row,
      h(
        'div',
        { class: 'image-tool__width-row' },
        h('label', { class: 'image-tool__label' }, T.maxWidth, this.widthInput),
        h('span', { class: 'image-tool__unit' }, 'px'),
        h(
          'div',
          { class: 'image-tool__presets', role: 'group', 'aria-label': T.presets },
          this.presetButtons,
        ),
      ),
      h('label', { class: 'image-tool__label' }, T.format, this.formatSelect),
    );

    this.status = h('p', { class: 'image-tool__status', 'aria-live': 'polite' });
    this.originalImage = h('img', { class: 'image-tool__image', alt: T.originalAlt });
    this.originalMeta = h('p', { class: 'image-tool__meta' });
    this.resultImage = h('img', {
      class: 'image-tool__image image-tool__image--checker',
      alt: T.resultAlt,
    });
    this.resultMeta = h('p', { class: 'image-tool__meta' });
    const panes = h(
      'div',
      { class: 'image-tool__panes' },
      h(
        'figure',
        { class: 'image-tool__pane' },
        h('figcaption', { class: 'image-tool__pane-title' }, T.original),
        this.originalImage,
        this.originalMeta,
      ),
      h(
        'figure',
        { class: 'image-tool__pane' },
        h('figcaption', { class: 'image-tool__pane-title' }, T.result),
        this.resultImage,
        this.resultMeta,
      ),
    );

    this.mainButton = new Button({
      label: T.compress,
      busyLabel: T.working,
      onClick: () => void this.run(),
    });
    this.downloadButton = h(
      'button',
      { type: 'button', class: 'button button--secondary' },
      T.download,
    );
    this.attachButton = options.onAttach
      ? h(
          'button',
          { type: 'button', class: 'button button--secondary image-tool__attach' },
          T.attach,
        )
      : null;
    const actions = h(
      'div',
      { class: 'image-tool__actions' },
      this.mainButton.element,
      this.downloadButton,
      this.attachButton,
    );

    this.element = h(
      'div',
      { class: 'image-tool' },
      this.dropzone,
      this.fileInput,
      modes,
      this.edgesSection,
      this.modelSectionEl,
      this.controls,
      this.status,
      panes,
      actions,
    );

    this.wire(options.onAttach);
    this.disposables.add(this.mainButton);
    this.disposables.add(toDisposable(this.deps.useRemover()));
    this.disposables.add(
      toDisposable(
        this.deps.watchModel((status) => {
          this.state.model = status;
          this.render();
        }),
      ),
    );
    if (options.file) this.choose(options.file);
    this.render();
  }

  private wire(onAttach: ((file: File) => void) | undefined): void {
    const d = this.disposables;
    d.add(listen(this.dropzone, 'click', () => this.fileInput.click()));
    d.add(
      listen(this.fileInput, 'change', () => {
        const file = this.fileInput.files?.[0];
        // Emptied, so the same file can be chosen again.
        this.fileInput.value = '';
        if (file) this.choose(file);
      }),
    );
    const over = (event: DragEvent) => {
      event.preventDefault();
      if (!this.state.isDragOver) {
        this.state.isDragOver = true;
        this.render();
      }
    };
    d.add(listen(this.dropzone, 'dragenter', over));
    d.add(listen(this.dropzone, 'dragover', over));
    d.add(
      listen(this.dropzone, 'dragleave', () => {
        this.state.isDragOver = false;
        this.render();
      }),
    );
    d.add(
      listen(this.dropzone, 'drop', (event) => {
        event.preventDefault();
        this.state.isDragOver = false;
        const file = event.dataTransfer?.files[0];
        if (file) this.choose(file);
        else this.render();
      }),
    );
    d.add(
      listen(this.originalImage, 'error', () => {
        if (this.state.source === null || this.originalImage.src !== this.state.source.url) return;
        this.state.sourceUnreadable = true;
        this.render();
      }),
    );

    d.add(
      listen(this.removeBox, 'change', () => {
        this.state.removeBackground = this.removeBox.checked;
        // A JPEG cannot hold a cut-out.
        if (this.state.removeBackground && this.state.format === JPEG) this.state.format = WEBP;
        this.render();
      }),
    );
    d.add(
      listen(this.compressBox, 'change', () => {
        this.state.compress = this.compressBox.checked;
        this.render();
      }),
    );
    d.add(listen(this.shrink.input, 'input', () => this.edgeMoved('shrink', 3, this.shrink.input)));
    d.add(
      listen(this.softness.input, 'input', () =>
        this.edgeMoved('softness', 4, this.softness.input),
      ),
    );
    d.add(
      listen(this.quality.input, 'input', () => {
        this.state.quality = clampWhole(Number(this.quality.input.value), QUALITY_MIN, QUALITY_MAX);
        this.render();
      }),
    );
    d.add(
      listen(this.widthInput, 'input', () => {
        this.state.maxWidth = this.widthInput.value;
        this.render();
      }),
    );
    for (const button of this.presetButtons) {
      d.add(
        listen(button, 'click', () => {
          this.state.maxWidth = button.dataset.width ?? String(WIDTH_START);
          this.render();
        }),
      );
    }
    d.add(
      listen(this.formatSelect, 'change', () => {
        this.state.format = this.formatSelect.value;
        this.render();
      }),
    );
    d.add(
      listen(this.modelButton, 'click', () => {
        const section = modelSection(this.state.model, this.state.lowBandwidth);
        if (section.button?.pauses) this.deps.pauseModelDownload();
        else this.deps.startModelDownload();
      }),
    );
    d.add(listen(this.downloadButton, 'click', () => this.save()));
    if (this.attachButton && onAttach) {
      d.add(
        listen(this.attachButton, 'click', () => {
          const output = this.state.output;
          if (!output) return;
          onAttach(new File([output.blob], output.name, { type: output.blob.type }));
          this.onAttached?.();
        }),
      );
    }
  }

  /** A picked or dropped file; anything but a picture is ignored. */
  choose(file: File): void {
    if (!file.type.startsWith('image/')) return;
    if (this.state.source) URL.revokeObjectURL(this.state.source.url);
    this.state.source = { file, url: URL.createObjectURL(file) };
    this.state.sourceUnreadable = false;
    this.state.mask = null;
    this.clearOutput();
    this.render();
  }

  private clearOutput(): void {
    if (this.state.output) URL.revokeObjectURL(this.state.output.url);
    this.state.output = null;
  }

  private edgeMoved(which: keyof EdgeSettings, max: number, input: HTMLInputElement): void {
    this.state.edges = { ...this.state.edges, [which]: clampWhole(Number(input.value), 0, max) };
    this.render();
    if (this.state.mask === null || this.state.output === null || this.state.phase === 'segmenting')
      return;
    // A newer move starts the delay again: only the last position is encoded.
    if (this.edgeTimer !== null) clearTimeout(this.edgeTimer);
    this.edgeTimer = setTimeout(() => {
      this.edgeTimer = null;
      void this.run();
    }, EDGE_DELAY_MS);
  }

  private save(): void {
    const output = this.state.output;
    if (!output) return;
    const text = this.deps.saveToDisk(output.blob, output.name);
    if (text !== null) showToast(text, 'success');
  }

  /** One run: a mask when the plan needs one and none is cached, then the encoding. */
  private async run(): Promise<void> {
    const s = this.state;
    const plan = resultPlan(s.removeBackground, s.compress, s.format);
    const source = s.source;
    if (plan === null || source === null) return;
    this.runs += 1;
    const run = this.runs;
    const isCurrent = () => run === this.runs && !this.disposables.isDisposed;
    let segmentationFailed = false;
    try {
      let mask = plan.cutout ? s.mask : null;
      if (plan.cutout && mask === null) {
        s.phase = 'segmenting';
        this.render();
        const result = await this.deps.segment(source.file);
        if (!result.ok) {
          segmentationFailed = true;
          throw new Error(result.message);
        }
        mask = result.value;
        if (s.source === source) s.mask = mask;
      }
      if (!isCurrent()) return;
      s.phase = 'encoding';
      this.render();
      const encoded = await this.deps.encodePicture(source.file, {
        mimeType: plan.type,
        quality: s.quality / 100,
        maxWidth: encodingWidth(s.maxWidth, plan.compress),
        ...(mask
          ? {
              cutout: {
                mask: mask.bytes,
                width: mask.width,
                height: mask.height,
                edges: { ...s.edges },
              },
            }
          : {}),
      });
      if (!isCurrent() || s.source !== source) return;
      const actual = encoded.blob.type;
      const name = resultName(source.file.name, plan.cutout, namingType(plan.type, actual));
      this.clearOutput();
      s.output = {
        blob: encoded.blob,
        url: URL.createObjectURL(encoded.blob),
        name,
        meta:
          `${actual} • ${encoded.width}×${encoded.height} • ${sizeText(encoded.blob.size)}` +
          sizeChange(source.file.size, encoded.blob.size),
      };
    } catch (error) {
      if (!isCurrent()) return;
      // A failure leaves the previous result in place.
      if (segmentationFailed) {
        logError('imageTool.removeBackground', error);
        showToast(T.segmentFailed, 'error');
      } else {
        logError('imageTool.encode', error);
        showToast(T.encodeFailed, 'error');
      }
    } finally {
      if (isCurrent()) {
        s.phase = 'idle';
        this.render();
      }
    }
  }

  private render(): void {
    const s = this.state;
    const plan = resultPlan(s.removeBackground, s.compress, s.format);
    this.dropzone.classList.toggle('image-tool__dropzone--over', s.isDragOver);
    this.removeBox.checked = s.removeBackground;
    this.compressBox.checked = s.compress;

    this.edgesSection.hidden = !s.removeBackground;
    this.shrink.input.value = String(s.edges.shrink);
    this.shrink.value.textContent = `${s.edges.shrink} px`;
    this.softness.input.value = String(s.edges.softness);
    this.softness.value.textContent = `${s.edges.softness} px`;

    const section = modelSection(s.model, s.lowBandwidth);
    this.modelSectionEl.hidden = !s.removeBackground || section.text === null;
    this.modelText.textContent = section.text ?? '';
    this.modelButton.hidden = section.button === null;
    this.modelButton.textContent = section.button?.label ?? '';

    this.controls.disabled = !s.compress;
    this.quality.input.value = String(s.quality);
    this.quality.value.textContent = `${s.quality}%`;
    if (this.widthInput.value !== s.maxWidth) this.widthInput.value = s.maxWidth;
    for (const button of this.presetButtons) {
      button.setAttribute(
        'aria-pressed',
        String(button.dataset.width === String(Number(s.maxWidth))),
      );
    }
    this.jpegOption.disabled = s.removeBackground;
    this.jpegOption.textContent = s.removeBackground ? JPEG_WITHOUT_TRANSPARENCY : 'JPG';
    this.formatSelect.value = s.format;

    this.status.textContent = s.sourceUnreadable
      ? T.unreadable
      : s.phase === 'segmenting'
        ? T.segmenting
        : s.phase === 'encoding'
          ? T.encoding
          : '';

    const sourceUrl = s.source?.url ?? '';
    if (this.originalImage.getAttribute('src') !== sourceUrl) {
      if (sourceUrl === '') this.originalImage.removeAttribute('src');
      else this.originalImage.src = sourceUrl;
    }
    this.originalImage.hidden = s.source === null;
    this.originalMeta.textContent = s.source
      ? `${s.source.file.name} • ${s.source.file.type} • ${sizeText(s.source.file.size)}`
      : T.noMeta;
    const resultUrl = s.output?.url ?? '';
    if (this.resultImage.getAttribute('src') !== resultUrl) {
      if (resultUrl === '') this.resultImage.removeAttribute('src');
      else this.resultImage.src = resultUrl;
    }
    this.resultImage.hidden = s.output === null;
    this.resultMeta.textContent = s.output?.meta ?? T.noMeta;

    const needsModel = plan?.cutout === true && s.mask === null && s.model.phase !== 'ready';
    this.mainButton.update({
      busy: s.phase !== 'idle',
      disabled: plan === null || s.source === null || s.sourceUnreadable || needsModel,
      label: mainButtonLabel(plan),
    });
    this.downloadButton.disabled = s.output === null;
    if (this.attachButton) this.attachButton.disabled = s.output === null;
  }

  /**
   * Cancels the pending edge delay, makes the current run stale, releases the picture
   * addresses, removes every listener, and lets go of the model status and the remover (a
   * download in progress goes on).
   */
  dispose(): void {
    if (this.edgeTimer !== null) clearTimeout(this.edgeTimer);
    this.edgeTimer = null;
    this.runs += 1;
    this.disposables.dispose();
    if (this.state.source) URL.revokeObjectURL(this.state.source.url);
    this.clearOutput();
  }
}

export interface OpenImageTool {
  readonly tool: ImageTool;
  readonly dialog: ModalDialog;
  close(): void;
}

/** Opens the tool in the dialog "Edit image"; closing it disposes the tool. */
export function openImageTool(options: ImageToolOptions): OpenImageTool {
  let tool: ImageTool | null = null;
  const dialog = new ModalDialog(T.title, () => tool?.dispose());
  dialog.element.classList.add('edit-image-dialog');
  tool = new ImageTool(options, () => dialog.close());
  const close = h('button', { type: 'button', class: 'button button--quiet' }, T.close);
  close.addEventListener('click', () => dialog.close());
  dialog.body.append(
    h('p', { class: 'app-dialog__text' }, T.intro),
    tool.element,
    h('div', { class: 'app-dialog__actions' }, close),
  );
  return { tool, dialog, close: () => dialog.close() };
}
