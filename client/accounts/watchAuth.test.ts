// The status stream with a scripted backend client: the test decides which events arrive
// and what the session check answers, and reads what the router would have been given.

import { AuthRetryableFetchError, type AuthChangeEvent } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SIGNED_OUT, type AuthStatus } from '../core/authStatus';
import { AuthIntents } from './authIntents';
import {
  CONFIRM_RETRY_MS,
  SNAPSHOT_KEY,
  watchAuth,
  type AuthSource,
  type SessionLike,
} from './watchAuth';

const A = { userId: 'user-a', email: 'a@example.com' };
const B = { userId: 'user-b', email: 'b@example.com' };

const session = (account: { userId: string; email: string }): SessionLike => ({
  user: { id: account.userId, email: account.email },
});

function status(
  account: { userId: string; email: string },
  confirmed = true,
  resettingPassword = false,
): AuthStatus {
  return { kind: 'signed-in', account, confirmed, resettingPassword };
}

const LOST: AuthStatus = { kind: 'signed-out', ended: 'lost' };
const CHOSEN: AuthStatus = { kind: 'signed-out', ended: 'chosen' };
const offline = () => new AuthRetryableFetchError('Failed to fetch', 0);

interface Pending<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

type SessionAnswer = { data: { session: SessionLike | null }; error: unknown };
type UserAnswer = { data: { user: SessionLike['user'] | null }; error: unknown };

/** A backend client whose events and session checks the test plays out, call by call. */
class ScriptedAuth implements AuthSource {
  private callback: ((event: AuthChangeEvent, session: SessionLike | null) => void) | null = null;
  readonly sessionCalls: Pending<SessionAnswer>[] = [];
  readonly userCalls: Pending<UserAnswer>[] = [];
  unsubscribed = false;

  onAuthStateChange(callback: (event: AuthChangeEvent, session: SessionLike | null) => void) {
    this.callback = callback;
    return { data: { subscription: { unsubscribe: () => (this.unsubscribed = true) } } };
  }

  getSession() {
    return new Promise<SessionAnswer>((resolve, reject) =>
      this.sessionCalls.push({ resolve, reject }),
    );
  }

  getUser() {
    return new Promise<UserAnswer>((resolve, reject) => this.userCalls.push({ resolve, reject }));
  }

  emit(event: AuthChangeEvent, s: SessionLike | null) {
    this.callback?.(event, s);
  }

  /** Answers the latest check: the stored session, then (when there is one) the server. */
  async answerCheck(stored: SessionLike | null, server?: UserAnswer) {
    this.sessionCalls.at(-1)!.resolve({
      data: { session: stored },
      error: stored ? null : null,
    });
    await flush();
    if (stored && server) {
      this.userCalls.at(-1)!.resolve(server);
      await flush();
    }
  }

  async answerStoredError(error: unknown) {
    this.sessionCalls.at(-1)!.resolve({ data: { session: null }, error });
    await flush();
  }

  async throwCheck(error: unknown) {
    this.sessionCalls.at(-1)!.reject(error);
    await flush();
  }
}

const live = (s: SessionLike): UserAnswer => ({ data: { user: s.user }, error: null });
const failedUser = (error: unknown): UserAnswer => ({ data: { user: null }, error });

const flush = () => new Promise((r) => setTimeout(r, 0));

function start(snapshot?: string) {
  if (snapshot !== undefined) localStorage.setItem(SNAPSHOT_KEY, snapshot);
  const auth = new ScriptedAuth();
  const intents = new AuthIntents();
  const seen: AuthStatus[] = [];
  const watch = watchAuth((s) => seen.push(s), { source: () => auth, intents });
  const stored = () => localStorage.getItem(SNAPSHOT_KEY);
  return { auth, intents, seen, watch, stored };
}

let watches: { dispose(): void }[] = [];
beforeEach(() => {
  localStorage.clear();
  watches = [];
});
afterEach(() => {
  for (const w of watches) w.dispose();
  vi.useRealTimers();
});

function started(snapshot?: string) {
  const run = start(snapshot);
  watches.push(run.watch);
  return run;
}

describe('the first status comes at once from the snapshot', () => {
  test('a valid snapshot: signed in, not yet confirmed', () => {
    const { seen } = started(JSON.stringify(A));
    expect(seen).toEqual([status(A, false)]);
  });

  test.each([
    ['not JSON', '{user'],
    ['a list', '[]'],
    ['an empty user id', '{"userId":"","email":""}'],
    ['no e-mail', '{"userId":"user-a"}'],
    ['a numeric user id', '{"userId":7,"email":""}'],
    ['null', 'null'],
  ])('%s counts as no snapshot', (_name, value) => {
    const { seen } = started(value);
    expect(seen).toEqual([SIGNED_OUT]);
  });
});

describe('the session check asks the server', () => {
  test.each<[string, SessionLike | null, UserAnswer | undefined, AuthStatus[]]>([
    ['the server confirms the snapshot user', session(A), live(session(A)), [status(A, true)]],
    [
      'a session of another user replaces the snapshot user',
      session(B),
      live(session(B)),
      [status(B, true)],
    ],
    ['no session on the device: signed out, the session lost', null, undefined, [LOST]],
    // The stored session is not proof: the uplink is dead, the server did not answer.
    [
      'a stored session the server did not answer for stays unconfirmed',
      session(A),
      failedUser(offline()),
      [],
    ],
    [
      'a session the server no longer knows: signed out, lost',
      session(A),
      failedUser({ name: 'AuthApiError', status: 403, code: 'session_not_found' }),
      [LOST],
    ],
    [
      'a server in some other trouble changes nothing',
      session(A),
      failedUser({ name: 'AuthApiError', status: 500 }),
      [],
    ],
  ])('%s', async (_name, stored, server, then) => {
    const { auth, seen } = started(JSON.stringify(A));
    await auth.answerCheck(stored, server);
    expect(seen).toEqual([status(A, false), ...then]);
  });

  test('the snapshot follows the confirmed user; a sign-out removes it', async () => {
    const first = started(JSON.stringify(A));
    await first.auth.answerCheck(session(B), live(session(B)));
    expect(JSON.parse(first.stored()!)).toEqual(B);
    first.auth.emit('SIGNED_OUT', null);
    expect(first.stored()).toBeNull();
  });

  test('no session on a device without a snapshot repeats nothing', async () => {
    const { auth, seen } = started();
    await auth.answerCheck(null);
    expect(seen).toEqual([SIGNED_OUT]);
  });

  test.each([
    ['a server out of reach', offline()],
    ['any other error answer about the stored session', { name: 'AuthApiError' }],
  ])('%s before the user is known', async (name, error) => {
    const { auth, seen } = started(JSON.stringify(A));
    await auth.answerStoredError(error);
    expect(seen).toEqual(
      name.startsWith('a server out') ? [status(A, false)] : [status(A, false), LOST],
    );
  });

  test('a thrown check is logged and changes nothing', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { auth, seen } = started(JSON.stringify(A));
    await auth.throwCheck(new Error('storage gone'));
    expect(seen).toEqual([status(A, false)]);
    expect(log).toHaveBeenCalledWith('[tessivo] auth.checkSession', expect.any(Error));
  });

  test('an unconfirmed session is checked again when the link comes back, and every 30 s', async () => {
    vi.useFakeTimers();
    const { auth, seen } = started(JSON.stringify(A));
    const answer = async (server: UserAnswer) => {
      auth.sessionCalls.at(-1)!.resolve({ data: { session: session(A) }, error: null });
      await vi.advanceTimersByTimeAsync(0);
      auth.userCalls.at(-1)!.resolve(server);
      await vi.advanceTimersByTimeAsync(0);
    };
    await answer(failedUser(offline()));
    expect(auth.sessionCalls).toHaveLength(1);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(auth.sessionCalls).toHaveLength(2);
    await answer(failedUser(offline()));
    await vi.advanceTimersByTimeAsync(CONFIRM_RETRY_MS);
    expect(auth.sessionCalls).toHaveLength(3);
    await answer(live(session(A)));
    expect(seen).toEqual([status(A, false), status(A, true)]);
    // Confirmed: no more checks.
    await vi.advanceTimersByTimeAsync(CONFIRM_RETRY_MS * 3);
    window.dispatchEvent(new Event('online'));
    expect(auth.sessionCalls).toHaveLength(3);
  });

  test('the stored session announced again while the check runs: that check counts, no other', async () => {
    const { auth, seen } = started(JSON.stringify(A));
    // The backend client reports the session it read back from the device as a sign-in.
    auth.emit('SIGNED_IN', session(A));
    await auth.answerCheck(session(A), live(session(A)));
    await flush();
    expect([auth.sessionCalls.length, auth.userCalls.length]).toEqual([1, 1]);
    expect(seen).toEqual([status(A, false), status(A, true)]);
  });

  test('an answer about the state before a sign-in does not undo it', async () => {
    const { auth, intents, seen } = started();
    const end = intents.begin('sign-in');
    auth.emit('SIGNED_IN', session(A));
    end();
    await auth.answerCheck(null);
    expect(seen).toEqual([SIGNED_OUT, status(A)]);
  });
});

describe('events', () => {
  test('sign-in, recovery, refresh, password change and sign-out', () => {
    const { auth, intents, seen, stored } = started();
    auth.emit('INITIAL_SESSION', null);
    const signingIn = intents.begin('sign-in');
    auth.emit('SIGNED_IN', session(A));
    auth.emit('PASSWORD_RECOVERY', session(A));
    signingIn();
    // A refresh says nothing new: the flag carries over and nothing is passed on.
    auth.emit('TOKEN_REFRESHED', session(A));
    auth.emit('USER_UPDATED', session(A));
    auth.emit('TOKEN_REFRESHED', session(A));
    const signingOut = intents.begin('sign-out');
    auth.emit('SIGNED_OUT', null);
    auth.emit('SIGNED_OUT', null);
    signingOut();
    expect(seen).toEqual([SIGNED_OUT, status(A), status(A, true, true), status(A), CHOSEN]);
    expect(stored()).toBeNull();
  });

  test.each<[string, AuthChangeEvent, boolean, boolean]>([
    // The client reports a session read back from the device as a sign-in too.
    ['a sign-in no operation of ours caused', 'SIGNED_IN', false, false],
    ['a sign-in our operation caused', 'SIGNED_IN', true, true],
    ['a token refresh', 'TOKEN_REFRESHED', false, true],
  ])('%s: confirmed %s → %s', (_name, event, ours, confirmed) => {
    const { auth, intents, seen } = started(JSON.stringify(A));
    const end = ours ? intents.begin('sign-in') : () => {};
    auth.emit(event, session(A));
    end();
    expect(seen.at(-1)).toEqual(status(A, confirmed));
  });

  test('a sign-in read back from the device is checked with the server', async () => {
    const { auth, seen } = started();
    await auth.answerCheck(null);
    auth.emit('SIGNED_IN', session(A));
    await flush();
    await auth.answerCheck(session(A), live(session(A)));
    expect(seen).toEqual([SIGNED_OUT, status(A, false), status(A, true)]);
  });

  test.each<[string, boolean, AuthStatus]>([
    ['chosen by the user', true, CHOSEN],
    ['not chosen (refresh refused, revoked, signed out elsewhere)', false, LOST],
  ])('a sign-out %s', (_name, chosen, want) => {
    const { auth, intents, seen } = started(JSON.stringify(A));
    const end = chosen ? intents.begin('sign-out') : () => {};
    auth.emit('SIGNED_OUT', null);
    end();
    expect(seen.at(-1)).toEqual(want);
  });

  test('a sign-out done on the device alone holds until a new sign-in', () => {
    const { auth, intents, seen } = started(JSON.stringify(A));
    intents.signedOutLocally();
    // The client, stuck behind the link until now, finishes its refresh late.
    auth.emit('TOKEN_REFRESHED', session(A));
    auth.emit('SIGNED_IN', session(A));
    expect(seen).toEqual([status(A, false), CHOSEN]);
    const end = intents.begin('sign-in');
    auth.emit('SIGNED_IN', session(A));
    end();
    expect(seen.at(-1)).toEqual(status(A));
  });

  test('the resetting flag is never written to the device', () => {
    const { auth, stored } = started();
    auth.emit('PASSWORD_RECOVERY', session(A));
    expect(JSON.parse(stored()!)).toEqual(A);
  });

  test('the resetting flag stays with its user', () => {
    const { auth, seen } = started();
    auth.emit('PASSWORD_RECOVERY', session(A));
    auth.emit('TOKEN_REFRESHED', session(B));
    expect(seen.at(-1)).toEqual(status(B));
  });

  test('an initial session, or an event without a session, changes nothing', () => {
    const { auth, seen } = started(JSON.stringify(A));
    auth.emit('INITIAL_SESSION', session(B));
    auth.emit('TOKEN_REFRESHED', null);
    expect(seen).toEqual([status(A, false)]);
  });

  test('a user without an e-mail has an empty one', () => {
    const { auth, seen } = started();
    auth.emit('TOKEN_REFRESHED', { user: { id: 'user-p' } });
    expect(seen.at(-1)).toEqual(status({ userId: 'user-p', email: '' }));
  });

  test('an e-mail change is news', () => {
    const { auth, seen } = started(JSON.stringify(A));
    auth.emit('TOKEN_REFRESHED', session(A));
    auth.emit('USER_UPDATED', session({ ...A, email: 'new@example.com' }));
    expect(seen).toHaveLength(3);
  });
});

test('after dispose nothing is passed on and the subscription ends', async () => {
  const { auth, seen, watch } = start(JSON.stringify(A));
  watch.dispose();
  auth.emit('SIGNED_OUT', null);
  await auth.answerCheck(session(B), live(session(B)));
  expect(seen).toEqual([status(A, false)]);
  expect(auth.unsubscribed).toBe(true);
});

test('a snapshot that cannot be written is logged; the status still goes out', () => {
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  const failing = {
    getItem: () => null,
    setItem: () => {
      throw new DOMException('full', 'QuotaExceededError');
    },
    removeItem: () => {},
  } as unknown as Storage;
  const auth = new ScriptedAuth();
  const seen: AuthStatus[] = [];
  watches.push(watchAuth((s) => seen.push(s), { source: () => auth, storage: () => failing }));
  auth.emit('TOKEN_REFRESHED', session(A));
  expect(seen).toEqual([SIGNED_OUT, status(A)]);
  expect(log).toHaveBeenCalledWith('[tessivo] auth.writeSnapshot', expect.any(DOMException));
});
