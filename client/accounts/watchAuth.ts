// Turns the backend client's session events into one stream of AuthStatus values for the
// router. The first status comes at once from the account snapshot on the device, so the
// program starts signed in (and usable) without a connection; the backend then confirms
// the session or ends it.
//
// "Confirmed" means the server answered in this run: the client also reports a session it
// merely read back from the device as a sign-in, so a sign-in event counts only when one
// of our sign-in operations caused it; otherwise the session is checked with the server,
// again on every "online" event and every 30 s until the server has answered.

import type { AuthChangeEvent } from '@supabase/supabase-js';
import { backendClient } from '../backend/client';
import { SIGNED_OUT, type Account, type AuthStatus } from '../core/authStatus';
import { globalKey } from '../core/deviceCache';
import { DisposableStore, interval, listen, type Disposable } from '../core/disposable';
import { isUnreachable } from '../core/failures';
import { asObject, asRecord, isNonEmptyString, isString } from '../core/guards';
import { logError } from '../core/log';
import { RequestTimeout } from '../core/requestTimeout';
import { authIntents, type AuthIntents } from './authIntents';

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
  /** Asks the server who the session's user is: the check that the session is live. */
  getUser(): PromiseLike<{ data: { user: SessionLike['user'] | null }; error: unknown }>;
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

function signedIn(
  current: AuthStatus,
  account: Account,
  confirmed: boolean,
  resetting?: boolean,
): AuthStatus {
  const same = current.kind === 'signed-in' && current.account.userId === account.userId;
  return {
    kind: 'signed-in',
    account,
    // A confirmation holds for as long as the same user stays.
    confirmed: confirmed || (same && current.confirmed),
    // The resetting flag belongs to one user: it carries over only while that user stays.
    resettingPassword: resetting ?? (same && current.resettingPassword),
  };
}

/** Events that only come out of an exchange with the server. */
const SERVER_EVENTS: ReadonlySet<AuthChangeEvent> = new Set<AuthChangeEvent>([
  'TOKEN_REFRESHED',
  'USER_UPDATED',
  'PASSWORD_RECOVERY',
  'MFA_CHALLENGE_VERIFIED',
]);

/** What the operations had announced when an event came. */
export interface EventContext {
  /** One of our sign-in operations is under way: a sign-in event is the server's answer. */
  signingIn: boolean;
  /** The user chose to sign out. */
  signingOut: boolean;
}

/** The status an event of the backend client leads to, or null for no change. */
export function statusForEvent(
  current: AuthStatus,
  event: AuthChangeEvent,
  session: SessionLike | null,
  context: EventContext = { signingIn: false, signingOut: false },
): AuthStatus | null {
  if (event === 'SIGNED_OUT') {
    return { kind: 'signed-out', ended: context.signingOut ? 'chosen' : 'lost' };
  }
  if (event === 'INITIAL_SESSION' || !session) return null;
  const account = accountOf(session);
  if (!account) return null;
  const confirmed = SERVER_EVENTS.has(event) || (event === 'SIGNED_IN' && context.signingIn);
  if (event === 'PASSWORD_RECOVERY') return signedIn(current, account, confirmed, true);
  if (event === 'USER_UPDATED') return signedIn(current, account, confirmed, false);
  return signedIn(current, account, confirmed);
}

/** The status a session check leads to, or null for no change. */
export function statusForCheck(current: AuthStatus, check: SessionCheck): AuthStatus | null {
  switch (check.kind) {
    case 'unreachable':
      // Offline: the snapshot's status stays and the program works from the device.
      return null;
    case 'no-session':
      return { kind: 'signed-out', ended: 'lost' };
    case 'session':
      return signedIn(current, check.account, true);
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
// The session check

function defaultSource(): AuthSource {
  return backendClient().auth as unknown as AuthSource;
}

// The server's word that the session is not (or no longer) valid.
function refusedByServer(error: unknown): boolean {
  const f = asObject(error);
  return f?.name === 'AuthSessionMissingError' || f?.status === 401 || f?.status === 403;
}

/**
 * Asks the server whether the stored session is live, each step within the request
 * time-out: the stored session (refreshed first if its token has expired), then its user
 * from the server.
 */
export async function checkSession(source: AuthSource = defaultSource()): Promise<SessionCheck> {
  try {
    const stored = await RequestTimeout(source.getSession());
    if (!stored.data.session) {
      const { error } = stored;
      return error !== null && error !== undefined && isUnreachable(error)
        ? { kind: 'unreachable' }
        : { kind: 'no-session' };
    }
    const { data, error } = await RequestTimeout(source.getUser());
    const account = data.user ? accountOf({ user: data.user }) : null;
    if (account) return { kind: 'session', account };
    if (error !== null && error !== undefined && refusedByServer(error)) {
      return { kind: 'no-session' };
    }
    return { kind: 'unreachable' };
  } catch (error) {
    logError('auth.checkSession', error);
    return { kind: 'unreachable' };
  }
}

// ---------------------------------------------------------------------------------------
// The watcher

/** How often a session not yet confirmed by the server is checked again. */
export const CONFIRM_RETRY_MS = 30_000;

export interface WatchOptions {
  source?: () => AuthSource;
  storage?: () => Storage;
  /** What the operations announce; the program's own channel unless given. */
  intents?: AuthIntents;
  /** Where the platform's "online" event is heard. */
  events?: Window;
}

class AuthWatcher implements Disposable {
  private current: AuthStatus;
  private readonly store = new DisposableStore();
  // Raised by every event that says something about the session; a check that started
  // before such an event answers about an older state and is ignored.
  private news = 0;
  private checking = false;
  private checkAgain = false;
  /** The sign-out took the session off the device itself: only a new sign-in counts now. */
  private signedOutLocally = false;

  constructor(
    private readonly listener: (status: AuthStatus) => void,
    private readonly source: AuthSource,
    private readonly intents: AuthIntents,
    private readonly storage: () => Storage,
  ) {
    this.current = statusFromSnapshot(readSnapshot(storage));
    listener(this.current);
  }

  start(events: Window): void {
    const { data } = this.source.onAuthStateChange((event, session) => this.heard(event, session));
    this.store.add({ dispose: () => data.subscription.unsubscribe() });
    this.store.add(this.intents.onSignedOutLocally(() => this.tookSessionOff()));
    this.store.add(listen(events, 'online', () => this.confirmIfNeeded()));
    this.store.add(interval(() => this.confirmIfNeeded(), CONFIRM_RETRY_MS));
    void this.check();
  }

  dispose(): void {
    this.store.dispose();
  }

  private heard(event: AuthChangeEvent, session: SessionLike | null): void {
    if (this.store.isDisposed) return;
    const signingIn = this.intents.has('sign-in');
    if (this.signedOutLocally) {
      if (event !== 'SIGNED_IN' || !signingIn) return;
      this.signedOutLocally = false;
    }
    const context = { signingIn, signingOut: this.intents.has('sign-out') };
    const candidate = statusForEvent(this.current, event, session, context);
    // The stored session announced again changes nothing: a check under way still answers
    // about it, and asking the server once more would only repeat that check.
    if (candidate === null || sameStatus(this.current, candidate)) return;
    this.news++;
    this.offer(candidate);
    this.confirmIfNeeded();
  }

  private tookSessionOff(): void {
    this.signedOutLocally = true;
    this.news++;
    this.offer({ kind: 'signed-out', ended: 'chosen' });
  }

  private confirmIfNeeded(): void {
    if (this.current.kind === 'signed-in' && !this.current.confirmed) void this.check();
  }

  private async check(): Promise<void> {
    if (this.checking) {
      this.checkAgain = true;
      return;
    }
    this.checking = true;
    const newsAtCheck = this.news;
    const result = await checkSession(this.source);
    this.checking = false;
    if (this.store.isDisposed) return;
    if (this.news === newsAtCheck && !this.signedOutLocally) {
      this.offer(statusForCheck(this.current, result));
    }
    if (this.checkAgain) {
      this.checkAgain = false;
      this.confirmIfNeeded();
    }
  }

  private offer(candidate: AuthStatus | null): void {
    if (this.store.isDisposed || candidate === null || sameStatus(this.current, candidate)) return;
    this.current = candidate;
    writeSnapshot(candidate, this.storage);
    this.listener(candidate);
  }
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
  let source: AuthSource;
  try {
    source = (options.source ?? defaultSource)();
  } catch (error) {
    logError('auth.watch', error);
    listener(statusFromSnapshot(readSnapshot(storage)));
    return { dispose() {} };
  }
  const watcher = new AuthWatcher(listener, source, options.intents ?? authIntents, storage);
  watcher.start(options.events ?? window);
  return watcher;
}
