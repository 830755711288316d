// Enter a six-digit code from an e-mail: one screen for the sign-up code and the reset
// code, configured per route. A new code can be asked for once the cooldown has run out;
// a wrong code stays in the field, selected, so typing the right one replaces it.

import { DisposableStore, interval } from '../../core/disposable';
import { authCardHint, showToast, type Button, type FormField } from '../../core/kit';
import type { View } from '../../core/registry';
import type { AuthResult } from '../authService';
import { validateCode } from '../validation';
import { AuthForm } from './authForm';
import { RESEND_COOLDOWN_MS } from './signUp';

export interface CodeScreenOptions {
  title: string;
  intro: string;
  backLabel: string;
  /** When a new code may be asked for (ms since the epoch); now or earlier: at once. */
  resendAvailableAt: number;
  verify: (code: string) => Promise<AuthResult>;
  resend: () => Promise<AuthResult>;
  onBack: () => void;
}

const TICK_MS = 1000;

interface State {
  code: string;
  error: string | null;
  formError: string | null;
  /** Checking the code. */
  busy: boolean;
  resending: boolean;
  resendAvailableAt: number;
  /** The time of the last tick; the countdown is computed from it. */
  now: number;
}

export function secondsLeft(resendAvailableAt: number, now: number): number {
  return Math.max(0, Math.ceil((resendAvailableAt - now) / 1000));
}

class CodeScreen implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly state: State;
  private readonly frame: AuthForm;
  private readonly field: FormField;
  private readonly buttons: { confirm: Button; resend: Button; back: Button };

  constructor(private readonly options: CodeScreenOptions) {
    const state: State = {
      code: '',
      error: null,
      formError: null,
      busy: false,
      resending: false,
      resendAvailableAt: options.resendAvailableAt,
      now: Date.now(),
    };
    this.state = state;
    const frame = this.store.add(
      new AuthForm({
        title: options.title,
        intro: options.intro,
        offlineText: 'No connection. The code can be entered when the link is back.',
        onSubmit: () => void this.submit(),
      }),
    );
    this.frame = frame;
    this.root = frame.root;
    this.field = frame.field(
      {
        id: 'verify-code',
        label: '6-digit code',
        type: 'text',
        autocomplete: 'one-time-code',
        required: true,
        inputMode: 'numeric',
        // Room for a code typed in two groups: "123 456" or "123-456".
        maxLength: 9,
      },
      (value) => (state.code = value),
    );
    this.buttons = {
      confirm: frame.button({ label: 'Confirm', type: 'submit', busyLabel: 'Checking…' }),
      resend: frame.button({
        label: 'Send a new code',
        variant: 'secondary',
        busyLabel: 'Sending…',
        onClick: () => void this.resendCode(),
      }),
      back: frame.button({
        label: options.backLabel,
        variant: 'quiet',
        onClick: () => options.onBack(),
      }),
    };
    frame.form.append(
      authCardHint(
        'No email yet? On a satellite link it can take a few minutes. Check spam too. The code works for one hour.',
      ),
    );
    this.store.add(interval(() => this.tick(), TICK_MS));
    this.render();
  }

  unmount(): void {
    this.store.dispose();
  }

  private tick(): void {
    // Once the countdown has reached 0 there is nothing to redraw until a resend.
    if (secondsLeft(this.state.resendAvailableAt, this.state.now) > 0) {
      this.state.now = Date.now();
      this.render();
    }
  }

  private render(): void {
    const { state, buttons } = this;
    const left = secondsLeft(state.resendAvailableAt, state.now);
    this.frame.alert.update(state.formError);
    this.field.update({ disabled: state.busy, error: state.error });
    buttons.confirm.update({ busy: state.busy });
    buttons.resend.update({
      busy: state.resending,
      disabled: state.busy || left > 0,
      label: left > 0 ? `Send a new code (${left} s)` : 'Send a new code',
    });
    buttons.back.update({ disabled: state.busy });
  }

  private async submit(): Promise<void> {
    const { state, field } = this;
    if (state.busy) return;
    state.error = validateCode(state.code);
    state.formError = null;
    this.render();
    if (state.error !== null) {
      field.input.focus();
      return;
    }
    state.busy = true;
    this.render();
    const result = await this.options.verify(state.code);
    if (this.store.isDisposed || result.ok) return; // on success the new status replaces this screen
    state.busy = false;
    state.formError = result.message;
    this.render();
    field.input.focus();
    field.input.select();
  }

  private async resendCode(): Promise<void> {
    const { state } = this;
    if (state.resending || state.busy) return;
    if (secondsLeft(state.resendAvailableAt, Date.now()) > 0) return;
    state.resending = true;
    state.formError = null;
    this.render();
    const result = await this.options.resend();
    if (this.store.isDisposed) return;
    state.resending = false;
    state.now = Date.now();
    if (result.ok) {
      state.resendAvailableAt = state.now + RESEND_COOLDOWN_MS;
      showToast('New code sent. Use the newest email — older codes stop working.', 'success');
    } else {
      state.formError = result.message;
    }
    this.render();
  }
}

export function codeScreen(options: CodeScreenOptions): View {
  return new CodeScreen(options);
}
