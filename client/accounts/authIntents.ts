// What the authentication operations tell the status source about the session events
// their calls cause. The backend client reports a sign-out the same way whether the user
// chose it or the server ended the session, and a sign-in the same way whether the server
// just answered or the session was only read back from the device; the status source
// tells them apart by what an operation has announced.

import { toDisposable, type Disposable } from '../core/disposable';

export type AuthIntent =
  /** A sign-in, code check or password change is under way: its events are the server's. */
  | 'sign-in'
  /** The user chose to sign out. */
  | 'sign-out';

export class AuthIntents {
  private readonly under = new Map<AuthIntent, number>();
  private readonly forcedListeners = new Set<() => void>();

  /** Marks `intent` as under way until the returned function is called. */
  begin(intent: AuthIntent): () => void {
    this.under.set(intent, (this.under.get(intent) ?? 0) + 1);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.under.set(intent, (this.under.get(intent) ?? 1) - 1);
    };
  }

  has(intent: AuthIntent): boolean {
    return (this.under.get(intent) ?? 0) > 0;
  }

  /**
   * The sign-out took the session off the device itself (the backend client was stuck
   * behind a dead link): the status source signs out at once.
   */
  signedOutLocally(): void {
    for (const listener of [...this.forcedListeners]) listener();
  }

  onSignedOutLocally(listener: () => void): Disposable {
    this.forcedListeners.add(listener);
    return toDisposable(() => this.forcedListeners.delete(listener));
  }
}

/** The program's one channel between the operations and the status source. */
export const authIntents = new AuthIntents();
