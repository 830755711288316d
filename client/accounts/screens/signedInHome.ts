// The signed-in home until the chat screen takes over the "chat" route: who is signed in,
// and a way to sign out (after the same question the chat screen asks, since signing out
// deletes messages still waiting on the device).

import { authCardHint, AuthCard, Button, showToast } from '../../core/kit';
import type { View } from '../../core/registry';
import type { RouteOf } from '../../core/routes';
import { confirmSignOut } from '../../messaging';
import { signOut } from '../authService';

export function signedInHomeScreen(route: RouteOf<'chat'>): View {
  let mounted = true;
  const card = new AuthCard('Signed in');
  const button = new Button({
    label: 'Sign out',
    variant: 'secondary',
    busyLabel: 'Signing out…',
    onClick: () => void leave(),
  });
  const email = authCardHint(`Signed in as ${route.account.email}`);
  email.classList.add('signed-in-home__email');
  card.body.append(email, button.element);

  let leaving = false;

  async function leave(): Promise<void> {
    if (leaving) return;
    leaving = true;
    const confirmed = await confirmSignOut(route.account.userId);
    if (!mounted) return;
    if (!confirmed) {
      leaving = false;
      return;
    }
    button.update({ busy: true });
    const result = await signOut();
    // On success the signed-out status replaces this screen.
    if (!mounted || result.ok) return;
    leaving = false;
    button.update({ busy: false });
    showToast(result.message, 'error');
  }

  return {
    root: card.element,
    unmount: () => {
      mounted = false;
      button.dispose();
    },
  };
}
