import { describe, expect, test } from 'vitest';
import {
  checkNewPassword,
  checkSignIn,
  checkSignUp,
  normalizeCode,
  validateCode,
  validateDisplayName,
  validateEmail,
  validatePassword,
} from './validation';

const SHORT = 'Use at least 10 characters.';
const LONG = 'That password is too long.';
const BAD_CODE = 'Enter the 6-digit code from the email.';
const BAD_EMAIL = 'Enter a valid email address, like name@example.com.';

describe('validatePassword counts code points and UTF-8 bytes, never trims', () => {
  test.each([
    ['9 letters', 'abcdefghi', SHORT],
    ['10 letters', 'abcdefghij', null],
    // Each emoji is one code point but two UTF-16 units and four UTF-8 bytes.
    ['10 emoji (40 bytes)', '🐟'.repeat(10), null],
    ['9 emoji (18 UTF-16 units)', '🐟'.repeat(9), SHORT],
    ['a letter and a combining accent count as two', 'e\u0301'.repeat(5), null],
    ['spaces count', '     abcde', null],
    ['72 bytes', 'a'.repeat(72), null],
    ['73 bytes', 'a'.repeat(73), LONG],
    ['18 emoji: 72 bytes', '🐟'.repeat(18), null],
    ['18 emoji and a letter: 73 bytes', '🐟'.repeat(18) + 'a', LONG],
    ['24 three-byte characters: 72 bytes', '€'.repeat(24), null],
    ['25 three-byte characters: 75 bytes', '€'.repeat(25), LONG],
    ['empty', '', SHORT],
  ])('%s', (_name, password, want) => expect(validatePassword(password)).toBe(want));
});

describe('validateCode takes spaces and hyphens between the digits', () => {
  test.each([
    ['123456', null],
    ['123 456', null],
    ['123-456', null],
    [' 12 3-4 56 ', null],
    ['123\t456', null],
    ['12345', BAD_CODE],
    ['12345a', BAD_CODE],
    ['1234567', BAD_CODE],
    ['123_456', BAD_CODE],
    // Digits of other scripts are not what the e-mail holds.
    ['١٢٣٤٥٦', BAD_CODE],
    ['', BAD_CODE],
  ])('%j', (code, want) => expect(validateCode(code)).toBe(want));

  test('normalizeCode keeps only what is sent', () => {
    expect(normalizeCode(' 123 - 456\n')).toBe('123456');
  });
});

describe('validateEmail', () => {
  test.each([
    ['', 'Enter your email address.'],
    ['   ', 'Enter your email address.'],
    ['  anna@ship.example.com  ', null],
    ['anna@ship', BAD_EMAIL],
    ['anna@@ship.com', BAD_EMAIL],
    ['an na@ship.com', BAD_EMAIL],
    ['@ship.com', BAD_EMAIL],
    ['anna@.com', BAD_EMAIL],
    ['anna@ship.', BAD_EMAIL],
    ['ÿ@ß.de', null],
    [`${'a'.repeat(64)}@${'b'.repeat(185)}.com`, null],
    [`${'a'.repeat(64)}@${'b'.repeat(186)}.com`, BAD_EMAIL],
  ])('%j', (email, want) => expect(validateEmail(email)).toBe(want));
});

describe('validateDisplayName', () => {
  test.each([
    ['  ', 'Enter the name others will see.'],
    ['Chief Officer Quellan', null],
    [` ${'n'.repeat(80)} `, null],
    ['n'.repeat(81), 'Use at most 80 characters.'],
    // 80 emoji are 160 UTF-16 units but 80 characters.
    ['🐟'.repeat(80), null],
  ])('%j', (name, want) => expect(validateDisplayName(name)).toBe(want));
});

describe('form checks give only the failing fields, in form order', () => {
  test('sign-in with nothing typed', () => {
    expect(checkSignIn({ email: '', password: '' })).toEqual({
      email: 'Enter your email address.',
      password: 'Enter your password.',
    });
  });

  test('sign-in asks nothing of the password but that it is there', () => {
    expect(checkSignIn({ email: 'a@b.co', password: 'x' })).toEqual({});
  });

  test('sign-up', () => {
    expect(Object.keys(checkSignUp({ displayName: '', email: 'x', password: 'short' }))).toEqual([
      'displayName',
      'email',
      'password',
    ]);
    expect(checkSignUp({ displayName: 'Ann', email: 'a@b.co', password: 'long enough!' })).toEqual(
      {},
    );
  });

  test.each([
    [
      'two different valid passwords',
      'sea-salt-and-wind',
      'sea-salt-and-wave',
      { repeat: "The passwords don't match." },
    ],
    ['a short password, no mismatch on top', 'short', 'other', { password: SHORT }],
    ['matching', 'sea-salt-and-wind', 'sea-salt-and-wind', {}],
  ])('new password: %s', (_name, password, repeat, want) =>
    expect(checkNewPassword({ password, repeat })).toEqual(want),
  );
});
