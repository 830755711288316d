// The "Invite people" dialog: pick who may use the code, make it, and show it once to copy.
// The code is kept nowhere on the device; whoever closes the dialog without copying it
// makes a new one.

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import { Button, FormAlert, ModalDialog, showToast, type ToastType } from '../../core/kit';
import { logError } from '../../core/log';
import type { OpResult } from '../../core/opResult';
import { groupInviteCode, INVITE_CHOICES } from '../channels';
import { createInvite } from '../channelService';

export const INVITE_TEXT = {
  legend: 'Who can use the code',
  share:
    'Share this code with the people you\'re inviting. They enter it under "Join with a code". It\'s shown only this once.',
  copied: 'Invite code copied.',
  copyFailed: "Couldn't copy. Select the code and copy it by hand.",
} as const;

export interface InviteOptions {
  conversationId: string;
  /** Written "#name". */
  channel: string;
  /** The request; the backend's by default. */
  create?: (conversationId: string, maxUses: number, days: number) => Promise<OpResult<string>>;
  /** Puts text on the clipboard; the platform's clipboard by default. */
  copy?: (text: string) => Promise<void>;
  notify?: (text: string, type: ToastType) => void;
}

/** Opens the dialog; resolves when it has closed. */
export function openInviteDialog(options: InviteOptions): Promise<void> {
  return new Promise((resolve) => new InviteDialog(options, resolve));
}

class InviteDialog {
  private readonly store = new DisposableStore();
  private readonly dialog: ModalDialog;
  private readonly alert = new FormAlert();
  private readonly form: HTMLFormElement;
  private readonly choices: HTMLInputElement[];
  private readonly submit: Button;
  private busy = false;

  constructor(
    private readonly options: InviteOptions,
    resolve: () => void,
  ) {
    this.dialog = new ModalDialog(`Invite people to ${options.channel}`, () => {
      this.store.dispose();
      resolve();
    });
    this.choices = INVITE_CHOICES.map((_, i) =>
      h('input', { type: 'radio', name: 'invite-choice', value: String(i), checked: i === 0 }),
    );
    const cancel = this.store.add(
      new Button({ label: 'Cancel', variant: 'secondary', onClick: () => this.dialog.close() }),
    );
    this.submit = this.store.add(
      new Button({ label: 'Create code', type: 'submit', busyLabel: 'Creating…' }),
    );
    this.form = h(
      'form',
      { class: 'auth-form', novalidate: true },
      this.alert.element,
      h(
        'fieldset',
        { class: 'app-dialog__choices' },
        h('legend', INVITE_TEXT.legend),
        INVITE_CHOICES.map((choice, i) =>
          h('label', { class: 'app-dialog__choice' }, this.choices[i], choice.label),
        ),
      ),
      h('div', { class: 'app-dialog__actions' }, cancel.element, this.submit.element),
    );
    this.store.add(
      listen(this.form, 'submit', (event) => {
        event.preventDefault();
        void this.create();
      }),
    );
    this.dialog.body.append(this.form);
    this.choices[0]?.focus();
  }

  private chosen() {
    const i = this.choices.findIndex((input) => input.checked);
    return INVITE_CHOICES[i < 0 ? 0 : i]!;
  }

  private setBusy(busy: boolean): void {
    this.busy = busy;
    for (const input of this.choices) input.disabled = busy;
    this.submit.update({ busy });
  }

  private async create(): Promise<void> {
    if (this.busy || !this.dialog.isOpen) return;
    const choice = this.chosen();
    this.alert.update(null);
    this.setBusy(true);
    const create = this.options.create ?? createInvite;
    const result = await create(this.options.conversationId, choice.maxUses, choice.days);
    if (!this.dialog.isOpen) return;
    this.setBusy(false);
    if (result.ok) this.showCode(result.value);
    else {
      this.alert.update(result.message);
      this.submit.element.focus();
    }
  }

  private showCode(code: string): void {
    const copy = this.store.add(
      new Button({ label: 'Copy code', variant: 'secondary', onClick: () => void this.copy(code) }),
    );
    const done = this.store.add(new Button({ label: 'Done', onClick: () => this.dialog.close() }));
    this.form.replaceWith(
      h(
        'div',
        { class: 'auth-form' },
        h('p', { class: 'app-dialog__text' }, INVITE_TEXT.share),
        h('p', { class: 'app-dialog__code' }, groupInviteCode(code)),
        h('div', { class: 'app-dialog__actions' }, copy.element, done.element),
      ),
    );
    copy.element.focus();
  }

  private async copy(code: string): Promise<void> {
    const notify = this.options.notify ?? showToast;
    try {
      await (this.options.copy ?? ((text) => navigator.clipboard.writeText(text)))(code);
      notify(INVITE_TEXT.copied, 'success');
    } catch (error) {
      logError('invite.copy', error);
      notify(INVITE_TEXT.copyFailed, 'error');
    }
  }
}
