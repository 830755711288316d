// The join screen (route "join-invite"): a full page in the sign-in card's style where the
// user enters an invite code. The code may be pasted in any grouping; it is checked on the
// device first, so a missing character costs no request on a slow link.

import { AuthForm } from '../../accounts/screens/authForm';
import { DisposableStore } from '../../core/disposable';
import { h } from '../../core/dom';
import { Button, type FormField } from '../../core/kit';
import type { OpResult } from '../../core/opResult';
import type { Navigation, View } from '../../core/registry';
import { validateInviteCode } from '../channels';
import { acceptInvite, type JoinedChannel } from '../channelService';

export const JOIN_TEXT = {
  title: 'Join a channel',
  intro: 'Enter the invite code you were given.',
  offline: 'No connection. Joining needs the server — try again when the link is back.',
  hint: '32 characters. Pasting it with spaces or dashes is fine.',
} as const;

export function joinedText(name: string | null): string {
  const where = name === null ? 'the channel' : `#${name}`;
  return `You've joined ${where}. You can read and post there now.`;
}

export interface JoinOptions {
  /** The request; the backend's by default. */
  accept?: (typed: string) => Promise<OpResult<JoinedChannel>>;
}

interface State {
  code: string;
  error: string | null;
  formError: string | null;
  busy: boolean;
}

class JoinScreen implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly state: State = { code: '', error: null, formError: null, busy: false };
  private readonly frame: AuthForm;
  private readonly code: FormField;
  private readonly join: Button;
  private readonly back: Button;

  constructor(
    private readonly nav: Navigation,
    private readonly options: JoinOptions,
  ) {
    const frame = this.store.add(
      new AuthForm({
        title: JOIN_TEXT.title,
        intro: JOIN_TEXT.intro,
        offlineText: JOIN_TEXT.offline,
        onSubmit: () => void this.submit(),
      }),
    );
    this.frame = frame;
    this.root = frame.root;
    this.code = frame.field(
      {
        id: 'invite-code',
        label: 'Invite code',
        type: 'text',
        autocomplete: 'off',
        required: true,
        hint: JOIN_TEXT.hint,
      },
      (value) => (this.state.code = value),
    );
    this.join = frame.button({ label: 'Join', type: 'submit', busyLabel: 'Joining…' });
    this.back = frame.button({ label: 'Back', variant: 'quiet', onClick: () => this.done() });
    this.render();
  }

  unmount(): void {
    this.store.dispose();
  }

  private done(): void {
    this.nav.signedIn({ name: 'chat' });
  }

  private render(): void {
    const { state } = this;
    this.frame.alert.update(state.formError);
    this.code.update({ disabled: state.busy, error: state.error });
    this.join.update({ busy: state.busy });
  }

  private async submit(): Promise<void> {
    const { state } = this;
    if (state.busy) return;
    state.error = validateInviteCode(state.code);
    state.formError = null;
    this.render();
    if (state.error !== null) {
      this.code.input.focus();
      return;
    }
    state.busy = true;
    this.render();
    const result = await (this.options.accept ?? acceptInvite)(state.code);
    if (this.store.isDisposed) return;
    state.busy = false;
    if (result.ok) {
      this.showJoined(result.value.name);
      return;
    }
    state.formError = result.message;
    this.render();
    this.code.input.focus();
  }

  private showJoined(name: string | null): void {
    const done = this.store.add(new Button({ label: 'Done', onClick: () => this.done() }));
    this.frame.form.replaceWith(
      h(
        'div',
        { class: 'auth-form' },
        h('p', { class: 'auth-form__status', role: 'status' }, joinedText(name)),
        done.element,
      ),
    );
    done.element.focus();
  }
}

export function joinScreen(nav: Navigation, options: JoinOptions = {}): View {
  return new JoinScreen(nav, options);
}
