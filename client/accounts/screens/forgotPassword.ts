// Ask for a password-reset code. The backend answers the same whether or not an account
// exists for the address, so this screen cannot be used to find out who has one.

import { DisposableStore } from '../../core/disposable';
import type { Button, FormField } from '../../core/kit';
import type { Navigation, View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { requestPasswordReset } from '../authService';
import { validateEmail } from '../validation';
import { AuthForm } from './authForm';
import { RESEND_COOLDOWN_MS } from './signUp';

interface State {
  email: string;
  error: string | null;
  formError: string | null;
  busy: boolean;
}

class ForgotPasswordScreen implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly state: State;
  private readonly frame: AuthForm;
  private readonly email: FormField;
  private readonly submitButton: Button;
  private readonly back: Button;

  constructor(
    route: RouteOf<'forgot-password'>,
    private readonly nav: Navigation,
  ) {
    const state: State = { email: route.email, error: null, formError: null, busy: false };
    this.state = state;
    const frame = this.store.add(
      new AuthForm({
        title: 'Reset your password',
        intro: "Enter your account's email. We'll send a 6-digit code to choose a new password.",
        offlineText: 'No connection. Resetting needs the server — try again when the link is back.',
        onSubmit: () => void this.submit(),
      }),
    );
    this.frame = frame;
    this.root = frame.root;
    this.email = frame.field(
      { id: 'forgot-email', label: 'Email', type: 'email', autocomplete: 'email', required: true },
      (value) => (state.email = value),
    );
    this.email.input.value = route.email;
    this.submitButton = frame.button({ label: 'Send code', type: 'submit', busyLabel: 'Sending…' });
    this.back = frame.button({
      label: 'Back to sign in',
      variant: 'quiet',
      onClick: () => nav.signedOut({ name: 'sign-in', email: state.email.trim() }),
    });
    this.render();
  }

  unmount(): void {
    this.store.dispose();
  }

  private render(): void {
    const { state } = this;
    this.frame.alert.update(state.formError);
    this.email.update({ disabled: state.busy, error: state.error });
    this.submitButton.update({ busy: state.busy });
    this.back.update({ disabled: state.busy });
  }

  private async submit(): Promise<void> {
    const { state } = this;
    if (state.busy) return;
    state.error = validateEmail(state.email);
    state.formError = null;
    this.render();
    if (state.error !== null) {
      this.email.input.focus();
      return;
    }
    state.busy = true;
    this.render();
    const result = await requestPasswordReset(state.email);
    if (this.store.isDisposed) return;
    if (result.ok) {
      this.nav.signedOut({
        name: 'verify-reset',
        email: state.email.trim(),
        resendAvailableAt: Date.now() + RESEND_COOLDOWN_MS,
      });
      return;
    }
    state.busy = false;
    state.formError = result.message;
    this.render();
  }
}

export function forgotPasswordScreen(route: RouteOf<'forgot-password'>, nav: Navigation): View {
  return new ForgotPasswordScreen(route, nav);
}
