// Choose a new password after an accepted reset code. The user is signed in already (the
// code did that); saving the password ends the reset, and cancelling signs out instead.

import { DisposableStore } from '../../core/disposable';
import { h } from '../../core/dom';
import { showToast, type Button, type FormField } from '../../core/kit';
import type { View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { signOut, updatePassword } from '../authService';
import { checkNewPassword, type FieldErrors } from '../validation';
import { AuthForm, focusFirstFailing } from './authForm';
import { PASSWORD_HINT } from './signUp';

interface State {
  password: string;
  repeat: string;
  errors: FieldErrors<'password' | 'repeat'>;
  formError: string | null;
  pending: 'save' | 'sign-out' | null;
}

class NewPasswordScreen implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly state: State;
  private readonly frame: AuthForm;
  private readonly password: FormField;
  private readonly repeat: FormField;
  private readonly buttons: { save: Button; cancel: Button };

  constructor(route: RouteOf<'new-password'>) {
    const state: State = { password: '', repeat: '', errors: {}, formError: null, pending: null };
    this.state = state;
    const frame = this.store.add(
      new AuthForm({
        title: 'Choose a new password',
        intro: `For ${route.account.email}.`,
        offlineText: 'No connection. The new password can be saved when the link is back.',
        onSubmit: () => void this.save(),
      }),
    );
    this.frame = frame;
    this.root = frame.root;
    // Lets a password manager file the new password under the right account.
    frame.place(
      h('input', {
        type: 'email',
        name: 'username',
        autocomplete: 'username',
        value: route.account.email,
        hidden: true,
        tabindex: -1,
      }),
    );
    const newPassword = { type: 'password', autocomplete: 'new-password', required: true };
    this.password = frame.field(
      { id: 'new-password', label: 'New password', hint: PASSWORD_HINT, ...newPassword },
      (value) => (state.password = value),
    );
    this.repeat = frame.field(
      { id: 'new-password-repeat', label: 'Type it again', ...newPassword },
      (value) => (state.repeat = value),
    );
    this.buttons = {
      save: frame.button({ label: 'Save password', type: 'submit', busyLabel: 'Saving…' }),
      cancel: frame.button({
        label: 'Cancel and sign out',
        variant: 'quiet',
        busyLabel: 'Signing out…',
        onClick: () => void this.cancelAndSignOut(),
      }),
    };
    this.render();
  }

  unmount(): void {
    this.store.dispose();
  }

  private render(): void {
    const { state } = this;
    const busy = state.pending !== null;
    this.frame.alert.update(state.formError);
    this.password.update({ disabled: busy, error: state.errors.password });
    this.repeat.update({ disabled: busy, error: state.errors.repeat });
    this.buttons.save.update({ busy: state.pending === 'save', disabled: busy });
    this.buttons.cancel.update({ busy: state.pending === 'sign-out', disabled: busy });
  }

  private async save(): Promise<void> {
    const { state } = this;
    if (state.pending !== null) return;
    state.errors = checkNewPassword(state);
    state.formError = null;
    this.render();
    const failing: [FormField, string | undefined][] = [
      [this.password, state.errors.password],
      [this.repeat, state.errors.repeat],
    ];
    if (focusFirstFailing(failing)) return;
    state.pending = 'save';
    this.render();
    const result = await updatePassword(state.password);
    if (result.ok) {
      // The user-updated event ends the reset and the router moves on, usually before this
      // answer arrives; the toast outlives the screen.
      showToast('Password changed.', 'success');
      return;
    }
    this.failed(result.message);
  }

  private async cancelAndSignOut(): Promise<void> {
    if (this.state.pending !== null) return;
    this.state.pending = 'sign-out';
    this.render();
    const result = await signOut();
    if (!result.ok) this.failed(result.message);
  }

  private failed(message: string): void {
    if (this.store.isDisposed) return;
    this.state.pending = null;
    this.state.formError = message;
    this.render();
  }
}

export function newPasswordScreen(route: RouteOf<'new-password'>): View {
  return new NewPasswordScreen(route);
}
