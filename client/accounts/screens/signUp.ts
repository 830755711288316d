// Create an account: name, e-mail and password. The backend e-mails a six-digit code, and
// the screen hands over to the code screen with the first resend 60 s away.

import type { Navigation, View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { signUp } from '../authService';
import { checkSignUp, type FieldErrors } from '../validation';
import { AuthForm, focusFirstFailing } from './authForm';

export const RESEND_COOLDOWN_MS = 60_000;
export const PASSWORD_HINT = 'At least 10 characters. A few words together is easy to remember.';

interface State {
  displayName: string;
  email: string;
  password: string;
  errors: FieldErrors<'displayName' | 'email' | 'password'>;
  formError: string | null;
  busy: boolean;
}

export function signUpScreen(route: RouteOf<'sign-up'>, nav: Navigation): View {
  const state: State = {
    displayName: '',
    email: route.email,
    password: '',
    errors: {},
    formError: null,
    busy: false,
  };
  let mounted = true;

  const frame = new AuthForm({
    title: 'Create an account',
    intro: "We'll email you a 6-digit code to confirm the address.",
    offlineText:
      'No connection. Creating an account needs the server — try again when the link is back.',
    onSubmit: () => void submit(),
  });
  const name = frame.field(
    {
      id: 'sign-up-name',
      label: 'Your name',
      type: 'text',
      autocomplete: 'name',
      required: true,
      hint: 'Shown to the people you talk to, e.g. “Chief Officer Quellan”.',
    },
    (value) => (state.displayName = value),
  );
  const email = frame.field(
    { id: 'sign-up-email', label: 'Email', type: 'email', autocomplete: 'email', required: true },
    (value) => (state.email = value),
  );
  email.input.value = route.email;
  const password = frame.field(
    {
      id: 'sign-up-password',
      label: 'Password',
      type: 'password',
      autocomplete: 'new-password',
      required: true,
      hint: PASSWORD_HINT,
    },
    (value) => (state.password = value),
  );
  const submitButton = frame.button({
    label: 'Create account',
    type: 'submit',
    busyLabel: 'Creating account…',
  });
  const back = frame.button({
    label: 'I already have an account',
    variant: 'quiet',
    onClick: () => nav.signedOut({ name: 'sign-in', email: state.email.trim() }),
  });

  function render(): void {
    frame.alert.update(state.formError);
    name.update({ disabled: state.busy, error: state.errors.displayName });
    email.update({ disabled: state.busy, error: state.errors.email });
    password.update({ disabled: state.busy, error: state.errors.password });
    submitButton.update({ busy: state.busy });
    back.update({ disabled: state.busy });
  }

  async function submit(): Promise<void> {
    if (state.busy) return;
    state.errors = checkSignUp(state);
    state.formError = null;
    render();
    const failing = focusFirstFailing([
      [name, state.errors.displayName],
      [email, state.errors.email],
      [password, state.errors.password],
    ]);
    if (failing) return;
    state.busy = true;
    render();
    const result = await signUp(state.displayName, state.email, state.password);
    if (!mounted) return;
    if (result.ok) {
      nav.signedOut({
        name: 'verify-sign-up',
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
