// The operations with the real backend client; only its transport is scripted, so the
// requests are checked as they leave and the errors as auth-js reports them.

import { createClient, type AuthChangeEvent, type SupabaseClient } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

let client: SupabaseClient;
/** The session as the device keeps it: the client's events say when it comes and goes. */
let storedSession = false;
let removeStored: () => void;
vi.mock('../backend/client', () => ({
  backendClient: () => client,
  hasStoredSession: () => storedSession,
  removeStoredSession: () => removeStored(),
}));

const {
  SIGN_OUT_WAIT_MS,
  signIn,
  signOut,
  signUp,
  updatePassword,
  verifyResetCode,
  verifySignUpCode,
} = await import('./authService');
const { authIntents } = await import('./authIntents');

interface Sent {
  method: string;
  path: string;
  body: Record<string, unknown> | null;
}

let sent: Sent[];
let reply: (request: Sent) => Response | Promise<Response>;
let events: AuthChangeEvent[];

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json', 'x-supabase-api-version': '2024-01-01' },
  });
}

const offline = () => {
  throw new TypeError('Failed to fetch');
};

function sessionBody(id = 'user-a', email = 'a@example.com') {
  return {
    access_token: 'header.payload.signature',
    refresh_token: 'refresh',
    token_type: 'bearer',
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 3600,
    user: {
      id,
      email,
      aud: 'authenticated',
      role: 'authenticated',
      app_metadata: {},
      user_metadata: {},
    },
  };
}

let clients = 0;

beforeEach(() => {
  sent = [];
  events = [];
  reply = () => json({});
  client = createClient('http://backend.test', 'sb_publishable_test', {
    // A key of its own per test: one client per key, as in the program.
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `test-${++clients}` },
    global: {
      fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = new URL(String(input));
        const request: Sent = {
          method: init?.method ?? 'GET',
          path: url.pathname + url.search,
          body:
            typeof init?.body === 'string'
              ? (JSON.parse(init.body) as Record<string, unknown>)
              : null,
        };
        sent.push(request);
        return reply(request);
      },
    },
  });
  client.auth.onAuthStateChange((event, session) => {
    events.push(event);
    storedSession = session !== null;
  });
  storedSession = false;
  removeStored = () => (storedSession = false);
});

afterEach(() => vi.useRealTimers());

describe('what is sent', () => {
  test('sign-up: trimmed e-mail and name, the password exactly as typed', async () => {
    reply = () => json({ id: 'user-a', email: 'a@example.com' });
    expect(await signUp('  Chief Officer Quellan ', ' a@example.com ', ' spaced pass ')).toEqual({
      ok: true,
    });
    expect(sent[0]).toMatchObject({
      method: 'POST',
      path: '/auth/v1/signup',
      body: {
        email: 'a@example.com',
        password: ' spaced pass ',
        data: { display_name: 'Chief Officer Quellan' },
      },
    });
  });

  test.each([
    ['signup', verifySignUpCode],
    ['recovery', verifyResetCode],
  ])('a %s code typed in two groups goes as six digits', async (type, verify) => {
    reply = () => json(sessionBody());
    expect(await verify(' a@example.com', '123-456 ')).toEqual({ ok: true });
    expect(sent[0]).toMatchObject({
      path: '/auth/v1/verify',
      body: { email: 'a@example.com', token: '123456', type },
    });
    await vi.waitFor(() =>
      expect(events).toContain(type === 'recovery' ? 'PASSWORD_RECOVERY' : 'SIGNED_IN'),
    );
  });
});

describe('failures become sentences', () => {
  test.each([
    [400, 'invalid_credentials', 'Wrong email or password.'],
    [400, 'email_not_confirmed', 'Confirm your email first with the code we sent you.'],
    [429, 'over_request_rate_limit', 'Too many attempts. Wait a minute and try again.'],
    [422, 'some_new_code', 'Something went wrong. Try again.'],
  ])('%i %s', async (status, code, message) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    reply = () => json({ code, error_code: code, msg: 'no' }, status);
    expect(await signIn('a@example.com', 'whatever-it-is')).toEqual({ ok: false, message, code });
    // Answers from the server are not logged: only failures to reach it are.
    expect(log).not.toHaveBeenCalled();
  });

  test('a server out of reach is named and logged', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    reply = offline;
    expect(await signIn('a@example.com', 'whatever-it-is')).toEqual({
      ok: false,
      message: "Can't reach the server. Check the connection and try again.",
      code: null,
    });
    expect(log).toHaveBeenCalledWith('[tessivo] auth.signIn', expect.anything());
  });

  test('a server in trouble (5xx) counts as out of reach', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    reply = () => json({ msg: 'down' }, 503);
    const result = await signIn('a@example.com', 'whatever-it-is');
    expect(result).toMatchObject({
      ok: false,
      message: "Can't reach the server. Check the connection and try again.",
    });
  });

  test('changing the password without a session fails with a sentence, not an exception', async () => {
    const result = await updatePassword('a new long password');
    expect(result).toMatchObject({ ok: false, message: 'Something went wrong. Try again.' });
  });
});

describe('sign-out', () => {
  test('with no connection it succeeds on this device', async () => {
    reply = () => json(sessionBody());
    await signIn('a@example.com', 'whatever-it-is');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    reply = offline;
    expect(await signOut()).toEqual({ ok: true });
    await vi.waitFor(() => expect(events).toContain('SIGNED_OUT'));
    expect(sent.at(-1)).toMatchObject({ method: 'POST', path: '/auth/v1/logout?scope=local' });
  });

  test('with a connection it ends the session on the server too', async () => {
    reply = () => json(sessionBody());
    await signIn('a@example.com', 'whatever-it-is');
    reply = () => new Response(null, { status: 204 });
    expect(await signOut()).toEqual({ ok: true });
    expect(sent.at(-1)!.path).toBe('/auth/v1/logout?scope=local');
  });

  // A session whose access token has expired: the client refreshes it before it signs
  // out, and on a link that takes the request and never answers, it waits there.
  async function signedInWithExpiredToken(): Promise<void> {
    reply = () =>
      json({ ...sessionBody(), expires_in: 1, expires_at: Math.floor(Date.now() / 1000) - 60 });
    await signIn('a@example.com', 'whatever-it-is');
    expect(storedSession).toBe(true);
    reply = () => new Promise<Response>(() => {});
  }

  test('on a link that never answers it takes the session off the device itself, in seconds', async () => {
    await signedInWithExpiredToken();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const forced = vi.fn();
    const listening = authIntents.onSignedOutLocally(forced);
    vi.useFakeTimers();
    const result = signOut();
    await vi.advanceTimersByTimeAsync(SIGN_OUT_WAIT_MS);
    expect(await result).toEqual({ ok: true });
    expect(storedSession).toBe(false);
    expect(forced).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith('[tessivo] auth.signOut', expect.any(Error));
    listening.dispose();
  });

  test('is not reported as done while the session is still on the device', async () => {
    await signedInWithExpiredToken();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    removeStored = () => {
      throw new DOMException('storage is gone', 'SecurityError');
    };
    vi.useFakeTimers();
    const result = signOut();
    await vi.advanceTimersByTimeAsync(SIGN_OUT_WAIT_MS);
    expect(await result).toEqual({
      ok: false,
      message: 'Something went wrong. Try again.',
      code: null,
    });
  });
});
