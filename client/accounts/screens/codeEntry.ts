// Enter a six-digit code from an e-mail: one screen for the sign-up code and the reset
// code, configured per route. A new code can be asked for once the cooldown has run out;
// a wrong code stays in the field, selected, so typing the right one replaces it.

import { interval } from '../../core/disposable';
import { authCardHint, showToast } from '../../core/kit';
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

export function codeScreen(options: CodeScreenOptions): View {
  const state: State = {
    code: '',
    error: null,
    formError: null,
    busy: false,
    resending: false,
    resendAvailableAt: options.resendAvailableAt,
    now: Date.now(),
  };
  let mounted = true;

  const frame = new AuthForm({
    title: options.title,
    intro: options.intro,
    offlineText: 'No connection. The code can be entered when the link is back.',
    onSubmit: () => void submit(),
  });
  const field = frame.field(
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
  const confirm = frame.button({ label: 'Confirm', type: 'submit', busyLabel: 'Checking…' });
  const resend = frame.button({
    label: 'Send a new code',
    variant: 'secondary',
    busyLabel: 'Sending…',
    onClick: () => void resendCode(),
  });
  const back = frame.button({
    label: options.backLabel,
    variant: 'quiet',
    onClick: () => options.onBack(),
  });
  frame.form.append(
    authCardHint(
      'No email yet? On a satellite link it can take a few minutes. Check spam too. The code works for one hour.',
    ),
  );

  frame.disposables.add(
    interval(() => {
      // Once the countdown has reached 0 there is nothing to redraw until a resend.
      if (secondsLeft(state.resendAvailableAt, state.now) > 0) {
        state.now = Date.now();
        render();
      }
    }, TICK_MS),
  );

  function render(): void {
    const left = secondsLeft(state.resendAvailableAt, state.now);
    frame.alert.update(state.formError);
    field.update({ disabled: state.busy, error: state.error });
    confirm.update({ busy: state.busy });
    resend.update({
      busy: state.resending,
      disabled: state.busy || left > 0,
      label: left > 0 ? `Send a new code (${left} s)` : 'Send a new code',
    });
    back.update({ disabled: state.busy });
  }

  async function submit(): Promise<void> {
    if (state.busy) return;
    state.error = validateCode(state.code);
    state.formError = null;
    render();
    if (state.error !== null) {
      field.input.focus();
      return;
    }
    state.busy = true;
    render();
    const result = await options.verify(state.code);
    if (!mounted || result.ok) return; // on success the new status replaces this screen
    state.busy = false;
    state.formError = result.message;
    render();
    field.input.focus();
    field.input.select();
  }

  async function resendCode(): Promise<void> {
    if (state.resending || state.busy) return;
    if (secondsLeft(state.resendAvailableAt, Date.now()) > 0) return;
    state.resending = true;
    state.formError = null;
    render();
    const result = await options.resend();
    if (!mounted) return;
    state.resending = false;
    state.now = Date.now();
    if (result.ok) {
      state.resendAvailableAt = state.now + RESEND_COOLDOWN_MS;
      showToast('New code sent. Use the newest email — older codes stop working.', 'success');
    } else {
      state.formError = result.message;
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
