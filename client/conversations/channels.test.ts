import { describe, expect, test } from 'vitest';
import {
  CHANNEL_TEXT,
  deleteQuestion,
  groupInviteCode,
  normalizeChannelName,
  normalizeInviteCode,
  normalizeTopic,
  validateChannelName,
  validateInviteCode,
  validateTopic,
} from './channels';

const letters = (n: number) => 'x'.repeat(n);
// Each of these is one code point but two UTF-16 units.
const emoji = (n: number) => '🚢'.repeat(n);

describe('channel name', () => {
  test.each<[string, string, string | null]>([
    ['#  engine-room ', 'engine-room', null],
    ['  # deck-ops', 'deck-ops', null],
    ['engine room', 'engine room', null],
    ['##twice', '#twice', null],
    ['c#', 'c#', null],
    ['#', '', CHANNEL_TEXT.nameEmpty],
    ['  #   ', '', CHANNEL_TEXT.nameEmpty],
    ['', '', CHANNEL_TEXT.nameEmpty],
    [letters(60), letters(60), null],
    [letters(61), letters(61), CHANNEL_TEXT.nameTooLong],
    // The two spare places of the typing limit hold a leading "# ".
    [`# ${letters(60)}`, letters(60), null],
    [emoji(60), emoji(60), null],
    [emoji(61), emoji(61), CHANNEL_TEXT.nameTooLong],
  ])('%j is %j (%s)', (typed, name, error) => {
    expect(normalizeChannelName(typed)).toBe(name);
    expect(validateChannelName(typed)).toBe(error);
  });
});

describe('topic', () => {
  test.each<[string, string | null, string | null]>([
    ['  What the crew eats  ', 'What the crew eats', null],
    ['   ', null, null],
    ['', null, null],
    [` ${letters(250)} `, letters(250), null],
    [letters(251), letters(251), CHANNEL_TEXT.topicTooLong],
    [emoji(250), emoji(250), null],
  ])('%j is stored as %j (%s)', (typed, stored, error) => {
    expect(normalizeTopic(typed)).toBe(stored);
    expect(validateTopic(typed)).toBe(error);
  });
});

describe('invite code', () => {
  const code = '0123456789abcdef0123456789abcdef';
  test.each<[string, string, string | null]>([
    [code, code, null],
    [code.toUpperCase(), code, null],
    ['0123 4567 89ab cdef 0123 4567 89ab cdef', code, null],
    ['0123-4567-89AB-CDEF-0123-4567-89AB-CDEF', code, null],
    [` 0123\t4567\n89ab\u00a0cdef - 0123 4567 89ab cdef `, code, null],
    ['', '', CHANNEL_TEXT.codeEmpty],
    [' - - ', '', CHANNEL_TEXT.codeEmpty],
    [code.slice(1), code.slice(1), CHANNEL_TEXT.codeShape],
    [`${code}0`, `${code}0`, CHANNEL_TEXT.codeShape],
    [`${code.slice(1)}g`, `${code.slice(1)}g`, CHANNEL_TEXT.codeShape],
    [
      '0123_4567_89ab_cdef_0123_4567_89ab',
      '0123_4567_89ab_cdef_0123_4567_89ab',
      CHANNEL_TEXT.codeShape,
    ],
  ])('%j is sent as %j (%s)', (typed, sent, error) => {
    expect(normalizeInviteCode(typed)).toBe(sent);
    expect(validateInviteCode(typed)).toBe(error);
  });

  test('is shown in groups of four that normalise back to the code', () => {
    const shown = groupInviteCode(code);
    expect(shown).toBe('0123 4567 89ab cdef 0123 4567 89ab cdef');
    expect(normalizeInviteCode(shown)).toBe(code);
  });
});

describe('deleting a channel asks', () => {
  test.each<[number, string]>([
    [1, "#mess is deleted with all its messages and files. This can't be undone."],
    [
      2,
      "#mess is deleted for you and 1 other member, with all its messages and files. This can't be undone.",
    ],
    [
      12,
      "#mess is deleted for you and 11 other members, with all its messages and files. This can't be undone.",
    ],
  ])('with %i members: %s', (members, message) => {
    expect(deleteQuestion('#mess', members)).toEqual({
      title: 'Delete #mess?',
      message,
      confirmLabel: 'Delete channel',
      cancelLabel: 'Keep it',
      danger: true,
    });
  });
});
