// Ask for a password-reset code. The backend answers the same whether or not an account
// exists for the address, so this screen cannot be used to find out who has one.

import type { Navigation, View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { requestPasswordReset } from '../authService';
import { validateEmail } from '../validation';
import { AuthForm } from './authForm';
import { RESEND_COOLDOWN_MS } from './signUp';

export function forgotPasswordScreen(route: RouteOf<'forgot-password'>, nav: Navigation): View {
  const state = {
    email: route.email,
    error: null as string | null,
    formError: null as string | null,
    busy: false,
  };
  let mounted = true;

  const frame = new AuthForm({
    title: 'Reset your password',
    intro: "Enter your account's email. We'll send a 6-digit code to choose a new password.",
    offlineText: 'No connection. Resetting needs the server — try again when the link is back.',
    onSubmit: () => void submit(),
  });
  const email = frame.field(
    { id: 'forgot-email', label: 'Email', type: 'email', autocomplete: 'email', required: true },
    (value) => (state.email = value),
  );
  email.input.value = route.email;
  const submitButton = frame.button({ label: 'Send code', type: 'submit', busyLabel: 'Sending…' });
  const back = frame.button({
    label: 'Back to sign in',
    variant: 'quiet',
    onClick: () => nav.signedOut({ name: 'sign-in', email: state.email.trim() }),
  });

  function render(): void {
    frame.alert.update(state.formError);
    email.update({ disabled: state.busy, error: state.error });
    submitButton.update({ busy: state.busy });
    back.update({ disabled: state.busy });
  }

  async function submit(): Promise<void> {
    if (state.busy) return;
    state.error = validateEmail(state.email);
    state.formError = null;
    render();
    if (state.error !== null) {
      email.input.focus();
      return;
    }
    state.busy = true;
    render();
    const result = await requestPasswordReset(state.email);
    if (!mounted) return;
    if (result.ok) {
      nav.signedOut({
        name: 'verify-reset',
        email: state.email.trim(),
        resendAvailableAt: Date.now() + RESEND_COOLDOWN_MS,
      });
      return;
    }
    state.busy = false;
    state.formError = result.message;
    render();
  }

  render();
  return {
    root: frame.root,
    unmount: () => {
      mounted = false;
      frame.dispose();
    },
  };
}
