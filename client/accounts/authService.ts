// The authentication operations the screens call. None throws: each answers with an
// AuthResult carrying the sentence to show. Input is checked by the forms (validation.ts)
// before an operation runs; here e-mails are trimmed, codes normalised and passwords sent
// exactly as typed.

import type { SupabaseClient } from '@supabase/supabase-js';
import { backendClient } from '../backend/client';
import { nothing, request, resultOf, type ClientAnswer } from '../backend/request';
import type { ErrorTexts } from '../core/errorText';
import { errorCode } from '../core/failures';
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

// Runs one operation inside the request time-out. Unlike most of the program, the
// authentication operations log exactly the failures to reach the server (and anything
// thrown): those are the ones worth seeing when someone cannot sign in.
async function run(
  operation: string,
  call: (auth: AuthApi) => PromiseLike<ClientAnswer>,
): Promise<AuthResult> {
  const answer = await request(operation, () => call(backendClient().auth), nothing);
  const result = resultOf(`auth.${operation}`, answer, {
    texts: AuthErrorTexts,
    log: 'unreachable-or-thrown',
  });
  if (result.ok) return { ok: true };
  return { ok: false, message: result.message, code: errorCode(answer.error) ?? null };
}

export function signUp(displayName: string, email: string, password: string): Promise<AuthResult> {
  return run('signUp', (auth) =>
    auth.signUp({
      email: email.trim(),
      password,
      options: { data: { display_name: displayName.trim() } },
    }),
  );
}

export function verifySignUpCode(email: string, code: string): Promise<AuthResult> {
  return run('verifySignUpCode', (auth) =>
    auth.verifyOtp({ type: 'signup', email: email.trim(), token: normalizeCode(code) }),
  );
}

export function resendSignUpCode(email: string): Promise<AuthResult> {
  return run('resendSignUpCode', (auth) => auth.resend({ type: 'signup', email: email.trim() }));
}

export function signIn(email: string, password: string): Promise<AuthResult> {
  return run('signIn', (auth) => auth.signInWithPassword({ email: email.trim(), password }));
}

/**
 * Signs this device out. The backend client removes the session from the device before it
 * tells the server, so a failure to reach the server (or no answer) still signs out here.
 */
export async function signOut(): Promise<AuthResult> {
  const result = await run('signOut', (auth) => auth.signOut({ scope: 'local' }));
  return !result.ok && result.code === null ? { ok: true } : result;
}

export function requestPasswordReset(email: string): Promise<AuthResult> {
  return run('requestPasswordReset', (auth) => auth.resetPasswordForEmail(email.trim()));
}

export function verifyResetCode(email: string, code: string): Promise<AuthResult> {
  return run('verifyResetCode', (auth) =>
    auth.verifyOtp({ type: 'recovery', email: email.trim(), token: normalizeCode(code) }),
  );
}

export function updatePassword(password: string): Promise<AuthResult> {
  return run('updatePassword', (auth) => auth.updateUser({ password }));
}
