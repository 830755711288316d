// The status stream with a scripted backend client: the test decides which events arrive
// and what the session check answers, and reads what the router would have been given.

import { AuthRetryableFetchError, type AuthChangeEvent } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SIGNED_OUT, type AuthStatus } from '../core/authStatus';
import { SNAPSHOT_KEY, watchAuth, type AuthSource, type SessionLike } from './watchAuth';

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

type CheckAnswer = { data: { session: SessionLike | null }; error: unknown };

/** A backend client whose events and session check the test plays out. */
class ScriptedAuth implements AuthSource {
  private callback: ((event: AuthChangeEvent, session: SessionLike | null) => void) | null = null;
  private answer!: (value: CheckAnswer) => void;
  private fail!: (error: unknown) => void;
  unsubscribed = false;
  readonly check = new Promise<CheckAnswer>((resolve, reject) => {
    this.answer = resolve;
    this.fail = reject;
  });

  onAuthStateChange(callback: (event: AuthChangeEvent, session: SessionLike | null) => void) {
    this.callback = callback;
    return { data: { subscription: { unsubscribe: () => (this.unsubscribed = true) } } };
  }

  getSession() {
    return this.check;
  }

  emit(event: AuthChangeEvent, s: SessionLike | null) {
    this.callback?.(event, s);
  }

  async answerCheck(s: SessionLike | null, error: unknown = null) {
    this.answer({ data: { session: s }, error });
    await flush();
  }

  async throwCheck(error: unknown) {
    this.fail(error);
    await flush();
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function start(snapshot?: string) {
  if (snapshot !== undefined) localStorage.setItem(SNAPSHOT_KEY, snapshot);
  const auth = new ScriptedAuth();
  const seen: AuthStatus[] = [];
  const watch = watchAuth((s) => seen.push(s), { source: () => auth });
  const stored = () => localStorage.getItem(SNAPSHOT_KEY);
  return { auth, seen, watch, stored };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('the first status comes at once from the snapshot', () => {
  test('a valid snapshot: signed in, not yet confirmed', () => {
    const { seen } = start(JSON.stringify(A));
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
    const { seen } = start(value);
    expect(seen).toEqual([SIGNED_OUT]);
  });
});

describe('the session check', () => {
  test('confirms the snapshot user', async () => {
    const { auth, seen } = start(JSON.stringify(A));
    await auth.answerCheck(session(A));
    expect(seen).toEqual([status(A, false), status(A, true)]);
  });

  test('a session of another user replaces the snapshot user', async () => {
    const { auth, seen, stored } = start(JSON.stringify(A));
    await auth.answerCheck(session(B));
    expect(seen).toEqual([status(A, false), status(B, true)]);
    expect(JSON.parse(stored()!)).toEqual(B);
  });

  test('no session signs the snapshot user out and removes the snapshot', async () => {
    const { auth, seen, stored } = start(JSON.stringify(A));
    await auth.answerCheck(null);
    expect(seen).toEqual([status(A, false), SIGNED_OUT]);
    expect(stored()).toBeNull();
  });

  test('no session on a device without a snapshot repeats nothing', async () => {
    const { auth, seen } = start();
    await auth.answerCheck(null);
    expect(seen).toEqual([SIGNED_OUT]);
  });

  test('a server out of reach leaves the snapshot status standing', async () => {
    const { auth, seen, stored } = start(JSON.stringify(A));
    await auth.answerCheck(null, new AuthRetryableFetchError('Failed to fetch', 0));
    expect(seen).toEqual([status(A, false)]);
    expect(JSON.parse(stored()!)).toEqual(A);
  });

  test('any other error answer means there is no session', async () => {
    const { auth, seen } = start(JSON.stringify(A));
    await auth.answerCheck(null, { name: 'AuthApiError', code: 'refresh_token_not_found' });
    expect(seen).toEqual([status(A, false), SIGNED_OUT]);
  });

  test('a thrown check is logged and changes nothing', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { auth, seen } = start(JSON.stringify(A));
    await auth.throwCheck(new Error('storage gone'));
    expect(seen).toEqual([status(A, false)]);
    expect(log).toHaveBeenCalledWith('[tessivo] auth.checkSession', expect.any(Error));
  });

  test('a check with no answer in 30 s changes nothing', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { seen } = start(JSON.stringify(A));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen).toEqual([status(A, false)]);
  });

  test('an answer about the state before a sign-in does not undo it', async () => {
    const { auth, seen } = start();
    auth.emit('SIGNED_IN', session(A));
    await auth.answerCheck(null);
    expect(seen).toEqual([SIGNED_OUT, status(A)]);
  });
});

describe('events', () => {
  test('sign-in, recovery, refresh, password change and sign-out', async () => {
    const { auth, seen, stored } = start();
    auth.emit('INITIAL_SESSION', null);
    auth.emit('SIGNED_IN', session(A));
    auth.emit('PASSWORD_RECOVERY', session(A));
    // A refresh says nothing new: the flag carries over and nothing is passed on.
    auth.emit('TOKEN_REFRESHED', session(A));
    auth.emit('USER_UPDATED', session(A));
    auth.emit('TOKEN_REFRESHED', session(A));
    auth.emit('SIGNED_OUT', null);
    auth.emit('SIGNED_OUT', null);
    expect(seen).toEqual([SIGNED_OUT, status(A), status(A, true, true), status(A), SIGNED_OUT]);
    expect(stored()).toBeNull();
  });

  test('the resetting flag is never written to the device', () => {
    const { auth, stored } = start();
    auth.emit('PASSWORD_RECOVERY', session(A));
    expect(JSON.parse(stored()!)).toEqual(A);
  });

  test('the resetting flag stays with its user', () => {
    const { auth, seen } = start();
    auth.emit('PASSWORD_RECOVERY', session(A));
    auth.emit('SIGNED_IN', session(B));
    expect(seen.at(-1)).toEqual(status(B));
  });

  test('an initial session, or an event without a session, changes nothing', () => {
    const { auth, seen } = start(JSON.stringify(A));
    auth.emit('INITIAL_SESSION', session(B));
    auth.emit('TOKEN_REFRESHED', null);
    expect(seen).toEqual([status(A, false)]);
  });

  test('a user without an e-mail has an empty one', () => {
    const { auth, seen } = start();
    auth.emit('SIGNED_IN', { user: { id: 'user-p' } });
    expect(seen.at(-1)).toEqual(status({ userId: 'user-p', email: '' }));
  });

  test('an e-mail change is news', () => {
    const { auth, seen } = start(JSON.stringify(A));
    auth.emit('SIGNED_IN', session(A));
    auth.emit('USER_UPDATED', session({ ...A, email: 'new@example.com' }));
    expect(seen).toHaveLength(3);
  });
});

test('after dispose nothing is passed on and the subscription ends', async () => {
  const { auth, seen, watch } = start(JSON.stringify(A));
  watch.dispose();
  auth.emit('SIGNED_OUT', null);
  await auth.answerCheck(session(B));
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
  watchAuth((s) => seen.push(s), { source: () => auth, storage: () => failing });
  auth.emit('SIGNED_IN', session(A));
  expect(seen).toEqual([SIGNED_OUT, status(A)]);
  expect(log).toHaveBeenCalledWith('[tessivo] auth.writeSnapshot', expect.any(DOMException));
});
