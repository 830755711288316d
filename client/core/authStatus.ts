// The authentication state as the router receives it. The authentication service derives
// it (first from the device snapshot, then from the backend's session events) and pushes
// every new value through a StatusSource.

import type { Disposable } from './disposable';

export interface Account {
  /** The backend user id, never empty. */
  userId: string;
  /** Empty when the backend user has no e-mail. */
  email: string;
}

/**
 * How a session ended: the user chose to sign out (their device data goes with them), or
 * it was lost without their choosing (a refresh refused, the session revoked, a sign-out
 * in another window): then their unsent messages wait on the device for their return.
 */
export type SessionEnd = 'chosen' | 'lost';

export type AuthStatus =
  | {
      kind: 'signed-out';
      /** How the session before this one ended; absent when there was none. */
      ended?: SessionEnd;
    }
  | {
      kind: 'signed-in';
      account: Account;
      /** A live session was confirmed by the backend in this run (not only the snapshot). */
      confirmed: boolean;
      /** Between an accepted reset code and the new password. */
      resettingPassword: boolean;
    };

export const SIGNED_OUT: AuthStatus = { kind: 'signed-out' };

/** Starts following the state; calls `listener` with the first status at once. */
export type StatusSource = (listener: (status: AuthStatus) => void) => Disposable;
