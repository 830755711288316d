// The rules a form's input must pass before anything is sent. Each gives the sentence to
// show under the field, or null. Lengths are counted as people see them, in Unicode code
// points; the password's upper bound is in UTF-8 bytes, because that is what the server's
// password hash takes.

import { codePointLength } from '../core/text';

export { codePointLength };

export const EMAIL_MAX_LENGTH = 254;
export const PASSWORD_MIN_LENGTH = 10;
export const PASSWORD_MAX_BYTES = 72;
export const DISPLAY_NAME_MAX_LENGTH = 80;

const utf8 = new TextEncoder();

export function utf8Length(text: string): number {
  return utf8.encode(text).length;
}

// Something without white space or "@", "@", then such text holding a dot with text on both
// sides. The server and the mail system judge the rest.
const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;

export function validateEmail(email: string): string | null {
  const trimmed = email.trim();
  if (trimmed === '') return 'Enter your email address.';
  if (codePointLength(trimmed) > EMAIL_MAX_LENGTH || !EMAIL_SHAPE.test(trimmed)) {
    return 'Enter a valid email address, like name@example.com.';
  }
  return null;
}

/** The password as typed: spaces count, nothing is trimmed. */
export function validatePassword(password: string): string | null {
  if (codePointLength(password) < PASSWORD_MIN_LENGTH) return 'Use at least 10 characters.';
  if (utf8Length(password) > PASSWORD_MAX_BYTES) return 'That password is too long.';
  return null;
}

export function validateDisplayName(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Enter the name others will see.';
  if (codePointLength(trimmed) > DISPLAY_NAME_MAX_LENGTH) return 'Use at most 80 characters.';
  return null;
}

/** A code as people type or paste it ("123 456", "123-456"): white space and hyphens removed. */
export function normalizeCode(code: string): string {
  return code.replace(/[\s-]/gu, '');
}

export function validateCode(code: string): string | null {
  return /^[0-9]{6}$/.test(normalizeCode(code)) ? null : 'Enter the 6-digit code from the email.';
}

/** The failing fields of a form, by field, in form order; empty when all pass. */
export type FieldErrors<F extends string> = Partial<Record<F, string>>;

function collect<F extends string>(checks: [F, string | null][]): FieldErrors<F> {
  const errors: FieldErrors<F> = {};
  for (const [field, error] of checks) if (error !== null) errors[field] = error;
  return errors;
}

export function checkSignUp(input: {
  displayName: string;
  email: string;
  password: string;
}): FieldErrors<'displayName' | 'email' | 'password'> {
  return collect([
    ['displayName', validateDisplayName(input.displayName)],
    ['email', validateEmail(input.email)],
    ['password', validatePassword(input.password)],
  ]);
}

export function checkSignIn(input: {
  email: string;
  password: string;
}): FieldErrors<'email' | 'password'> {
  return collect([
    ['email', validateEmail(input.email)],
    ['password', input.password === '' ? 'Enter your password.' : null],
  ]);
}

export function checkNewPassword(input: {
  password: string;
  repeat: string;
}): FieldErrors<'password' | 'repeat'> {
  const password = validatePassword(input.password);
  return collect([
    ['password', password],
    // A mismatch only matters once the password itself is acceptable.
    [
      'repeat',
      password === null && input.repeat !== input.password ? "The passwords don't match." : null,
    ],
  ]);
}
