// Sign in with e-mail and password. A sign-in refused because the address is not
// confirmed yet offers the code screen.

import type { Navigation, View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { signIn } from '../authService';
import { checkSignIn, type FieldErrors } from '../validation';
import { AuthForm, focusFirstFailing } from './authForm';

interface State {
  email: string;
  password: string;
  errors: FieldErrors<'email' | 'password'>;
  formError: string | null;
  busy: boolean;
  /** The last attempt failed because the address is not confirmed yet. */
  offerCode: boolean;
}

export function signInScreen(route: RouteOf<'sign-in'>, nav: Navigation): View {
  const state: State = {
    email: route.email,
    password: '',
    errors: {},
    formError: null,
    busy: false,
    offerCode: false,
  };
  let mounted = true;

  const frame = new AuthForm({
    title: 'Sign in',
    offlineText: 'No connection. Signing in needs the server — try again when the link is back.',
    onSubmit: () => void submit(),
  });
  const email = frame.field(
    { id: 'sign-in-email', label: 'Email', type: 'email', autocomplete: 'email', required: true },
    (value) => (state.email = value),
  );
  email.input.value = route.email;
  const password = frame.field(
    {
      id: 'sign-in-password',
      label: 'Password',
      type: 'password',
      autocomplete: 'current-password',
      required: true,
    },
    (value) => (state.password = value),
  );
  const forgot = frame.button({
    label: 'Forgot password?',
    variant: 'quiet',
    onClick: () => nav.signedOut({ name: 'forgot-password', email: state.email.trim() }),
  });
  // Between the password and the actions row, not in it.
  frame.place(forgot.element);
  const submitButton = frame.button({
    label: 'Sign in',
    type: 'submit',
    busyLabel: 'Signing in…',
  });
  const enterCode = frame.button({
    label: 'Enter confirmation code',
    variant: 'secondary',
    onClick: () =>
      nav.signedOut({
        name: 'verify-sign-up',
        email: state.email.trim(),
        resendAvailableAt: Date.now(),
      }),
  });
  const create = frame.button({
    label: 'Create an account',
    variant: 'quiet',
    onClick: () => nav.signedOut({ name: 'sign-up', email: state.email.trim() }),
  });

  function render(): void {
    frame.alert.update(state.formError);
    email.update({ disabled: state.busy, error: state.errors.email });
    password.update({ disabled: state.busy, error: state.errors.password });
    submitButton.update({ busy: state.busy });
    enterCode.element.hidden = !state.offerCode;
    for (const button of [forgot, enterCode, create]) button.update({ disabled: state.busy });
  }

  async function submit(): Promise<void> {
    if (state.busy) return;
    state.errors = checkSignIn(state);
    state.formError = null;
    state.offerCode = false;
    render();
    if (
      focusFirstFailing([
        [email, state.errors.email],
        [password, state.errors.password],
      ])
    )
      return;
    state.busy = true;
    render();
    const result = await signIn(state.email, state.password);
    if (!mounted) return;
    state.busy = false;
    if (!result.ok) {
      state.formError = result.message;
      state.offerCode = result.code === 'email_not_confirmed';
    }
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
