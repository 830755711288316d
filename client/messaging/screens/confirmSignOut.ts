// The question every sign-out asks first (from the chat screen and from the settings).

import { ConfirmDialog } from '../../core/kit/dialogs';
import { pendingCount, signOutQuestion } from '../signOut';

/** Asks before signing out, warning about unsent messages; true when the user confirms. */
export function confirmSignOut(userId: string): Promise<boolean> {
  return ConfirmDialog(signOutQuestion(pendingCount(userId)));
}
