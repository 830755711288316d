// Character classes of the format, on single UTF-16 code units. A lone surrogate (half of
// a character outside the Basic Multilingual Plane) is neither whitespace, punctuation,
// letter nor digit, which is what the inline rules expect.

/** Unicode White_Space. */
export function isWhitespace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0x85) return false;
  return (
    c === 0x85 ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000
  );
}

/** The 32 ASCII punctuation characters, the ones a backslash can escape. */
export function isAsciiPunctuation(c: number): boolean {
  return (
    (c >= 0x21 && c <= 0x2f) ||
    (c >= 0x3a && c <= 0x40) ||
    (c >= 0x5b && c <= 0x60) ||
    (c >= 0x7b && c <= 0x7e)
  );
}

const PUNCTUATION_OR_SYMBOL = /[\p{P}\p{S}]/u;
const LETTER_OR_DIGIT = /[\p{L}\p{Nd}]/u;

/** Unicode general categories P (punctuation) and S (symbols). */
export function isPunctuation(c: number): boolean {
  if (c < 0x80) return isAsciiPunctuation(c);
  return PUNCTUATION_OR_SYMBOL.test(String.fromCharCode(c));
}

/** Unicode letters (L) and decimal digits (Nd). */
export function isLetterOrDigit(c: number): boolean {
  if (c < 0x80) return (c >= 0x30 && c <= 0x39) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a);
  return LETTER_OR_DIGIT.test(String.fromCharCode(c));
}

/** `s` without leading and trailing whitespace (String.prototype.trim differs on U+0085 and U+FEFF). */
export function trimWhitespace(s: string): string {
  let a = 0;
  let b = s.length;
  while (a < b && isWhitespace(s.charCodeAt(a))) a++;
  while (b > a && isWhitespace(s.charCodeAt(b - 1))) b--;
  return a === 0 && b === s.length ? s : s.slice(a, b);
}
