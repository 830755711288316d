// Sign in with e-mail and password. A sign-in refused because the address is not
// confirmed yet offers the code screen.

import { DisposableStore } from '../../core/disposable';
import type { Button, FormField } from '../../core/kit';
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

class SignInScreen implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly state: State;
  private readonly frame: AuthForm;
  private readonly email: FormField;
  private readonly password: FormField;
  private readonly submitButton: Button;
  private readonly links: { forgot: Button; enterCode: Button; create: Button };

  constructor(route: RouteOf<'sign-in'>, nav: Navigation) {
    const state: State = {
      email: route.email,
      password: '',
      errors: {},
      formError: null,
      busy: false,
      offerCode: false,
    };
    this.state = state;
    const frame = this.store.add(
      new AuthForm({
        title: 'Sign in',
        offlineText:
          'No connection. Signing in needs the server — try again when the link is back.',
        onSubmit: () => void this.submit(),
      }),
    );
    this.frame = frame;
    this.root = frame.root;
    this.email = frame.field(
      { id: 'sign-in-email', label: 'Email', type: 'email', autocomplete: 'email', required: true },
      (value) => (state.email = value),
    );
    this.email.input.value = route.email;
    this.password = frame.field(
      {
        id: 'sign-in-password',
        label: 'Password',
        type: 'password',
        autocomplete: 'current-password',
        required: true,
      },
      (value) => (state.password = value),
    );
    const email = () => state.email.trim();
    const forgot = frame.button({
      label: 'Forgot password?',
      variant: 'quiet',
      onClick: () => nav.signedOut({ name: 'forgot-password', email: email() }),
    });
    // Between the password and the actions row, not in it.
    frame.place(forgot.element);
    this.submitButton = frame.button({
      label: 'Sign in',
      type: 'submit',
      busyLabel: 'Signing in…',
    });
    const enterCode = frame.button({
      label: 'Enter confirmation code',
      variant: 'secondary',
      onClick: () =>
        nav.signedOut({ name: 'verify-sign-up', email: email(), resendAvailableAt: Date.now() }),
    });
    const create = frame.button({
      label: 'Create an account',
      variant: 'quiet',
      onClick: () => nav.signedOut({ name: 'sign-up', email: email() }),
    });
    this.links = { forgot, enterCode, create };
    this.render();
  }

  unmount(): void {
    this.store.dispose();
  }

  private render(): void {
    const { state } = this;
    this.frame.alert.update(state.formError);
    this.email.update({ disabled: state.busy, error: state.errors.email });
    this.password.update({ disabled: state.busy, error: state.errors.password });
    this.submitButton.update({ busy: state.busy });
    this.links.enterCode.element.hidden = !state.offerCode;
    for (const button of Object.values(this.links)) button.update({ disabled: state.busy });
  }

  private async submit(): Promise<void> {
    const { state } = this;
    if (state.busy) return;
    state.errors = checkSignIn(state);
    state.formError = null;
    state.offerCode = false;
    this.render();
    const failing: [FormField, string | undefined][] = [
      [this.email, state.errors.email],
      [this.password, state.errors.password],
    ];
    if (focusFirstFailing(failing)) return;
    state.busy = true;
    this.render();
    const result = await signIn(state.email, state.password);
    if (this.store.isDisposed) return;
    state.busy = false;
    if (!result.ok) {
      state.formError = result.message;
      state.offerCode = result.code === 'email_not_confirmed';
    }
    this.render();
  }
}

export function signInScreen(route: RouteOf<'sign-in'>, nav: Navigation): View {
  return new SignInScreen(route, nav);
}
