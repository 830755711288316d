// The composer: the form under the timeline where the user writes, attaches files,
// switches low-bandwidth mode and sends.
//
//   const composer = new Composer({ onSend, onAddFiles, onRemoveFile, onFullSizeChange,
//                                   onDraftChange, onLowBandwidthChange });
//   column.append(composer.element);
//   composer.update(view);   // after every change of the chat screen's state
//   composer.focus();
//   composer.dispose();      // removes its listeners, stops the note timer and the fish
//
// The widget knows nothing of conversations beyond the one it shows: the chat screen keeps
// drafts and picked files per conversation (drafts.ts) and passes them in. Sending never
// waits for the network: `onSend` hands the text to the outbox and answers whether it was
// queued. Nothing the user wrote is lost on a refusal; the text and files stay in place.

import { codePointLength } from '../../accounts/validation';
import { DisposableStore, listen, timeout, type Disposable } from '../../core/disposable';
import { h, setChildren } from '../../core/dom';
import { Icon } from '../../core/kit/icons';
import { sizeText } from '../../files/attachments';
import { MailFish } from '../header/mailFish';
import { insideOpenFence } from '../format';

/** Longest message, in code points of the text as typed. */
export const MESSAGE_LIMIT = 8000;
/** The counter of characters left shows from this length on. */
export const COUNTER_FROM = MESSAGE_LIMIT - 500;
/** The field grows with its text up to this height, then scrolls. */
export const FIELD_GROWTH_PX = 160;
/** How long the low-bandwidth note shows after the mode was switched on. */
export const NOTE_MS = 10_000;

/** One picked file as the composer lists it. */
export interface ComposerFileView {
  id: string;
  name: string;
  /** Bytes that will be sent: the shrunk copy's size when that copy goes instead. */
  size: number;
  /** A picture type: drawn with the picture icon. */
  image: boolean;
  /** False while the picture is still being prepared. */
  ready: boolean;
}

export interface ComposerView {
  conversationId: string | null;
  /** The field's accessible label: "Message #<channel>" or "Message <partner>". */
  label: string;
  /** The conversation's draft; taken into the field when the conversation changes. */
  draft: string;
  lowBandwidth: boolean;
  attachments: readonly ComposerFileView[];
  /** Low-bandwidth mode is on and a picked photo has a shrunk copy. */
  fullSizeOffered: boolean;
  fullSize: boolean;
  /** Why picked files were turned away, or null. */
  attachProblem: string | null;
}

export interface ComposerCallbacks {
  /** The trimmed text; answers true when the message was queued. */
  onSend: (text: string) => Promise<boolean>;
  onAddFiles: (files: File[]) => void;
  onRemoveFile: (id: string) => void;
  onFullSizeChange: (fullSize: boolean) => void;
  onDraftChange: (text: string) => void;
  onLowBandwidthChange: (lowBandwidth: boolean) => void;
}

/** Why a text cannot go as it is, or null when it can; "" refuses without a word. */
export function sendProblem(text: string, fileCount: number, allReady: boolean): string | null {
  const length = codePointLength(text);
  if (text.trim() === '' && fileCount === 0) return '';
  if (length > MESSAGE_LIMIT) {
    return `Too long by ${length - MESSAGE_LIMIT} characters (the limit is ${MESSAGE_LIMIT}).`;
  }
  if (!allReady) return 'Wait a moment: the images are still being prepared.';
  return null;
}

/** The counter's words for a text of `length` code points: empty below the threshold. */
export function counterText(length: number): string {
  return length >= COUNTER_FROM ? `${MESSAGE_LIMIT - length} left` : '';
}

function filesSignature(files: readonly ComposerFileView[]): string {
  return files.map((f) => `${f.id}:${f.ready ? 1 : 0}:${f.size}`).join('/');
}

/** Whether a drag carries files (and not text or a link). */
function carriesFiles(event: DragEvent): boolean {
  return event.dataTransfer !== null && Array.from(event.dataTransfer.types).includes('Files');
}

export class Composer {
  readonly element: HTMLFormElement;
  private readonly field: HTMLTextAreaElement;
  private readonly label: HTMLLabelElement;
  private readonly error: HTMLParagraphElement;
  private readonly files: HTMLUListElement;
  private readonly fullSizeToggle: HTMLLabelElement;
  private readonly fullSizeBox: HTMLInputElement;
  private readonly picker: HTMLInputElement;
  private readonly lowBandwidthBox: HTMLInputElement;
  private readonly counter: HTMLSpanElement;
  private readonly send: HTMLButtonElement;
  private readonly note: HTMLParagraphElement;
  private readonly disposables = new DisposableStore();
  private readonly fish = this.disposables.add(new MailFish());

  private conversationId: string | null | undefined = undefined;
  private view: ComposerView | null = null;
  private filesKey: string | null = null;
  private localError: string | null = null;
  private sending = false;
  /** Null until the first update. */
  private lastLowBandwidth: boolean | null = null;
  private noteTimer: Disposable | null = null;

  constructor(private readonly callbacks: ComposerCallbacks) {
    this.label = h('label', { class: 'composer__label visually-hidden', for: 'composer-text' });
    this.field = h('textarea', {
      class: 'composer__field',
      id: 'composer-text',
      name: 'message',
      rows: 1,
      placeholder: 'Write a message…',
      'aria-describedby': 'composer-error composer-count',
    });
    this.error = h('p', { class: 'composer__error', id: 'composer-error', hidden: true });
    this.files = h('ul', {
      class: 'composer__files',
      'aria-label': 'Attached files',
      hidden: true,
    });
    this.fullSizeBox = h('input', { type: 'checkbox', name: 'full-size' });
    this.fullSizeToggle = h(
      'label',
      {
        class: 'composer__toggle composer__toggle--full-size',
        title: 'Low-bandwidth mode sends large photos at 1600 px. Tick to send the originals.',
        hidden: true,
      },
      this.fullSizeBox,
      'Send images in full size',
    );
    this.picker = h('input', { type: 'file', name: 'attachments', multiple: true, hidden: true });
    this.lowBandwidthBox = h('input', {
      type: 'checkbox',
      name: 'low-bandwidth',
      'aria-describedby': 'composer-low-bandwidth',
    });
    this.counter = h('span', {
      class: 'composer__count',
      id: 'composer-count',
      'aria-live': 'polite',
    });
    this.send = h('button', { type: 'submit', class: 'composer__send' }, 'Send');
    this.note = h(
      'p',
      { class: 'composer__note', id: 'composer-low-bandwidth', hidden: true },
      'Saving data: images load only when you click \u201cShow preview\u201d, and photos you send go at 1600 px.',
    );

    const attach = h(
      'button',
      {
        type: 'button',
        class: 'composer__tool',
        'aria-label': 'Attach files',
        title: 'Attach files (up to 25 MB each)',
      },
      Icon('attach', 18),
    );
    const later = (name: string, icon: 'video' | 'mic') =>
      h(
        'button',
        {
          type: 'button',
          class: 'composer__tool composer__tool--later',
          'aria-label': name,
          'aria-disabled': 'true',
          title: `${name} — comes in a later version`,
        },
        Icon(icon, 18),
      );

    this.element = h(
      'form',
      { class: 'composer', novalidate: true },
      this.label,
      this.field,
      this.error,
      this.files,
      this.fullSizeToggle,
      this.picker,
      h(
        'div',
        { class: 'composer__tools' },
        attach,
        later('Record video clip', 'video'),
        later('Record voice message', 'mic'),
        h('label', { class: 'composer__toggle' }, this.lowBandwidthBox, 'Low-bandwidth mode'),
        this.counter,
        this.send,
      ),
      this.note,
    );

    const d = this.disposables;
    d.add(listen(this.field, 'input', () => this.typed()));
    d.add(listen(this.field, 'keydown', (event) => this.keyDown(event)));
    d.add(
      listen(this.element, 'submit', (event) => {
        event.preventDefault();
        void this.submit();
      }),
    );
    d.add(listen(attach, 'click', () => this.picker.click()));
    d.add(
      listen(this.picker, 'change', () => {
        const picked = Array.from(this.picker.files ?? []);
        // Reset, so picking the same file again is a change again.
        this.picker.value = '';
        if (picked.length > 0) this.callbacks.onAddFiles(picked);
      }),
    );
    d.add(
      listen(this.lowBandwidthBox, 'change', () =>
        this.callbacks.onLowBandwidthChange(this.lowBandwidthBox.checked),
      ),
    );
    d.add(
      listen(this.fullSizeBox, 'change', () =>
        this.callbacks.onFullSizeChange(this.fullSizeBox.checked),
      ),
    );
    d.add(listen(this.element, 'paste', (event) => this.pasted(event)));
    this.listenForDrops();
  }

  update(view: ComposerView): void {
    this.view = view;
    if (view.conversationId !== this.conversationId) {
      this.conversationId = view.conversationId;
      this.field.value = view.draft;
      this.localError = null;
      this.grow();
      this.count();
    }
    if (this.label.textContent !== view.label) this.label.textContent = view.label;
    this.lowBandwidthBox.checked = view.lowBandwidth;
    this.fullSizeToggle.hidden = !view.fullSizeOffered;
    this.fullSizeBox.checked = view.fullSize;
    this.renderFiles(view.attachments);
    this.renderNote(view.lowBandwidth);
    this.renderError();
  }

  /** Puts the caret in the field. */
  focus(): void {
    this.field.focus();
  }

  dispose(): void {
    this.noteTimer = null;
    this.disposables.dispose();
  }

  // ---- typing ---------------------------------------------------------------------------

  private typed(): void {
    this.localError = null;
    this.renderError();
    this.grow();
    this.count();
    this.callbacks.onDraftChange(this.field.value);
  }

  private keyDown(event: KeyboardEvent): void {
    if (event.key !== 'Enter' || event.shiftKey) return;
    // keyCode 229 is the Enter that confirms an input method's composition in engines that
    // end the composition before the key event.
    if (event.isComposing || event.keyCode === 229) return;
    if (insideOpenFence(this.field.value, this.field.selectionStart)) return;
    event.preventDefault();
    void this.submit();
  }

  private grow(): void {
    const field = this.field;
    field.style.height = 'auto';
    field.style.height = `${Math.min(field.scrollHeight, FIELD_GROWTH_PX)}px`;
  }

  private count(): void {
    const text = counterText(codePointLength(this.field.value));
    if (this.counter.textContent !== text) this.counter.textContent = text;
  }

  // ---- sending --------------------------------------------------------------------------

  private async submit(): Promise<void> {
    if (this.sending || this.disposables.isDisposed) return;
    const text = this.field.value;
    const files = this.view?.attachments ?? [];
    const problem = sendProblem(
      text,
      files.length,
      files.every((f) => f.ready),
    );
    if (problem !== null) {
      this.localError = problem === '' ? null : problem;
      this.renderError();
      return;
    }
    const conversation = this.conversationId;
    this.sending = true;
    this.send.disabled = true;
    let queued = false;
    try {
      queued = await this.callbacks.onSend(text.trim());
    } finally {
      this.sending = false;
      this.send.disabled = false;
    }
    if (!queued || this.disposables.isDisposed) return;
    this.fish.play(this.send);
    // The user may have opened another conversation while the message was being kept on
    // the device; that conversation's draft is in the field now and stays.
    if (this.conversationId !== conversation) return;
    this.field.value = '';
    this.callbacks.onDraftChange('');
    this.grow();
    this.count();
    this.field.focus();
  }

  private renderError(): void {
    const text = this.localError ?? this.view?.attachProblem ?? null;
    this.error.hidden = !text;
    if (this.error.textContent !== (text ?? '')) this.error.textContent = text ?? '';
    if (this.localError !== null) this.field.setAttribute('aria-invalid', 'true');
    else this.field.removeAttribute('aria-invalid');
  }

  // ---- picked files ---------------------------------------------------------------------

  private renderFiles(files: readonly ComposerFileView[]): void {
    const key = filesSignature(files);
    if (key === this.filesKey) return;
    this.filesKey = key;
    this.files.hidden = files.length === 0;
    setChildren(
      this.files,
      files.map((file) => {
        const remove = h(
          'button',
          { type: 'button', class: 'composer__file-remove', 'aria-label': `Remove ${file.name}` },
          Icon('close', 14),
        );
        // The button goes with its item when the list is rebuilt, and its listener with it.
        remove.addEventListener('click', () => {
          if (!this.disposables.isDisposed) this.callbacks.onRemoveFile(file.id);
        });
        return h(
          'li',
          { class: 'composer__file' },
          Icon(file.image ? 'image' : 'file', 16),
          h('span', { class: 'composer__file-name', title: file.name }, file.name),
          h(
            'span',
            { class: 'composer__file-size' },
            file.ready ? sizeText(file.size) : 'Preparing…',
          ),
          remove,
        );
      }),
    );
  }

  private pasted(event: ClipboardEvent): void {
    const files = Array.from(event.clipboardData?.files ?? []);
    if (files.length === 0) return;
    event.preventDefault();
    this.callbacks.onAddFiles(files);
  }

  private listenForDrops(): void {
    const form = this.element;
    const over = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
      form.classList.add('composer--drop');
    };
    this.disposables.add(listen(form, 'dragenter', over));
    this.disposables.add(listen(form, 'dragover', over));
    this.disposables.add(
      listen(form, 'dragleave', (event) => {
        // Moving onto one of the form's own children is not leaving it.
        const to = event.relatedTarget;
        if (to instanceof Node && form.contains(to)) return;
        form.classList.remove('composer--drop');
      }),
    );
    this.disposables.add(
      listen(form, 'drop', (event) => {
        form.classList.remove('composer--drop');
        if (!carriesFiles(event)) return;
        event.preventDefault();
        const files = Array.from(event.dataTransfer?.files ?? []);
        if (files.length > 0) this.callbacks.onAddFiles(files);
      }),
    );
  }

  // ---- low-bandwidth note ---------------------------------------------------------------

  private renderNote(lowBandwidth: boolean): void {
    // Shown each time the mode turns on, and on the first update when it is on already.
    if (lowBandwidth && this.lastLowBandwidth !== true) {
      this.note.hidden = false;
      this.stopNoteTimer();
      this.noteTimer = this.disposables.add(
        timeout(() => {
          this.note.hidden = true;
          this.noteTimer = null;
        }, NOTE_MS),
      );
    } else if (!lowBandwidth) {
      this.stopNoteTimer();
      this.note.hidden = true;
    }
    this.lastLowBandwidth = lowBandwidth;
  }

  private stopNoteTimer(): void {
    if (this.noteTimer) this.disposables.delete(this.noteTimer);
    this.noteTimer = null;
  }
}
