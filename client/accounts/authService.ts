// The authentication operations the screens call. None throws: each answers with an
// AuthResult carrying the sentence to show. Input is checked by the forms (validation.ts)
// before an operation runs; here e-mails are trimmed, codes normalised and passwords sent
// exactly as typed.

import type { SupabaseClient } from '@supabase/supabase-js';
import { backendClient, hasStoredSession, removeStoredSession } from '../backend/client';
import { nothing, request, resultOf, type Answer, type ClientAnswer } from '../backend/request';
import { ErrorText, type ErrorTexts } from '../core/errorText';
import { errorCode } from '../core/failures';
import { logError } from '../core/log';
import { authIntents, type AuthIntent } from './authIntents';
import { normalizeCode } from './validation';

export type AuthResult = { ok: true } | { ok: false; message: string; code: string | null };

export const AuthErrorTexts: ErrorTexts = {
  invalid_credentials: 'Wrong email or password.',
  email_not_confirmed: 'Confirm your email first with the code we sent you.',
  user_already_exists: 'An account with this email already exists. Sign in instead.',
  email_exists: 'An account with this email already exists. Sign in instead.',
  weak_password: 'Choose a longer password.',
  otp_expired:
    'That code is wrong or has expired. Use the code from the newest email to this address, or send a new one.',
  over_email_send_rate_limit:
    'Too many emails sent. Wait a few minutes before asking for a new code.',
  over_request_rate_limit: 'Too many attempts. Wait a minute and try again.',
  same_password: "Choose a password you haven't used for this account.",
  email_address_invalid: "That email address can't be used.",
  signup_disabled: "New accounts can't be created right now.",
};

export type AuthApi = SupabaseClient['auth'];

// Runs one operation inside the request time-out, with its intent announced while it
// runs. Unlike most of the program, the authentication operations log exactly the
// failures to reach the server (and anything thrown): those are the ones worth seeing
// when someone cannot sign in.
async function run(
  operation: string,
  call: (auth: AuthApi) => PromiseLike<ClientAnswer>,
  intent: AuthIntent | null = null,
): Promise<AuthResult> {
  const end = intent ? authIntents.begin(intent) : () => {};
  let answer: Answer<true>;
  try {
    answer = await request(operation, () => call(backendClient().auth), nothing);
  } finally {
    end();
  }
  const result = resultOf(`auth.${operation}`, answer, {
    texts: AuthErrorTexts,
    log: 'unreachable-or-thrown',
  });
  if (result.ok) return { ok: true };
  return { ok: false, message: result.message, code: errorCode(answer.error) ?? null };
}

export function signUp(displayName: string, email: string, password: string): Promise<AuthResult> {
  return run(
    'signUp',
    (auth) =>
      auth.signUp({
        email: email.trim(),
        password,
        options: { data: { display_name: displayName.trim() } },
      }),
    'sign-in',
  );
}

export function verifySignUpCode(email: string, code: string): Promise<AuthResult> {
  return run(
    'verifySignUpCode',
    (auth) => auth.verifyOtp({ type: 'signup', email: email.trim(), token: normalizeCode(code) }),
    'sign-in',
  );
}

export function resendSignUpCode(email: string): Promise<AuthResult> {
  return run('resendSignUpCode', (auth) => auth.resend({ type: 'signup', email: email.trim() }));
}

export function signIn(email: string, password: string): Promise<AuthResult> {
  return run(
    'signIn',
    (auth) => auth.signInWithPassword({ email: email.trim(), password }),
    'sign-in',
  );
}

/** How long a sign-out waits for the backend client before it takes the session off itself. */
export const SIGN_OUT_WAIT_MS = 4000;

/**
 * Signs this device out, whatever the link does. The backend client removes the session
 * from the device and then tells the server; a failure to reach the server (or no answer)
 * still signs out here. But the client may itself be stuck behind a request a dead link
 * keeps open (a token refresh): if the session is still on the device after a few
 * seconds, it is taken off without the client, and the status changes at once. Ok only
 * when no session is left on the device.
 */
export async function signOut(): Promise<AuthResult> {
  const end = authIntents.begin('sign-out');
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const call = run('signOut', (auth) => auth.signOut({ scope: 'local' }));
    const waited = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), SIGN_OUT_WAIT_MS);
    });
    const answered = await Promise.race([call, waited]);
    if (answered?.ok || !hasStoredSession()) return { ok: true };
    return signOutLocally();
  } catch (error) {
    logError('auth.signOut', error);
    return { ok: false, message: ErrorText(error, AuthErrorTexts), code: null };
  } finally {
    clearTimeout(timer);
    end();
  }
}

function signOutLocally(): AuthResult {
  logError('auth.signOut', new Error('the session was taken off the device without the server'));
  removeStoredSession();
  authIntents.signedOutLocally();
  return { ok: true };
}

export function requestPasswordReset(email: string): Promise<AuthResult> {
  return run('requestPasswordReset', (auth) => auth.resetPasswordForEmail(email.trim()));
}

export function verifyResetCode(email: string, code: string): Promise<AuthResult> {
  return run(
    'verifyResetCode',
    (auth) => auth.verifyOtp({ type: 'recovery', email: email.trim(), token: normalizeCode(code) }),
    'sign-in',
  );
}

export function updatePassword(password: string): Promise<AuthResult> {
  return run('updatePassword', (auth) => auth.updateUser({ password }), 'sign-in');
}
