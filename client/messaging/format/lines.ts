// Line patterns of the block structure. A text is not split into line strings: each
// test looks at one line as the range [a, b) of the whole text (b is the line feed or the
// end), and answers without allocating unless the line matches. Paragraphs and code then
// come out as single slices of the message.

import { isWhitespace } from './chars';
import { QUOTE_DEPTH_LIMIT } from './types';

const SPACE = 0x20;
const BACKTICK = 0x60;

/** The text with CR LF and lone CR turned into line feeds. */
export function normaliseLineEnds(text: string): string {
  return text.indexOf('\r') === -1 ? text : text.replace(/\r\n?/g, '\n');
}

/**
 * Where each line starts, followed by text.length + 1, so that line k is
 * [starts[k], starts[k + 1] - 1).
 */
export function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  starts.push(text.length + 1);
  return starts;
}

/** Whether [a, b) holds only whitespace. */
export function isBlankRange(s: string, a: number, b: number): boolean {
  for (let i = a; i < b; i++) if (!isWhitespace(s.charCodeAt(i))) return false;
  return true;
}

/** Number of leading spaces when there are at most three (tabs don't count), else -1. */
function smallIndent(s: string, a: number): number {
  // The line feed (or the end) stops the loop, so no bound is needed.
  let i = a;
  while (s.charCodeAt(i) === SPACE) i++;
  return i - a <= 3 ? i - a : -1;
}

function backtickRun(s: string, from: number): number {
  let j = from;
  while (s.charCodeAt(j) === BACKTICK) j++;
  return j - from;
}

/**
 * A fence opening: up to three spaces, three or more backticks, then info text without
 * any backtick. Gives the number of backticks, or 0 when the line is no fence opening.
 */
export function fenceOpening(s: string, a: number, b: number): number {
  const indent = smallIndent(s, a);
  if (indent < 0) return 0;
  const n = backtickRun(s, a + indent);
  if (n < 3) return 0;
  for (let i = a + indent + n; i < b; i++) if (s.charCodeAt(i) === BACKTICK) return 0;
  return n;
}

/** A fence closing: up to three spaces, three or more backticks, then only whitespace. */
export function fenceClosing(s: string, a: number, b: number): number {
  const indent = smallIndent(s, a);
  if (indent < 0) return 0;
  const n = backtickRun(s, a + indent);
  return n >= 3 && isBlankRange(s, a + indent + n, b) ? n : 0;
}

/** The indent of a fence opening line (up to three spaces). */
export function fenceIndent(s: string, a: number): number {
  return smallIndent(s, a);
}

/** Where a quote line's content starts (after ">" and one optional space), or -1. */
export function quoteContentStart(s: string, a: number): number {
  const indent = smallIndent(s, a);
  if (indent < 0 || s.charCodeAt(a + indent) !== 0x3e) return -1;
  const after = a + indent + 1;
  return s.charCodeAt(after) === SPACE ? after + 1 : after;
}

/** Where a bullet item's text starts ("-", "*" or "+" and one or more spaces), or -1. */
export function bulletTextStart(s: string, a: number): number {
  const indent = smallIndent(s, a);
  if (indent < 0) return -1;
  const c = s.charCodeAt(a + indent);
  if (c !== 0x2d && c !== 0x2a && c !== 0x2b) return -1;
  let i = a + indent + 1;
  if (s.charCodeAt(i) !== SPACE) return -1;
  while (s.charCodeAt(i) === SPACE) i++;
  return i;
}

export interface NumberedItem {
  /** The digits as written ("01" stays "01"). */
  digits: string;
  delimiter: '.' | ')';
  textStart: number;
}

/** One to nine digits, "." or ")", one or more spaces, then the item text. */
export function numberedItem(s: string, a: number): NumberedItem | null {
  const indent = smallIndent(s, a);
  if (indent < 0) return null;
  const from = a + indent;
  let i = from;
  while (i - from < 10) {
    const c = s.charCodeAt(i);
    if (c < 0x30 || c > 0x39) break;
    i++;
  }
  if (i === from || i - from > 9) return null;
  const d = s.charCodeAt(i);
  if ((d !== 0x2e && d !== 0x29) || s.charCodeAt(i + 1) !== SPACE) return null;
  const digits = s.slice(from, i);
  i += 1;
  while (s.charCodeAt(i) === SPACE) i++;
  return { digits, delimiter: d === 0x2e ? '.' : ')', textStart: i };
}

/** Two or more spaces followed by a character that is not whitespace. */
export function isContinuation(s: string, a: number, b: number): boolean {
  let i = a;
  while (s.charCodeAt(i) === SPACE) i++;
  return i - a >= 2 && i < b && !isWhitespace(s.charCodeAt(i));
}

/**
 * Whether a line ends a paragraph or a list item: a fence opening, a bullet item, a quote
 * line (while quotes may still nest) or a numbered item numbered exactly "1". Other
 * numbers don't interrupt, so "2. x" in running text stays text.
 */
export function interrupts(s: string, a: number, b: number, depth: number): boolean {
  let i = a;
  while (s.charCodeAt(i) === SPACE) i++;
  if (i - a > 3) return false;
  switch (s.charCodeAt(i)) {
    case BACKTICK:
      return fenceOpening(s, a, b) > 0;
    case 0x2d:
    case 0x2a:
    case 0x2b:
      return bulletTextStart(s, a) >= 0;
    case 0x3e:
      return depth < QUOTE_DEPTH_LIMIT;
    case 0x31:
      return numberedItem(s, a)?.digits === '1';
    default:
      return false;
  }
}

/**
 * Whether the caret stands inside a code fence that was opened and not yet closed, looking
 * only at the text before it. The composer asks this to let Enter insert a line break
 * while the user types a code block.
 */
export function insideOpenFence(text: string, caret: number): boolean {
  const before = normaliseLineEnds(text.slice(0, Math.max(0, caret)));
  const starts = lineStarts(before);
  let open = 0;
  for (let k = 0; k + 1 < starts.length; k++) {
    const a = starts[k]!;
    const b = starts[k + 1]! - 1;
    if (open === 0) open = fenceOpening(before, a, b);
    else if (fenceClosing(before, a, b) >= open) open = 0;
  }
  return open > 0;
}
