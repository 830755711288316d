// Turns the backend client's session events into one stream of AuthStatus values for the
// router. The first status comes at once from the account snapshot on the device, so the
// program starts signed in (and usable) without a connection; the backend then confirms
// the session or ends it.

import type { AuthChangeEvent } from '@supabase/supabase-js';
import { SIGNED_OUT, type Account, type AuthStatus } from '../core/authStatus';
import { backendClient } from '../backend/client';
import { globalKey } from '../core/deviceCache';
import { toDisposable, type Disposable } from '../core/disposable';
import { isUnreachable } from '../core/failures';
import { asRecord, isNonEmptyString, isString } from '../core/guards';
import { logError } from '../core/log';
import { RequestTimeout } from '../core/requestTimeout';

/** What the backend client's session looks like to us: its user. */
export interface SessionLike {
  user: { id: string; email?: string | null };
}

/** The part of the backend client's authentication this module follows. */
export interface AuthSource {
  onAuthStateChange(callback: (event: AuthChangeEvent, session: SessionLike | null) => void): {
    data: { subscription: { unsubscribe(): void } };
  };
  getSession(): PromiseLike<{ data: { session: SessionLike | null }; error: unknown }>;
}

export type SessionCheck =
  { kind: 'unreachable' } | { kind: 'no-session' } | { kind: 'session'; account: Account };

// ---------------------------------------------------------------------------------------
// The account snapshot: the last signed-in account, kept on the device for offline starts.
// It goes straight to local storage (not through the device cache) so its failures are
// logged under this module's own contexts.

export const SNAPSHOT_KEY = globalKey('account');

export function readSnapshot(storage: () => Storage = () => window.localStorage): Account | null {
  let text: string | null;
  try {
    text = storage().getItem(SNAPSHOT_KEY);
  } catch (error) {
    logError('auth.readSnapshot', error);
    return null;
  }
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    // A damaged or foreign value counts as none and is overwritten at the next change.
    return null;
  }
  const f = asRecord(value);
  if (!f || !isNonEmptyString(f.userId) || !isString(f.email)) return null;
  return { userId: f.userId, email: f.email };
}

export function writeSnapshot(
  status: AuthStatus,
  storage: () => Storage = () => window.localStorage,
): void {
  try {
    if (status.kind === 'signed-in') {
      const { userId, email } = status.account;
      storage().setItem(SNAPSHOT_KEY, JSON.stringify({ userId, email }));
    } else {
      storage().removeItem(SNAPSHOT_KEY);
    }
  } catch (error) {
    // The status in memory stays authoritative; only the next offline start loses it.
    logError('auth.writeSnapshot', error);
  }
}

// ---------------------------------------------------------------------------------------
// Status derivation

function accountOf(session: SessionLike): Account | null {
  const { id, email } = session.user;
  if (!isNonEmptyString(id)) return null;
  return { userId: id, email: isString(email) ? email : '' };
}

function signedIn(current: AuthStatus, account: Account, resetting?: boolean): AuthStatus {
  // The resetting flag belongs to one user: it carries over only while that user stays.
  const carried =
    current.kind === 'signed-in' && current.account.userId === account.userId
      ? current.resettingPassword
      : false;
  return {
    kind: 'signed-in',
    account,
    confirmed: true,
    resettingPassword: resetting ?? carried,
  };
}

/** The status an event of the backend client leads to, or null for no change. */
export function statusForEvent(
  current: AuthStatus,
  event: AuthChangeEvent,
  session: SessionLike | null,
): AuthStatus | null {
  if (event === 'SIGNED_OUT') return SIGNED_OUT;
  if (event === 'INITIAL_SESSION' || !session) return null;
  const account = accountOf(session);
  if (!account) return null;
  if (event === 'PASSWORD_RECOVERY') return signedIn(current, account, true);
  if (event === 'USER_UPDATED') return signedIn(current, account, false);
  return signedIn(current, account);
}

/** The status a session check leads to, or null for no change. */
export function statusForCheck(current: AuthStatus, check: SessionCheck): AuthStatus | null {
  switch (check.kind) {
    case 'unreachable':
      // Offline: the snapshot's status stays and the program works from the device.
      return null;
    case 'no-session':
      return SIGNED_OUT;
    case 'session':
      return signedIn(current, check.account);
  }
}

export function sameStatus(a: AuthStatus, b: AuthStatus): boolean {
  if (a.kind === 'signed-out' || b.kind === 'signed-out') return a.kind === b.kind;
  return (
    a.account.userId === b.account.userId &&
    a.account.email === b.account.email &&
    a.confirmed === b.confirmed &&
    a.resettingPassword === b.resettingPassword
  );
}

export function statusFromSnapshot(account: Account | null): AuthStatus {
  return account
    ? { kind: 'signed-in', account, confirmed: false, resettingPassword: false }
    : SIGNED_OUT;
}

// ---------------------------------------------------------------------------------------

function defaultSource(): AuthSource {
  return backendClient().auth as unknown as AuthSource;
}

/** Asks the backend client for its stored session, within the request time-out. */
export async function checkSession(source: AuthSource = defaultSource()): Promise<SessionCheck> {
  try {
    const { data, error } = await RequestTimeout(source.getSession());
    const account = data.session ? accountOf(data.session) : null;
    if (account) return { kind: 'session', account };
    if (error !== null && error !== undefined && isUnreachable(error))
      return { kind: 'unreachable' };
    return { kind: 'no-session' };
  } catch (error) {
    logError('auth.checkSession', error);
    return { kind: 'unreachable' };
  }
}

export interface WatchOptions {
  source?: () => AuthSource;
  storage?: () => Storage;
}

/**
 * Follows the authentication state: calls `listener` at once with the status from the
 * snapshot, then with every status that differs from the last one passed on. Each status
 * passed on is also written to the snapshot. After dispose nothing more is passed on.
 */
export function watchAuth(
  listener: (status: AuthStatus) => void,
  options: WatchOptions = {},
): Disposable {
  const storage = options.storage ?? (() => window.localStorage);
  let current = statusFromSnapshot(readSnapshot(storage));
  let disposed = false;
  // Raised by every event that says something about the session; a check that started
  // before such an event answers about an older state and is ignored.
  let news = 0;

  listener(current);

  const offer = (candidate: AuthStatus | null) => {
    if (disposed || candidate === null || sameStatus(current, candidate)) return;
    current = candidate;
    writeSnapshot(candidate, storage);
    listener(candidate);
  };

  let source: AuthSource;
  try {
    source = (options.source ?? defaultSource)();
  } catch (error) {
    logError('auth.watch', error);
    return toDisposable(() => (disposed = true));
  }

  const { data } = source.onAuthStateChange((event, session) => {
    if (disposed) return;
    const candidate = statusForEvent(current, event, session);
    if (candidate === null) return;
    news++;
    offer(candidate);
  });

  const newsAtCheck = news;
  void checkSession(source).then((check) => {
    if (news !== newsAtCheck) return;
    offer(statusForCheck(current, check));
  });

  return toDisposable(() => {
    disposed = true;
    data.subscription.unsubscribe();
  });
}
