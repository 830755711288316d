// Choose a new password after an accepted reset code. The user is signed in already (the
// code did that); saving the password ends the reset, and cancelling signs out instead.

import { h } from '../../core/dom';
import { showToast } from '../../core/kit';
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

export function newPasswordScreen(route: RouteOf<'new-password'>): View {
  const state: State = { password: '', repeat: '', errors: {}, formError: null, pending: null };
  let mounted = true;

  const frame = new AuthForm({
    title: 'Choose a new password',
    intro: `For ${route.account.email}.`,
    offlineText: 'No connection. The new password can be saved when the link is back.',
    onSubmit: () => void save(),
  });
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
  const password = frame.field(
    {
      id: 'new-password',
      label: 'New password',
      type: 'password',
      autocomplete: 'new-password',
      required: true,
      hint: PASSWORD_HINT,
    },
    (value) => (state.password = value),
  );
  const repeat = frame.field(
    {
      id: 'new-password-repeat',
      label: 'Type it again',
      type: 'password',
      autocomplete: 'new-password',
      required: true,
    },
    (value) => (state.repeat = value),
  );
  const saveButton = frame.button({ label: 'Save password', type: 'submit', busyLabel: 'Saving…' });
  const cancel = frame.button({
    label: 'Cancel and sign out',
    variant: 'quiet',
    busyLabel: 'Signing out…',
    onClick: () => void cancelAndSignOut(),
  });

  function render(): void {
    const busy = state.pending !== null;
    frame.alert.update(state.formError);
    password.update({ disabled: busy, error: state.errors.password });
    repeat.update({ disabled: busy, error: state.errors.repeat });
    saveButton.update({ busy: state.pending === 'save', disabled: busy });
    cancel.update({ busy: state.pending === 'sign-out', disabled: busy });
  }

  async function save(): Promise<void> {
    if (state.pending !== null) return;
    state.errors = checkNewPassword(state);
    state.formError = null;
    render();
    const failing = focusFirstFailing([
      [password, state.errors.password],
      [repeat, state.errors.repeat],
    ]);
    if (failing) return;
    state.pending = 'save';
    render();
    const result = await updatePassword(state.password);
    if (result.ok) {
      // The user-updated event ends the reset and the router moves on, usually before this
      // answer arrives; the toast outlives the screen.
      showToast('Password changed.', 'success');
      return;
    }
    if (!mounted) return;
    state.pending = null;
    state.formError = result.message;
    render();
  }

  async function cancelAndSignOut(): Promise<void> {
    if (state.pending !== null) return;
    state.pending = 'sign-out';
    render();
    const result = await signOut();
    if (!mounted || result.ok) return;
    state.pending = null;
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
