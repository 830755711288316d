// Line patterns of the block structure. Each test works on one line (no line feed) and
// answers without allocating unless the line matches, since every line of every message
// shown passes through here.

import { isWhitespace } from './chars';
import { QUOTE_DEPTH_LIMIT } from './types';

const SPACE = 0x20;
const BACKTICK = 0x60;

/** Splits a text into lines, taking CR LF and a lone CR as line ends too. */
export function splitLines(text: string): string[] {
  if (text.indexOf('\r') !== -1) text = text.replace(/\r\n?/g, '\n');
  return text.split('\n');
}

/** Number of leading spaces when there are at most three (tabs don't count), else -1. */
function smallIndent(line: string): number {
  let i = 0;
  while (line.charCodeAt(i) === SPACE) i++;
  return i <= 3 ? i : -1;
}

/** Length of the backtick fence at the start of the line, or 0 when there is none. */
function fenceLength(line: string, indent: number): number {
  let j = indent;
  while (line.charCodeAt(j) === BACKTICK) j++;
  return j - indent >= 3 ? j - indent : 0;
}

/**
 * A fence opening: up to three spaces, three or more backticks, then info text without
 * any backtick. Gives the number of backticks, or 0 when the line is no fence opening.
 */
export function fenceOpening(line: string): number {
  const indent = smallIndent(line);
  if (indent < 0) return 0;
  const n = fenceLength(line, indent);
  return n > 0 && line.indexOf('`', indent + n) === -1 ? n : 0;
}

/** A fence closing: up to three spaces, three or more backticks, then only whitespace. */
export function fenceClosing(line: string): number {
  const indent = smallIndent(line);
  if (indent < 0) return 0;
  const n = fenceLength(line, indent);
  if (n === 0) return 0;
  for (let i = indent + n; i < line.length; i++) if (!isWhitespace(line.charCodeAt(i))) return 0;
  return n;
}

/** The fence opening's indent (up to three spaces). Only meaningful on a fence opening. */
export function fenceIndent(line: string): number {
  return smallIndent(line);
}

/** Where a quote line's content starts (after ">" and one optional space), or -1. */
export function quoteContentStart(line: string): number {
  const indent = smallIndent(line);
  if (indent < 0 || line.charCodeAt(indent) !== 0x3e) return -1;
  return line.charCodeAt(indent + 1) === SPACE ? indent + 2 : indent + 1;
}

/** Where a bullet item's text starts ("-", "*" or "+" and one or more spaces), or -1. */
export function bulletTextStart(line: string): number {
  const indent = smallIndent(line);
  if (indent < 0) return -1;
  const c = line.charCodeAt(indent);
  if (c !== 0x2d && c !== 0x2a && c !== 0x2b) return -1;
  let i = indent + 1;
  if (line.charCodeAt(i) !== SPACE) return -1;
  while (line.charCodeAt(i) === SPACE) i++;
  return i;
}

export interface NumberedItem {
  /** The digits as written ("01" stays "01"). */
  digits: string;
  delimiter: '.' | ')';
  textStart: number;
}

/** One to nine digits, "." or ")", one or more spaces, then the item text. */
export function numberedItem(line: string): NumberedItem | null {
  const indent = smallIndent(line);
  if (indent < 0) return null;
  let i = indent;
  while (i - indent < 10) {
    const c = line.charCodeAt(i);
    if (c < 0x30 || c > 0x39) break;
    i++;
  }
  const count = i - indent;
  if (count === 0 || count > 9) return null;
  const d = line.charCodeAt(i);
  if ((d !== 0x2e && d !== 0x29) || line.charCodeAt(i + 1) !== SPACE) return null;
  const digits = line.slice(indent, i);
  i += 1;
  while (line.charCodeAt(i) === SPACE) i++;
  return { digits, delimiter: d === 0x2e ? '.' : ')', textStart: i };
}

/** Two or more spaces followed by a character that is not whitespace. */
export function isContinuation(line: string): boolean {
  let i = 0;
  while (line.charCodeAt(i) === SPACE) i++;
  return i >= 2 && i < line.length && !isWhitespace(line.charCodeAt(i));
}

/**
 * Whether a line ends a paragraph or a list item: a fence opening, a bullet item, a quote
 * line (while quotes may still nest) or a numbered item numbered exactly "1". Other
 * numbers don't interrupt, so "2. x" in running text stays text.
 */
export function interrupts(line: string, depth: number): boolean {
  let i = 0;
  while (line.charCodeAt(i) === SPACE) i++;
  if (i > 3) return false;
  switch (line.charCodeAt(i)) {
    case BACKTICK:
      return fenceOpening(line) > 0;
    case 0x2d:
    case 0x2a:
    case 0x2b:
      return bulletTextStart(line) >= 0;
    case 0x3e:
      return depth < QUOTE_DEPTH_LIMIT;
    case 0x31:
      return numberedItem(line)?.digits === '1';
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
  const lines = splitLines(text.slice(0, Math.max(0, caret)));
  let open = 0;
  for (const line of lines) {
    if (open === 0) open = fenceOpening(line);
    else if (fenceClosing(line) >= open) open = 0;
  }
  return open > 0;
}
