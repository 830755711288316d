// The signed-in home until the chat screen takes over the "chat" route: who is signed in,
// and a way to sign out (after the same question the chat screen asks, since signing out
// deletes messages still waiting on the device).

import { DisposableStore } from '../../core/disposable';
import { authCardHint, AuthCard, Button, showToast } from '../../core/kit';
import type { View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { confirmSignOut } from '../../messaging/screens/confirmSignOut';
import { signOut } from '../authService';

class SignedInHome implements View {
  readonly root: HTMLElement;
  private readonly store = new DisposableStore();
  private readonly button: Button;
  private leaving = false;

  constructor(private readonly route: RouteOf<'chat'>) {
    const card = new AuthCard('Signed in');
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
    card.body.append(email, this.button.element);
    this.root = card.element;
  }

  unmount(): void {
    this.store.dispose();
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

export function signedInHomeScreen(route: RouteOf<'chat'>): View {
  return new SignedInHome(route);
}
