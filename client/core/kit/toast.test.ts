import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { showToast, type ToastType } from './toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

const toasts = () => [...document.querySelectorAll('.toast-stack > .toast')];

describe('showToast', () => {
  test('builds the stack at the end of the body and the toast inside it', () => {
    document.body.append(document.createElement('div'));
    showToast('Saved.', 'success');
    const stack = document.body.lastElementChild!;
    expect(stack.outerHTML).toBe(
      '<div class="toast-stack" role="region" aria-label="Notifications">' +
        '<div class="toast toast--success" role="status"><p class="toast__message">Saved.</p>' +
        '<button type="button" class="toast__close" aria-label="Dismiss notification">×</button></div></div>',
    );
  });

  test.each([
    // type, role, stays for
    [undefined, 'status', 4000],
    ['info', 'status', 4000],
    ['success', 'status', 4000],
    ['error', 'alert', 10000],
  ] as const)('a %s toast has role %s and stays %i ms', (type: ToastType | undefined, role, ms) => {
    const toast = showToast('Message', type);
    expect(toast.element.className).toBe(`toast toast--${type ?? 'info'}`);
    expect(toast.element.getAttribute('role')).toBe(role);
    vi.advanceTimersByTime(ms - 1);
    expect(toast.element.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(toast.element.isConnected).toBe(false);
  });

  test('a given duration wins over the type; a senseless one falls back to it', () => {
    const short = showToast('Short', 'error', 500);
    const bad = showToast('Bad', 'error', Number.NaN);
    const negative = showToast('Negative', 'info', -1);
    vi.advanceTimersByTime(500);
    expect(short.element.isConnected).toBe(false);
    vi.advanceTimersByTime(3500);
    expect([bad.element.isConnected, negative.element.isConnected]).toEqual([true, false]);
    vi.advanceTimersByTime(6000);
    expect(bad.element.isConnected).toBe(false);
  });

  test('the close button removes a toast at once and cancels its timer', () => {
    const first = showToast('First', 'error');
    showToast('Second');
    expect(vi.getTimerCount()).toBe(2);
    first.element.querySelector('button')!.click();
    expect(toasts().map((t) => t.textContent)).toEqual(['Second×']);
    expect(vi.getTimerCount()).toBe(1);
  });

  test('toasts queue up in order with no limit', () => {
    for (let i = 0; i < 12; i++) showToast(`Toast ${i}`);
    expect(toasts().map((t) => t.querySelector('p')!.textContent)).toEqual(
      Array.from({ length: 12 }, (_, i) => `Toast ${i}`),
    );
    expect(document.querySelectorAll('.toast-stack')).toHaveLength(1);
  });

  test('the stack is made again when something removed it from the page', () => {
    showToast('Before');
    document.body.replaceChildren();
    showToast('After');
    expect(document.querySelectorAll('.toast-stack')).toHaveLength(1);
    expect(toasts().map((t) => t.querySelector('p')!.textContent)).toEqual(['After']);
  });

  test('message text is shown as text, never as markup', () => {
    showToast('<img src=x onerror=alert(1)>');
    expect(document.querySelector('.toast img')).toBeNull();
    expect(document.querySelector('.toast__message')!.textContent).toBe(
      '<img src=x onerror=alert(1)>',
    );
  });
});
