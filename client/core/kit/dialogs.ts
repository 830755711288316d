import { DisposableStore, listen } from '../disposable';
import { h } from '../dom';

// Dialogs are native modal <dialog> elements: the platform traps focus, makes the rest of
// the page inert and turns Escape into a "cancel" event. Each dialog is removed from the
// page when it closes, and focus goes back to where it was when the dialog opened.

/** The two looks of a modal dialog; the block names its class names. */
export type DialogBlock = 'app-dialog' | 'confirm-dialog';

// Counts the dialogs of each look in this run, so each gets ids of its own.
const dialogCount: Record<DialogBlock, number> = { 'app-dialog': 0, 'confirm-dialog': 0 };

function titleId(block: DialogBlock, n: number): string {
  return block === 'app-dialog' ? `dialog-title-${n}` : `confirm-dialog-title-${n}`;
}

/**
 * A modal dialog with a title and a body for the screen's content; screens put their buttons
 * in a `div.app-dialog__actions`. Closing it, by `close()` or by Escape, removes it from the
 * page and runs `onClose` once. With the block "confirm-dialog" it is the frame of a
 * question: no body of its own, the content goes right under the title.
 */
export class ModalDialog {
  readonly element: HTMLDialogElement;
  /** Where the content goes: the body, or the dialog itself for a question. */
  readonly body: HTMLElement;
  readonly title: HTMLHeadingElement;
  /** This dialog's number among those of its look in the run, for the ids of its parts. */
  readonly number: number;
  private readonly disposables = new DisposableStore();
  private readonly previousFocus: Element | null;
  private closed = false;

  constructor(
    title: string,
    private readonly onClose?: () => void,
    block: DialogBlock = 'app-dialog',
  ) {
    this.number = ++dialogCount[block];
    const id = titleId(block, this.number);
    this.title = h('h2', { class: `${block}__title`, id }, title);
    this.element = h('dialog', { class: block, 'aria-labelledby': id }, this.title);
    if (block === 'app-dialog') {
      this.body = h('div', { class: 'app-dialog__body' });
      this.element.append(this.body);
    } else {
      this.body = this.element;
    }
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
    const previous = this.previousFocus;
    if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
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
    let answer = false;
    const buttons = new DisposableStore();
    const dialog = new ModalDialog(
      options.title,
      () => {
        buttons.dispose();
        resolve(answer);
      },
      'confirm-dialog',
    );
    const messageId = `confirm-dialog-message-${dialog.number}`;
    const button = (label: string, modifier: string | null, value: boolean) => {
      const element = h(
        'button',
        {
          type: 'button',
          class: modifier
            ? `confirm-dialog__button confirm-dialog__button--${modifier}`
            : 'confirm-dialog__button',
        },
        label,
      );
      buttons.add(
        listen(element, 'click', () => {
          answer = value;
          dialog.close();
        }),
      );
      return element;
    };
    const cancel = button(options.cancelLabel ?? 'Cancel', null, false);
    const confirm = button(options.confirmLabel, options.danger ? 'danger' : 'primary', true);
    dialog.element.setAttribute('aria-describedby', messageId);
    dialog.body.append(
      h('p', { class: 'confirm-dialog__message', id: messageId }, options.message),
      h('div', { class: 'confirm-dialog__actions' }, cancel, confirm),
    );
    cancel.focus();
  });
}
