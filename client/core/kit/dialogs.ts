import { DisposableStore, listen } from '../disposable';
import { h } from '../dom';

// Dialogs are native modal <dialog> elements: the platform traps focus, makes the rest of
// the page inert and turns Escape into a "cancel" event. Each dialog is removed from the
// page when it closes, and focus goes back to where it was when the dialog opened.

function restoreFocus(previous: Element | null): void {
  if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
}

// Counts the modal dialogs of this run, so each gets its own title id.
let dialogCount = 0;

/**
 * A modal dialog with a title and a body for the screen's content; screens put their buttons
 * in a `div.app-dialog__actions`. Closing it, by `close()` or by Escape, removes it from the
 * page and runs `onClose` once.
 */
export class ModalDialog {
  readonly element: HTMLDialogElement;
  readonly body: HTMLDivElement;
  readonly title: HTMLHeadingElement;
  private readonly disposables = new DisposableStore();
  private readonly previousFocus: Element | null;
  private closed = false;

  constructor(
    title: string,
    private readonly onClose?: () => void,
  ) {
    dialogCount += 1;
    const titleId = `dialog-title-${dialogCount}`;
    this.title = h('h2', { class: 'app-dialog__title', id: titleId }, title);
    this.body = h('div', { class: 'app-dialog__body' });
    this.element = h(
      'dialog',
      { class: 'app-dialog', 'aria-labelledby': titleId },
      this.title,
      this.body,
    );
    this.previousFocus = document.activeElement;

    this.disposables.add(
      listen(this.element, 'cancel', (event) => {
        event.preventDefault();
        this.close();
      }),
    );
    this.disposables.add(listen(this.element, 'close', () => this.close()));
    document.body.append(this.element);
    this.element.showModal();
  }

  get isOpen(): boolean {
    return !this.closed;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.disposables.dispose();
    if (this.element.open) this.element.close();
    this.element.remove();
    restoreFocus(this.previousFocus);
    this.onClose?.();
  }
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel: string;
  /** "Cancel" when not given. */
  cancelLabel?: string;
  /** Draws the confirm button as a destructive action. */
  danger?: boolean;
}

/**
 * Asks a yes/no question in a modal dialog with the focus on the cancel button. Answers true
 * for the confirm button and false for cancel or Escape; the dialog has left the page by
 * the time the answer arrives.
 */
export function ConfirmDialog(options: ConfirmOptions): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    const disposables = new DisposableStore();
    const previousFocus = document.activeElement;
    const cancel = h(
      'button',
      { type: 'button', class: 'confirm-dialog__button' },
      options.cancelLabel ?? 'Cancel',
    );
    const confirm = h(
      'button',
      {
        type: 'button',
        class: `confirm-dialog__button confirm-dialog__button--${options.danger ? 'danger' : 'primary'}`,
      },
      options.confirmLabel,
    );
    const dialog = h(
      'dialog',
      {
        class: 'confirm-dialog',
        'aria-labelledby': 'confirm-dialog-title',
        'aria-describedby': 'confirm-dialog-message',
      },
      h('h2', { class: 'confirm-dialog__title', id: 'confirm-dialog-title' }, options.title),
      h('p', { class: 'confirm-dialog__message', id: 'confirm-dialog-message' }, options.message),
      h('div', { class: 'confirm-dialog__actions' }, cancel, confirm),
    );

    let answered = false;
    const answer = (value: boolean) => {
      if (answered) return;
      answered = true;
      disposables.dispose();
      if (dialog.open) dialog.close();
      dialog.remove();
      restoreFocus(previousFocus);
      resolve(value);
    };
    disposables.add(listen(confirm, 'click', () => answer(true)));
    disposables.add(listen(cancel, 'click', () => answer(false)));
    disposables.add(
      listen(dialog, 'cancel', (event) => {
        event.preventDefault();
        answer(false);
      }),
    );
    disposables.add(listen(dialog, 'close', () => answer(false)));

    document.body.append(dialog);
    dialog.showModal();
    cancel.focus();
  });
}
