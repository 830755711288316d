// The signed-in home until the chat screen takes over the "chat" route: the account card
// (picture, name, e-mail address), the way to the settings, and a way to sign out (after
// the same question the chat screen asks, since signing out deletes messages still
// waiting on the device).

import { DisposableStore, listen } from '../../core/disposable';
import { AuthCard, authCardHint, Button, showToast } from '../../core/kit';
import type { Navigation, View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { confirmSignOut } from '../../messaging/screens/confirmSignOut';
import { signOut } from '../authService';
import { AccountCard } from './accountCard';
import { OwnProfile } from './ownProfile';

class SignedInHome implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly button: Button;
  private readonly settings: Button;
  private readonly card: AccountCard;
  private readonly profile: OwnProfile;
  private leaving = false;

  constructor(
    private readonly route: RouteOf<'chat'>,
    nav: Navigation,
  ) {
    const frame = new AuthCard('Signed in');
    this.profile = new OwnProfile(route.account, () => this.render());
    this.store.add({ dispose: () => this.profile.dispose() });
    this.card = this.store.add(
      new AccountCard({
        pickPicture: (file) => void this.profile.pick(file),
        pictureUnavailable: () => this.profile.pictureUnavailable(navigator.onLine),
      }),
    );
    this.settings = this.store.add(
      new Button({
        label: 'Settings',
        variant: 'quiet',
        onClick: () => nav.signedIn({ name: 'profile' }),
      }),
    );
    this.button = this.store.add(
      new Button({
        label: 'Sign out',
        variant: 'secondary',
        busyLabel: 'Signing out…',
        onClick: () => void this.leave(),
      }),
    );
    const email = authCardHint(`Signed in as ${route.account.email}`);
    email.classList.add('signed-in-home__email');
    frame.body.append(email, this.card.element, this.button.element, this.settings.element);
    this.root = frame.element;
    this.store.add(listen(window, 'online', () => this.render()));
    this.store.add(listen(window, 'offline', () => this.render()));
    this.render();
    void this.profile.load();
  }

  unmount(): void {
    this.store.dispose();
  }

  private render(): void {
    if (this.store.isDisposed) return;
    const { state } = this.profile;
    this.card.update({
      name: state.name,
      email: this.route.account.email,
      pictureUrl: state.pictureUrl,
      online: navigator.onLine,
      uploading: state.uploading,
    });
  }

  private async leave(): Promise<void> {
    if (this.leaving) return;
    this.leaving = true;
    const confirmed = await confirmSignOut(this.route.account.userId);
    if (this.store.isDisposed) return;
    if (!confirmed) {
      this.leaving = false;
      return;
    }
    this.button.update({ busy: true });
    const result = await signOut();
    // On success the signed-out status replaces this screen.
    if (this.store.isDisposed || result.ok) return;
    this.leaving = false;
    this.button.update({ busy: false });
    showToast(result.message, 'error');
  }
}

export function signedInHomeScreen(route: RouteOf<'chat'>, nav: Navigation): View {
  return new SignedInHome(route, nav);
}
