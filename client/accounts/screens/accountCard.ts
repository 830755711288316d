// The signed-in user's card in the chat screen's side column: their picture (or initials)
// as the button that changes it, their name and e-mail address. The card shows what it is
// given and reports what the user does; the chat screen does the rest.

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import { Icon } from '../../core/kit';
import { AVATAR_INPUT_TYPES } from '../../files/images';
import { initials } from '../profile/initials';

export interface AccountCardState {
  name: string | null;
  email: string;
  /** An object address of the picture, or null to show the initials. */
  pictureUrl: string | null;
  online: boolean;
  uploading: boolean;
}

export interface AccountCardActions {
  /** A picture the user picked. */
  pickPicture(file: File): void;
  /** The button was pressed while the picture cannot be changed (offline, uploading, not ready). */
  pictureUnavailable(): void;
}

export const ACCOUNT_CARD_LABELS = {
  uploading: 'Uploading profile picture…',
  change: 'Change profile picture',
  offline: 'Change profile picture (needs a connection)',
} as const;

export class AccountCard {
  readonly element: HTMLElement;
  private readonly button: HTMLButtonElement;
  private readonly picture: HTMLImageElement;
  private readonly initials: HTMLSpanElement;
  private readonly input: HTMLInputElement;
  private readonly name: HTMLParagraphElement;
  private readonly email: HTMLParagraphElement;
  private readonly disposables = new DisposableStore();
  private state: AccountCardState | null = null;

  constructor(actions: AccountCardActions) {
    this.picture = h('img', { class: 'account-card__picture', alt: '', hidden: true });
    this.initials = h('span', { class: 'account-card__initials', 'aria-hidden': 'true' });
    this.button = h(
      'button',
      { type: 'button', class: 'account-card__avatar' },
      this.picture,
      this.initials,
      h('span', { class: 'account-card__badge' }, Icon('image', 12)),
    );
    this.input = h('input', {
      type: 'file',
      name: 'profile-picture',
      accept: [...AVATAR_INPUT_TYPES].join(','),
      tabindex: -1,
      hidden: true,
    });
    this.name = h('p', { class: 'account-card__name' });
    this.email = h('p', { class: 'account-card__email' });
    this.element = h(
      'section',
      { class: 'account-card', 'aria-label': 'Signed in as' },
      this.button,
      this.input,
      h('div', { class: 'account-card__text' }, this.name, this.email),
    );

    this.disposables.add(
      listen(this.button, 'click', () => {
        const state = this.state;
        if (state === null || !state.online || state.uploading) actions.pictureUnavailable();
        else this.input.click();
      }),
    );
    this.disposables.add(
      listen(this.input, 'change', () => {
        const file = this.input.files?.[0];
        // Cleared, so that picking the same file again is a change too.
        this.input.value = '';
        if (file) actions.pickPicture(file);
      }),
    );
  }

  update(state: AccountCardState): void {
    const previous = this.state;
    this.state = state;

    const shown = state.pictureUrl !== null;
    if (shown && this.picture.getAttribute('src') !== state.pictureUrl) {
      this.picture.src = state.pictureUrl!;
    }
    if (!shown && this.picture.hasAttribute('src')) this.picture.removeAttribute('src');
    this.picture.hidden = !shown;
    this.initials.hidden = shown;
    if (previous?.name !== state.name || previous?.email !== state.email || previous === null) {
      this.initials.textContent = initials(state.name, state.email);
    }

    const unavailable = !state.online || state.uploading;
    const label = state.uploading
      ? ACCOUNT_CARD_LABELS.uploading
      : state.online
        ? ACCOUNT_CARD_LABELS.change
        : ACCOUNT_CARD_LABELS.offline;
    this.button.setAttribute('aria-disabled', unavailable ? 'true' : 'false');
    this.button.setAttribute('aria-busy', state.uploading ? 'true' : 'false');
    this.button.classList.toggle('account-card__avatar--busy', state.uploading);
    this.button.setAttribute('aria-label', label);
    this.button.title = label;

    this.name.hidden = state.name === null;
    this.name.textContent = state.name ?? '';
    this.name.title = state.name ?? '';
    this.email.textContent = state.email;
    this.email.title = state.email;
  }

  dispose(): void {
    this.disposables.dispose();
  }
}
