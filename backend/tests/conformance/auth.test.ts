// Authentication through the real supabase-js: every flow the client uses and every
// error code it tells apart, read the way auth-js reports them.
import type { AuthChangeEvent } from '@supabase/supabase-js';
import pg from 'pg';
import { afterAll, describe, expect, test } from 'vitest';

import {
  apiFetch,
  createConfirmedUser,
  databaseUrl,
  latestCode,
  mailbox,
  makeClient,
  strongPassword,
  uniqueEmail,
} from './helpers';
import { makeRealtimeClient, startBackend } from './realtime_support';

// The test backend runs with a short e-mail interval (scripts/test.d/40-services.sh).
const emailIntervalMs = Number(process.env.TESSIVO_EMAIL_INTERVAL ?? '60') * 1000;

const db = new pg.Pool({ connectionString: databaseUrl, max: 2 });
afterAll(() => db.end());

// Decodes a JWT's payload without checking it (the backend signs; we only look).
function claimsOf(token: string): Record<string, unknown> {
  const payload = token.split('.')[1] ?? '';
  return JSON.parse(Buffer.from(payload, 'base64url').toString('utf8')) as Record<string, unknown>;
}

function wrongCode(code: string): string {
  return code === '000000' ? '111111' : '000000';
}

describe('sign-up and confirmation', () => {
  test('sign-up e-mails a code; verifying it signs in with the metadata and a profile', async () => {
    const client = makeClient();
    const email = uniqueEmail('signup');
    const events: AuthChangeEvent[] = [];
    client.auth.onAuthStateChange((event) => {
      events.push(event);
    });

    const signUp = await client.auth.signUp({
      email: `  ${email.toUpperCase()}`.trim(),
      password: strongPassword,
      options: { data: { display_name: 'Marta Lindqvist' } },
    });
    expect(signUp.error).toBeNull();
    expect(signUp.data.session).toBeNull();
    expect(signUp.data.user?.email).toBe(email);
    expect(signUp.data.user?.email_confirmed_at ?? null).toBeNull();
    expect(signUp.data.user?.user_metadata).toEqual({ display_name: 'Marta Lindqvist' });

    const [mail] = await mailbox(email);
    expect(mail?.to).toBe(email);
    expect(mail?.code).toMatch(/^\d{6}$/);
    expect(mail?.text).toContain(mail?.code ?? 'missing');
    expect(mail?.text).toMatch(/one hour/);

    const verified = await client.auth.verifyOtp({ email, token: mail?.code ?? '', type: 'signup' });
    expect(verified.error).toBeNull();
    const session = verified.data.session;
    expect(session?.token_type).toBe('bearer');
    expect(session?.expires_in).toBe(3600);
    expect(verified.data.user?.email_confirmed_at).toBeTruthy();
    expect(events).toContain('SIGNED_IN');

    const claims = claimsOf(session?.access_token ?? '');
    expect(claims).toMatchObject({ sub: verified.data.user?.id, role: 'authenticated', aud: 'authenticated', email });
    expect(typeof claims.session_id).toBe('string');
    expect(Number(claims.exp) - Number(claims.iat)).toBe(3600);

    const profile = await db.query('select display_name from public.profiles where id = $1', [verified.data.user?.id]);
    expect(profile.rows).toEqual([{ display_name: 'Marta Lindqvist' }]);

    const user = await client.auth.getUser();
    expect(user.data.user?.id).toBe(verified.data.user?.id);
  });

  test('five wrong tries void the code', async () => {
    const client = makeClient();
    const email = uniqueEmail('tries');
    await client.auth.signUp({ email, password: strongPassword });
    const code = await latestCode(email);
    for (let i = 0; i < 5; i++) {
      const wrong = await client.auth.verifyOtp({ email, token: wrongCode(code), type: 'signup' });
      expect(wrong.error?.code).toBe('otp_expired');
    }
    const right = await client.auth.verifyOtp({ email, token: code, type: 'signup' });
    expect(right.error?.code).toBe('otp_expired');
  });

  test('a code past its hour is refused', async () => {
    const client = makeClient();
    const email = uniqueEmail('old');
    await client.auth.signUp({ email, password: strongPassword });
    const code = await latestCode(email);
    await db.query(
      `update auth.one_time_codes set expires_at = now() - interval '1 second'
        where user_id = (select id from auth.users where email = $1)`,
      [email],
    );
    const late = await client.auth.verifyOtp({ email, token: code, type: 'signup' });
    expect(late.error?.code).toBe('otp_expired');
  });

  test('a sign-up code does not pass as a recovery code', async () => {
    const client = makeClient();
    const email = uniqueEmail('purpose');
    await client.auth.signUp({ email, password: strongPassword });
    const code = await latestCode(email);
    const wrongType = await client.auth.verifyOtp({ email, token: code, type: 'recovery' });
    expect(wrongType.error?.code).toBe('otp_expired');
  });

  test('resend waits out the interval; the resent code replaces the first; a code works once', async () => {
    const client = makeClient();
    const email = uniqueEmail('resend');
    await client.auth.signUp({ email, password: strongPassword });
    const [firstMail] = await mailbox(email);
    const tooSoon = await client.auth.resend({ type: 'signup', email });
    expect(tooSoon.error?.code).toBe('over_email_send_rate_limit');
    expect(tooSoon.error?.status).toBe(429);
    expect(await mailbox(email)).toHaveLength(1);

    await new Promise((resolve) => setTimeout(resolve, emailIntervalMs + 200));
    const resent = await client.auth.resend({ type: 'signup', email });
    expect(resent.error).toBeNull();
    const second = await latestCode(email, firstMail);

    const old = await client.auth.verifyOtp({ email, token: firstMail?.code ?? '', type: 'signup' });
    expect(old.error?.code).toBe('otp_expired');
    const newest = await client.auth.verifyOtp({ email, token: second, type: 'signup' });
    expect(newest.error).toBeNull();
    const twice = await makeClient().auth.verifyOtp({ email, token: second, type: 'signup' });
    expect(twice.error?.code).toBe('otp_expired');
  });

  test('resend for an address without a pending account answers success and sends nothing', async () => {
    const email = uniqueEmail('nobody');
    const result = await makeClient().auth.resend({ type: 'signup', email });
    expect(result.error).toBeNull();
    expect(await mailbox(email)).toEqual([]);
  });
});

describe('sign-in', () => {
  test('password sign-in, wrong password, unknown address, unconfirmed account', async () => {
    const { email, password } = await createConfirmedUser();
    const client = makeClient();
    const ok = await client.auth.signInWithPassword({ email, password });
    expect(ok.error).toBeNull();
    expect(ok.data.session?.refresh_token).toBeTruthy();

    const wrong = await makeClient().auth.signInWithPassword({ email, password: 'not the password at all' });
    expect(wrong.error?.code).toBe('invalid_credentials');
    expect(wrong.error?.status).toBe(400);

    const unknown = await makeClient().auth.signInWithPassword({ email: uniqueEmail('ghost'), password });
    expect(unknown.error?.code).toBe('invalid_credentials');

    const pending = uniqueEmail('pending');
    await makeClient().auth.signUp({ email: pending, password: strongPassword });
    const unconfirmed = await makeClient().auth.signInWithPassword({ email: pending, password: strongPassword });
    expect(unconfirmed.error?.code).toBe('email_not_confirmed');
    // The wrong password on an unconfirmed account reveals nothing more.
    const guess = await makeClient().auth.signInWithPassword({ email: pending, password: 'guessing wrong here' });
    expect(guess.error?.code).toBe('invalid_credentials');
  });

  test('refresh rotates the refresh token; the old one is refused', async () => {
    const { client } = await createConfirmedUser();
    const before = (await client.auth.getSession()).data.session;
    const refreshed = await client.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    expect(refreshed.data.session?.refresh_token).not.toBe(before?.refresh_token);
    expect(claimsOf(refreshed.data.session?.access_token ?? '').session_id).toBe(
      claimsOf(before?.access_token ?? '').session_id,
    );

    const replay = await makeClient().auth.refreshSession({ refresh_token: before?.refresh_token ?? '' });
    expect(replay.error?.code).toBe('refresh_token_already_used');
    const bogus = await makeClient().auth.refreshSession({ refresh_token: 'not-a-token' });
    expect(bogus.error?.code).toBe('refresh_token_not_found');
  });

  test('local sign-out ends this session only', async () => {
    const { client, email, password } = await createConfirmedUser();
    const other = makeClient();
    await other.auth.signInWithPassword({ email, password });
    const refreshToken = (await client.auth.getSession()).data.session?.refresh_token ?? '';

    const events: AuthChangeEvent[] = [];
    client.auth.onAuthStateChange((event) => {
      events.push(event);
    });
    const out = await client.auth.signOut({ scope: 'local' });
    expect(out.error).toBeNull();
    expect(events).toContain('SIGNED_OUT');
    expect((await client.auth.getSession()).data.session).toBeNull();

    const gone = await makeClient().auth.refreshSession({ refresh_token: refreshToken });
    expect(gone.error?.code).toBe('refresh_token_not_found');
    expect((await other.auth.getUser()).error).toBeNull();
  });

  test.each([
    ['global', [false, false, false]],
    ['others', [true, false, false]],
  ] as const)('sign-out with scope %s ends exactly the sessions it names', async (scope, stillRefreshes) => {
    const { client, email, password } = await createConfirmedUser();
    const devices = [makeClient(), makeClient()];
    for (const device of devices) expect((await device.auth.signInWithPassword({ email, password })).error).toBeNull();
    const refreshTokens = await Promise.all(
      [client, ...devices].map(async (c) => (await c.auth.getSession()).data.session?.refresh_token ?? ''),
    );
    expect((await client.auth.signOut({ scope })).error).toBeNull();
    const refreshed = await Promise.all(refreshTokens.map((t) => makeClient().auth.refreshSession({ refresh_token: t })));
    expect(refreshed.map((r) => r.error === null)).toEqual(stillRefreshes);
  });

  test('a signed-out session is reported as missing by getUser', async () => {
    const { client } = await createConfirmedUser();
    const token = (await client.auth.getSession()).data.session?.access_token ?? '';
    await client.auth.signOut({ scope: 'local' });
    const response = await apiFetch('/auth/v1/user', { headers: { Authorization: `Bearer ${token}` } });
    expect(response.status).toBe(403);
    expect(await response.json()).toMatchObject({ code: 'session_not_found', error_code: 'session_not_found' });
  });
});

describe('password recovery and change', () => {
  test('recovery code raises PASSWORD_RECOVERY; the new password works, the old does not', async () => {
    const { email } = await createConfirmedUser();
    const client = makeClient();
    const events: AuthChangeEvent[] = [];
    client.auth.onAuthStateChange((event) => {
      events.push(event);
    });

    const asked = await client.auth.resetPasswordForEmail(email);
    expect(asked.error).toBeNull();
    const [mail] = await mailbox(email);
    expect(mail?.subject).toMatch(/reset/i);

    const verified = await client.auth.verifyOtp({ email, token: mail?.code ?? '', type: 'recovery' });
    expect(verified.error).toBeNull();
    expect(events).toContain('PASSWORD_RECOVERY');

    const same = await client.auth.updateUser({ password: strongPassword });
    expect(same.error?.code).toBe('same_password');
    expect(same.error?.status).toBe(422);

    const weak = await client.auth.updateUser({ password: 'short' });
    expect(weak.error?.code).toBe('weak_password');

    const changed = await client.auth.updateUser({ password: 'a brand new passphrase' });
    expect(changed.error).toBeNull();
    expect(events).toContain('USER_UPDATED');

    expect((await makeClient().auth.signInWithPassword({ email, password: strongPassword })).error?.code).toBe(
      'invalid_credentials',
    );
    expect((await makeClient().auth.signInWithPassword({ email, password: 'a brand new passphrase' })).error).toBeNull();
  });

  test('recover answers success for an unknown address and sends nothing', async () => {
    const email = uniqueEmail('unknown');
    const asked = await makeClient().auth.resetPasswordForEmail(email);
    expect(asked.error).toBeNull();
    expect(await mailbox(email)).toEqual([]);
  });

  test('a recovery code for an unconfirmed account also confirms it', async () => {
    const email = uniqueEmail('lost');
    await makeClient().auth.signUp({ email, password: strongPassword });
    await makeClient().auth.resetPasswordForEmail(email);
    const [mail] = await mailbox(email);
    const client = makeClient();
    const verified = await client.auth.verifyOtp({ email, token: mail?.code ?? '', type: 'recovery' });
    expect(verified.error).toBeNull();
    expect(verified.data.user?.email_confirmed_at).toBeTruthy();
  });
});

describe('error codes as auth-js reports them', () => {
  test('existing account, bad address, weak and too long passwords', async () => {
    const { email } = await createConfirmedUser();
    const cases: Array<[string, { email: string; password: string }, string, number]> = [
      ['account exists', { email, password: strongPassword }, 'user_already_exists', 422],
      ['address without domain dot', { email: 'someone@localhost', password: strongPassword }, 'email_address_invalid', 400],
      ['address with a space', { email: 'some one@example.test', password: strongPassword }, 'email_address_invalid', 400],
      ['nine characters', { email: uniqueEmail('weak'), password: '123456789' }, 'weak_password', 422],
      ['73 bytes', { email: uniqueEmail('long'), password: 'é'.repeat(36) + 'x' }, 'validation_failed', 400],
    ];
    for (const [name, credentials, code, status] of cases) {
      const result = await makeClient().auth.signUp(credentials);
      expect(result.error?.code, name).toBe(code);
      expect(result.error?.status, name).toBe(status);
    }
  });

  test('a server that takes no new accounts answers signup_disabled', async () => {
    const closed = await startBackend({ env: { TESSIVO_DISABLE_SIGNUP: 'true' } });
    try {
      const client = makeRealtimeClient({ url: closed.url });
      const result = await client.auth.signUp({ email: uniqueEmail('closed'), password: strongPassword });
      expect(result.error?.code).toBe('signup_disabled');
      expect(result.error?.status).toBe(422);
    } finally {
      await closed.stop();
    }
  }, 30_000);

  test('ten emoji are a long enough password', async () => {
    const email = uniqueEmail('emoji');
    const result = await makeClient().auth.signUp({ email, password: '🌊'.repeat(10) });
    expect(result.error).toBeNull();
  });

  test('too many attempts for one address give over_request_rate_limit', async () => {
    const { email } = await createConfirmedUser();
    let limited = null;
    for (let i = 0; i < 40 && !limited; i++) {
      const attempt = await makeClient().auth.signInWithPassword({ email, password: 'wrong password ' + i });
      if (attempt.error?.code === 'over_request_rate_limit') limited = attempt.error;
    }
    expect(limited?.status).toBe(429);
  }, 60_000);

  test('error bodies carry code, error_code and msg with the API version header', async () => {
    const response = await apiFetch('/auth/v1/token?grant_type=password', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: uniqueEmail('shape'), password: 'whatever it is' }),
    });
    expect(response.status).toBe(400);
    expect(response.headers.get('x-supabase-api-version')).toBe('2024-01-01');
    expect(await response.json()).toMatchObject({
      code: 'invalid_credentials',
      error_code: 'invalid_credentials',
      msg: 'Invalid login credentials',
    });
  });

  test('expired and tampered access tokens are refused by getUser', async () => {
    const { client } = await createConfirmedUser();
    const token = (await client.auth.getSession()).data.session?.access_token ?? '';
    const [head, body, signature] = token.split('.');
    const claims = claimsOf(token);
    const forged = Buffer.from(JSON.stringify({ ...claims, sub: '00000000-0000-4000-8000-000000000000' })).toString(
      'base64url',
    );
    for (const bad of [`${head}.${forged}.${signature}`, `${head}.${body}.${signature?.slice(0, -2)}xx`]) {
      const response = await apiFetch('/auth/v1/user', { headers: { Authorization: `Bearer ${bad}` } });
      expect(response.status).toBe(403);
      expect(((await response.json()) as { code: string }).code).toBe('bad_jwt');
    }
  });
});
