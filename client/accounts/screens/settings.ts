// The settings screen (route "profile"): the user's name, the colour theme and signing
// out. One action runs at a time: loading the profile, saving the name, or signing out.
// The theme needs no server and works offline.

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import {
  AuthCard,
  authCardHint,
  Button,
  FormAlert,
  FormField,
  RadioGroup,
  showToast,
} from '../../core/kit';
import type { Navigation, View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { saveTheme, storedTheme, type Theme } from '../../core/theme';
import { confirmSignOut } from '../../messaging/screens/confirmSignOut';
import { signOut } from '../authService';
import { getProfile, updateDisplayName } from '../profileService';
import { validateDisplayName } from '../validation';

export const SETTINGS_TEXT = {
  loading: 'Loading your profile…',
  loadFailed: "Couldn't load your profile. ",
  saveFailed: 'Not saved. ',
  saved: 'Name saved.',
  themeHint: 'Light makes the conversation white with black text. Panels keep their colours.',
} as const;

type Pending = 'load' | 'save' | 'sign-out' | null;

interface State {
  load: 'loading' | 'failed' | 'loaded';
  loadError: string | null;
  /** The name as the server has it. */
  savedName: string;
  /** The name as typed. */
  name: string;
  nameError: string | null;
  saveError: string | null;
  pending: Pending;
}

class SettingsScreen implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly state: State = {
    load: 'loading',
    loadError: null,
    savedName: '',
    name: '',
    nameError: null,
    saveError: null,
    pending: null,
  };
  private readonly loadingHint: HTMLParagraphElement;
  private readonly loadAlert = new FormAlert();
  private readonly retry: Button;
  private readonly form: HTMLFormElement;
  private readonly saveAlert = new FormAlert();
  private readonly nameField: FormField;
  private readonly save: Button;
  private readonly signOutButton: Button;
  private readonly back: Button;

  constructor(
    private readonly route: RouteOf<'profile'>,
    nav: Navigation,
  ) {
    const card = new AuthCard('Settings');
    this.loadingHint = authCardHint(SETTINGS_TEXT.loading);
    this.retry = this.store.add(
      new Button({
        label: 'Try again',
        variant: 'secondary',
        busyLabel: 'Loading…',
        onClick: () => void this.load(),
      }),
    );
    this.nameField = new FormField({
      id: 'profile-name',
      label: 'Your name',
      type: 'text',
      autocomplete: 'name',
      required: true,
      hint: 'Shown to the people you talk to.',
    });
    this.save = this.store.add(
      new Button({ label: 'Save name', type: 'submit', busyLabel: 'Saving…' }),
    );
    this.form = h(
      'form',
      { class: 'settings__name auth-form', novalidate: true },
      this.saveAlert.element,
      this.nameField.element,
      h('div', { class: 'auth-form__actions' }, this.save.element),
    );
    const theme = this.store.add(
      new RadioGroup({
        name: 'settings-theme',
        legend: 'Theme',
        hint: SETTINGS_TEXT.themeHint,
        options: [
          { value: 'dark', label: 'Dark' },
          { value: 'light', label: 'Light' },
        ],
        onChange: (value) => saveTheme(value as Theme),
      }),
    );
    theme.update(storedTheme());
    this.signOutButton = this.store.add(
      new Button({
        label: 'Sign out',
        variant: 'secondary',
        busyLabel: 'Signing out…',
        onClick: () => void this.signOut(),
      }),
    );
    this.back = this.store.add(
      new Button({
        label: 'Back',
        variant: 'quiet',
        onClick: () => nav.signedIn({ name: 'chat' }),
      }),
    );
    card.body.append(
      authCardHint(`Signed in as ${route.account.email}`),
      this.loadingHint,
      this.loadAlert.element,
      this.retry.element,
      this.form,
      theme.element,
      h(
        'div',
        { class: 'auth-form__actions settings__actions' },
        this.signOutButton.element,
        this.back.element,
      ),
    );
    this.root = card.element;

    this.store.add(
      listen(this.nameField.input, 'input', () => {
        this.state.name = this.nameField.input.value;
        this.render();
      }),
    );
    this.store.add(
      listen(this.form, 'submit', (event) => {
        event.preventDefault();
        void this.saveName();
      }),
    );
    this.render();
    void this.load();
  }

  unmount(): void {
    this.store.dispose();
  }

  private render(): void {
    const { state } = this;
    const loaded = state.load === 'loaded';
    this.loadingHint.hidden = state.load !== 'loading';
    this.loadAlert.update(state.load === 'failed' ? state.loadError : null);
    this.retry.element.hidden = state.load !== 'failed';
    this.retry.update({ busy: state.pending === 'load', disabled: state.pending !== null });
    this.form.hidden = !loaded;
    this.saveAlert.update(state.saveError);
    this.nameField.update({ disabled: state.pending !== null, error: state.nameError });
    this.save.update({
      busy: state.pending === 'save',
      disabled: state.pending !== null || state.name.trim() === state.savedName,
    });
    this.signOutButton.update({
      busy: state.pending === 'sign-out',
      disabled: state.pending !== null,
    });
    this.back.update({ disabled: state.pending === 'sign-out' });
  }

  private async load(): Promise<void> {
    const { state } = this;
    if (state.pending !== null) return;
    state.pending = 'load';
    state.load = 'loading';
    this.render();
    const result = await getProfile(this.route.account.userId);
    if (this.store.isDisposed) return;
    state.pending = null;
    if (result.ok) {
      state.load = 'loaded';
      state.savedName = result.value.display_name;
      state.name = result.value.display_name;
      this.nameField.input.value = state.name;
    } else {
      state.load = 'failed';
      state.loadError = SETTINGS_TEXT.loadFailed + result.message;
    }
    this.render();
  }

  private async saveName(): Promise<void> {
    const { state } = this;
    if (state.pending !== null || state.name.trim() === state.savedName) return;
    state.nameError = validateDisplayName(state.name);
    state.saveError = null;
    this.render();
    if (state.nameError !== null) {
      this.nameField.input.focus();
      return;
    }
    state.pending = 'save';
    this.render();
    const result = await updateDisplayName(this.route.account.userId, state.name);
    if (this.store.isDisposed) return;
    state.pending = null;
    if (result.ok) {
      state.savedName = result.value.display_name;
      state.name = result.value.display_name;
      this.nameField.input.value = state.name;
      showToast(SETTINGS_TEXT.saved, 'success');
    } else {
      state.saveError = SETTINGS_TEXT.saveFailed + result.message;
    }
    this.render();
  }

  private async signOut(): Promise<void> {
    const { state } = this;
    if (state.pending !== null) return;
    const confirmed = await confirmSignOut(this.route.account.userId);
    if (this.store.isDisposed || !confirmed || state.pending !== null) return;
    state.pending = 'sign-out';
    this.render();
    const result = await signOut();
    // On success the signed-out status replaces this screen.
    if (this.store.isDisposed || result.ok) return;
    state.pending = null;
    this.render();
    showToast(result.message, 'error');
  }
}

export function settingsScreen(route: RouteOf<'profile'>, nav: Navigation): View {
  return new SettingsScreen(route, nav);
}
