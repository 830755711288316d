// The letters shown on the account card when there is no picture.

// A word starts with a letter and goes on with letters, combining marks, apostrophes and
// hyphens, in any script: "Jean-Luc", "O’Brien" and "Zoë" are one word each.
const WORD = /\p{L}[\p{L}\p{M}'’-]*/gu;

/**
 * One or two upper-case letters from the display name, or when there is none from the
 * e-mail address before "@": the first two characters of a single word, else the first
 * characters of the first and the last word; "?" when there is no word at all.
 */
export function initials(name: string | null, email: string): string {
  const source = name !== null && name.trim() !== '' ? name : (email.split('@')[0] ?? '');
  const words = source.match(WORD) ?? [];
  const first = words[0];
  if (first === undefined) return '?';
  const chars = (word: string) => Array.from(word);
  if (words.length === 1) return chars(first).slice(0, 2).join('').toUpperCase();
  const last = words[words.length - 1]!;
  return (chars(first)[0]! + chars(last)[0]!).toUpperCase();
}
