import { afterEach, describe, expect, test, vi } from 'vitest';
import { ConfirmDialog, ModalDialog } from './dialogs';

afterEach(() => document.body.replaceChildren());

/** What the platform does when Escape is pressed in a modal dialog. */
function pressEscape(dialog: HTMLDialogElement): void {
  const cancel = new Event('cancel', { cancelable: true });
  dialog.dispatchEvent(cancel);
  if (!cancel.defaultPrevented) dialog.close();
}

describe('ModalDialog', () => {
  test('title ids count from 1 in a run', async () => {
    vi.resetModules();
    const fresh = await import('./dialogs');
    const first = new fresh.ModalDialog('First');
    const second = new fresh.ModalDialog('Second');
    expect(first.element.getAttribute('aria-labelledby')).toBe('dialog-title-1');
    expect(first.title.id).toBe('dialog-title-1');
    expect(second.element.getAttribute('aria-labelledby')).toBe('dialog-title-2');
    expect(second.title.id).toBe('dialog-title-2');
    // Questions are counted on their own; two open at once never share an id.
    void fresh.ConfirmDialog({ title: 'Sure?', message: 'Really.', confirmLabel: 'Yes' });
    void fresh.ConfirmDialog({ title: 'Sure?', message: 'Really.', confirmLabel: 'Yes' });
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    expect(ids).toEqual([
      'dialog-title-1',
      'dialog-title-2',
      'confirm-dialog-title-1',
      'confirm-dialog-message-1',
      'confirm-dialog-title-2',
      'confirm-dialog-message-2',
    ]);
  });

  test('is shown modally in the body with its title and body', () => {
    const dialog = new ModalDialog('Report.pdf');
    expect(dialog.element.parentElement).toBe(document.body);
    expect(dialog.element.open).toBe(true);
    expect(dialog.element.className).toBe('app-dialog');
    expect([...dialog.element.children].map((c) => [c.tagName, c.className])).toEqual([
      ['H2', 'app-dialog__title'],
      ['DIV', 'app-dialog__body'],
    ]);
    expect(dialog.title.textContent).toBe('Report.pdf');
  });

  test.each([
    ['the close operation', (d: ModalDialog) => d.close()],
    ['Escape', (d: ModalDialog) => pressEscape(d.element)],
    ['a form closing it', (d: ModalDialog) => d.element.close()],
  ])('closing by %s removes it and runs on-close once', async (_how, closeIt) => {
    const onClose = vi.fn();
    const dialog = new ModalDialog('Title', onClose);
    closeIt(dialog);
    await new Promise((resolve) => setTimeout(resolve, 0)); // the platform's close event is queued
    expect(dialog.element.isConnected).toBe(false);
    dialog.close();
    pressEscape(dialog.element);
    expect(dialog.element.isConnected).toBe(false);
    expect(dialog.isOpen).toBe(false);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('gives the focus back to where it was', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const dialog = new ModalDialog('Title');
    const inside = document.createElement('button');
    dialog.body.append(inside);
    inside.focus();
    dialog.close();
    expect(document.activeElement).toBe(opener);
  });
});

describe('ConfirmDialog', () => {
  const ask = (danger?: boolean, cancelLabel?: string) =>
    ConfirmDialog({
      title: 'Delete #general?',
      message: 'This cannot be undone.',
      confirmLabel: 'Delete',
      cancelLabel,
      danger,
    });
  const current = () => document.querySelector('dialog.confirm-dialog') as HTMLDialogElement;

  test('is built with its labels, focus on cancel, cancel first', () => {
    void ask(true);
    const dialog = current();
    expect(dialog.open).toBe(true);
    const n = /^confirm-dialog-title-(\d+)$/.exec(
      dialog.getAttribute('aria-labelledby') ?? '',
    )?.[1];
    expect(n).toBeDefined();
    expect(dialog.getAttribute('aria-describedby')).toBe(`confirm-dialog-message-${n}`);
    expect(dialog.querySelector('h2')!.outerHTML).toBe(
      `<h2 class="confirm-dialog__title" id="confirm-dialog-title-${n}">Delete #general?</h2>`,
    );
    expect(dialog.querySelector('p')!.outerHTML).toBe(
      `<p class="confirm-dialog__message" id="confirm-dialog-message-${n}">This cannot be undone.</p>`,
    );
    const buttons = [
      ...dialog.querySelectorAll('.confirm-dialog__actions > button'),
    ] as HTMLButtonElement[];
    expect(buttons.map((b) => [b.className, b.textContent])).toEqual([
      ['confirm-dialog__button', 'Cancel'],
      ['confirm-dialog__button confirm-dialog__button--danger', 'Delete'],
    ]);
    expect(document.activeElement).toBe(buttons[0]);
  });

  test('without the danger flag the confirm button is the primary one; the cancel label can be set', () => {
    void ask(false, 'Keep it');
    const buttons = [...current().querySelectorAll('button')];
    expect(buttons.map((b) => [b.className, b.textContent])).toEqual([
      ['confirm-dialog__button', 'Keep it'],
      ['confirm-dialog__button confirm-dialog__button--primary', 'Delete'],
    ]);
  });

  test.each([
    [
      'confirm',
      true,
      (d: HTMLDialogElement) => (d.querySelectorAll('button')[1] as HTMLButtonElement).click(),
    ],
    [
      'cancel',
      false,
      (d: HTMLDialogElement) => (d.querySelectorAll('button')[0] as HTMLButtonElement).click(),
    ],
    ['Escape', false, pressEscape],
  ])('%s answers %s, with the dialog already gone', async (_how, want, act) => {
    const answer = ask().then((value) => ({
      value,
      left: document.querySelectorAll('dialog').length,
    }));
    act(current());
    expect(await answer).toEqual({ value: want, left: 0 });
  });

  test('answers once, whatever else is pressed afterwards', async () => {
    const answer = ask();
    const dialog = current();
    const [cancel, confirm] = [...dialog.querySelectorAll('button')] as HTMLButtonElement[];
    confirm!.click();
    cancel!.click();
    pressEscape(dialog);
    expect(await answer).toBe(true);
  });
});
