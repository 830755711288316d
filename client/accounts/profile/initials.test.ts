import { expect, test } from 'vitest';
import { initials } from './initials';

test.each<[string | null, string, string]>([
  ['Ann Lee', 'x@example.com', 'AL'],
  ['ann', 'x@example.com', 'AN'],
  ['Mary Ann Lee', 'x@example.com', 'ML'],
  ['Jean-Luc Picard', 'x@example.com', 'JP'],
  ['  Ann   Lee  ', 'x@example.com', 'AL'],
  ['Mary O’Brien', 'x@example.com', 'MO'],
  ["d'Artagnan", 'x@example.com', "D'"],
  ['12345', 'x@example.com', '?'],
  ['-- !!', 'x@example.com', '?'],
  ['R2 D2', 'x@example.com', 'RD'],
  ['Émile Zola', 'x@example.com', 'ÉZ'],
  ['ørjan', 'x@example.com', 'ØR'],
  ['Иван Петров', 'x@example.com', 'ИП'],
  ['山田 太郎', 'x@example.com', '山太'],
  // A letter and its combining mark stay one word; the first character is the letter.
  ['Zoe\u0308 Smith', 'x@example.com', 'ZS'],
  [null, 'ann.lee@example.com', 'AL'],
  [null, 'mariner@example.com', 'MA'],
  ['', 'ann_lee@example.com', 'AL'],
  ['   ', 'kapitan@example.com', 'KA'],
  [null, '42@example.com', '?'],
  [null, '', '?'],
])('initials(%j, %j) = %j', (name, email, want) => expect(initials(name, email)).toBe(want));
