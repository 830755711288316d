// The frame every signed-out screen shares: an AuthCard whose body holds one form with, in
// order, the offline notice, the form alert, the screen's fields and its actions row. The
// browser's own validation is off: the screens check input with their own rules and words.

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import { AuthCard, Button, FormAlert, FormField, OfflineNotice } from '../../core/kit';
import type { ButtonOptions, FormFieldOptions } from '../../core/kit';

export interface AuthFormOptions {
  title: string;
  intro?: string;
  offlineText: string;
  onSubmit: () => void;
}

export class AuthForm {
  readonly root: HTMLElement;
  readonly form: HTMLFormElement;
  readonly alert = new FormAlert();
  readonly actions: HTMLDivElement;
  readonly disposables = new DisposableStore();

  constructor(options: AuthFormOptions) {
    const card = new AuthCard(options.title, options.intro);
    const notice = this.disposables.add(new OfflineNotice(options.offlineText));
    this.actions = h('div', { class: 'auth-form__actions' });
    this.form = h(
      'form',
      { class: 'auth-form', novalidate: true },
      notice.element,
      this.alert.element,
      this.actions,
    );
    this.disposables.add(
      listen(this.form, 'submit', (event) => {
        event.preventDefault();
        options.onSubmit();
      }),
    );
    card.body.append(this.form);
    this.root = card.element;
  }

  /** A field placed after those added before it, above the actions. */
  field(options: FormFieldOptions, onInput: (value: string) => void): FormField {
    const field = new FormField(options);
    this.disposables.add(listen(field.input, 'input', () => onInput(field.input.value)));
    this.actions.before(field.element);
    return field;
  }

  /** Any other element placed like a field. */
  place(element: HTMLElement): void {
    this.actions.before(element);
  }

  button(options: ButtonOptions): Button {
    const button = this.disposables.add(new Button(options));
    this.actions.append(button.element);
    return button;
  }

  dispose(): void {
    this.disposables.dispose();
  }
}

/**
 * Moves focus to the first field in form order that failed its check; false when none did.
 * The screen has rendered first, so the field is enabled and shows its error.
 */
export function focusFirstFailing(fields: readonly [FormField, string | undefined][]): boolean {
  for (const [field, error] of fields) {
    if (error !== undefined) {
      field.input.focus();
      return true;
    }
  }
  return false;
}
