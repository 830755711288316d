// Create an account: name, e-mail and password. The backend e-mails a six-digit code, and
// the screen hands over to the code screen with the first resend 60 s away.

import { DisposableStore } from '../../core/disposable';
import type { Button, FormField } from '../../core/kit';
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

class SignUpScreen implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly state: State;
  private readonly frame: AuthForm;
  private readonly fields: { name: FormField; email: FormField; password: FormField };
  private readonly submitButton: Button;
  private readonly back: Button;

  constructor(
    route: RouteOf<'sign-up'>,
    private readonly nav: Navigation,
  ) {
    const state: State = {
      displayName: '',
      email: route.email,
      password: '',
      errors: {},
      formError: null,
      busy: false,
    };
    this.state = state;
    const frame = this.store.add(
      new AuthForm({
        title: 'Create an account',
        intro: "We'll email you a 6-digit code to confirm the address.",
        offlineText:
          'No connection. Creating an account needs the server — try again when the link is back.',
        onSubmit: () => void this.submit(),
      }),
    );
    this.frame = frame;
    this.root = frame.root;
    this.fields = {
      name: frame.field(
        {
          id: 'sign-up-name',
          label: 'Your name',
          type: 'text',
          autocomplete: 'name',
          required: true,
          hint: 'Shown to the people you talk to, e.g. “Chief Officer Quellan”.',
        },
        (value) => (state.displayName = value),
      ),
      email: frame.field(
        {
          id: 'sign-up-email',
          label: 'Email',
          type: 'email',
          autocomplete: 'email',
          required: true,
        },
        (value) => (state.email = value),
      ),
      password: frame.field(
        {
          id: 'sign-up-password',
          label: 'Password',
          type: 'password',
          autocomplete: 'new-password',
          required: true,
          hint: PASSWORD_HINT,
        },
        (value) => (state.password = value),
      ),
    };
    this.fields.email.input.value = route.email;
    this.submitButton = frame.button({
      label: 'Create account',
      type: 'submit',
      busyLabel: 'Creating account…',
    });
    this.back = frame.button({
      label: 'I already have an account',
      variant: 'quiet',
      onClick: () => nav.signedOut({ name: 'sign-in', email: state.email.trim() }),
    });
    this.render();
  }

  unmount(): void {
    this.store.dispose();
  }

  private render(): void {
    const { state, fields } = this;
    this.frame.alert.update(state.formError);
    fields.name.update({ disabled: state.busy, error: state.errors.displayName });
    fields.email.update({ disabled: state.busy, error: state.errors.email });
    fields.password.update({ disabled: state.busy, error: state.errors.password });
    this.submitButton.update({ busy: state.busy });
    this.back.update({ disabled: state.busy });
  }

  private async submit(): Promise<void> {
    const { state, fields } = this;
    if (state.busy) return;
    state.errors = checkSignUp(state);
    state.formError = null;
    this.render();
    const failing: [FormField, string | undefined][] = [
      [fields.name, state.errors.displayName],
      [fields.email, state.errors.email],
      [fields.password, state.errors.password],
    ];
    if (focusFirstFailing(failing)) return;
    state.busy = true;
    this.render();
    const result = await signUp(state.displayName, state.email, state.password);
    if (this.store.isDisposed) return;
    if (result.ok) {
      this.nav.signedOut({
        name: 'verify-sign-up',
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

export function signUpScreen(route: RouteOf<'sign-up'>, nav: Navigation): View {
  return new SignUpScreen(route, nav);
}
