// Signing out deletes the user's device data, the outbox with it, so the user is told
// what would be lost before every sign-out.

import { ConfirmDialog } from '../core/kit/dialogs';
import { readOutbox } from './outboxFormat';

/** Entries stored for the user, in every state (failed ones are lost on sign-out too). */
export function pendingCount(userId: string): number {
  return readOutbox(userId).length;
}

const LOST_MESSAGE =
  "They're waiting on this device for a connection. If you sign out now, they're deleted and never sent.";

/** The confirmation for a sign-out with `pending` unsent messages. */
export function signOutDialog(pending: number): {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  danger: boolean;
} {
  if (pending === 0) {
    return {
      title: 'Sign out?',
      message: 'Signing in again needs a connection.',
      confirmLabel: 'Sign out',
      cancelLabel: 'Stay signed in',
      danger: false,
    };
  }
  return {
    title: pending === 1 ? "1 message hasn't been sent" : `${pending} messages haven't been sent`,
    message: LOST_MESSAGE,
    confirmLabel: 'Sign out and delete them',
    cancelLabel: 'Stay signed in',
    danger: true,
  };
}

/** Asks before signing out; true when the user confirms. */
export function confirmSignOut(userId: string): Promise<boolean> {
  return ConfirmDialog(signOutDialog(pendingCount(userId)));
}
