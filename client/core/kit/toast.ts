import { DisposableStore, listen, timeout } from '../disposable';
import { h } from '../dom';

export type ToastType = 'info' | 'success' | 'error';

/** How long a toast stays, by type: errors stay long enough to be read on a bad day. */
export const TOAST_DURATION_MS: Readonly<Record<ToastType, number>> = {
  info: 4000,
  success: 4000,
  error: 10000,
};

let stack: HTMLDivElement | null = null;

/** The region that holds the toasts, at the end of the body; made again if it was removed. */
function toastStack(): HTMLDivElement {
  if (!stack || !stack.isConnected) {
    stack = h('div', { class: 'toast-stack', role: 'region', 'aria-label': 'Notifications' });
    document.body.append(stack);
  }
  return stack;
}

/** One short notice in the corner; it removes itself after its time or when dismissed. */
export class Toast {
  readonly element: HTMLDivElement;
  private readonly disposables = new DisposableStore();

  constructor(message: string, type: ToastType, durationMs: number) {
    const close = h(
      'button',
      { type: 'button', class: 'toast__close', 'aria-label': 'Dismiss notification' },
      '×',
    );
    this.element = h(
      'div',
      { class: `toast toast--${type}`, role: type === 'error' ? 'alert' : 'status' },
      h('p', { class: 'toast__message' }, message),
      close,
    );
    this.disposables.add(listen(close, 'click', () => this.dismiss()));
    this.disposables.add(timeout(() => this.dismiss(), durationMs));
  }

  /** Removes the toast now and cancels its timer. */
  dismiss(): void {
    this.disposables.dispose();
    this.element.remove();
  }
}

function isToastType(value: unknown): value is ToastType {
  return value === 'info' || value === 'success' || value === 'error';
}

/**
 * Shows `message` at the end of the toast stack for `durationMs`, or for the type's time
 * when none (or no sensible one) is given. There is no limit on how many show at once.
 */
export function showToast(message: string, type: ToastType = 'info', durationMs?: number): Toast {
  const kind = isToastType(type) ? type : 'info';
  const duration =
    durationMs !== undefined && Number.isFinite(durationMs) && durationMs >= 0
      ? durationMs
      : TOAST_DURATION_MS[kind];
  const toast = new Toast(message, kind, duration);
  toastStack().append(toast.element);
  return toast;
}
