// Signing out deletes the user's device data, the outbox with it, so the user is told
// what would be lost before every sign-out. This module words the question; the screens
// ask it (screens/confirmSignOut.ts).

import type { ConfirmOptions } from '../core/kit/dialogs';
import { readOutbox } from './outboxFormat';

/** Entries stored for the user, in every state (failed ones are lost on sign-out too). */
export function pendingCount(userId: string): number {
  return readOutbox(userId).length;
}

const LOST_MESSAGE =
  "They're waiting on this device for a connection. If you sign out now, they're deleted and never sent.";

/** The question before a sign-out with `pending` unsent messages. */
export function signOutQuestion(pending: number): Required<ConfirmOptions> {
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
