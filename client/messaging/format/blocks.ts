// Block structure: paragraphs, fenced code, quotes and lists, read line by line. Each
// line is looked at a bounded number of times (quotes re-read their own lines at most
// three levels deep), so parsing stays linear in the length of the message.

import { isBlank, isWhitespace, trimWhitespace } from './chars';
import { parseInline } from './inline';
import {
  bulletTextStart,
  fenceClosing,
  fenceIndent,
  fenceOpening,
  interrupts,
  isContinuation,
  numberedItem,
  quoteContentStart,
  splitLines,
} from './lines';
import { type FormattedBlock, type InlineNode, LANGUAGE_MAX, QUOTE_DEPTH_LIMIT } from './types';

/** Parses a message body. Never throws: any text is some list of blocks. */
export function parse(text: string): FormattedBlock[] {
  const out: FormattedBlock[] = [];
  parseLines(splitLines(text), 0, out);
  return out;
}

function parseLines(lines: readonly string[], depth: number, out: FormattedBlock[]): void {
  const n = lines.length;
  let i = 0;
  while (i < n) {
    const line = lines[i]!;
    if (isBlank(line)) {
      i++;
      continue;
    }
    const fence = fenceOpening(line);
    if (fence > 0) {
      i = codeBlock(lines, i, fence, out);
    } else if (depth < QUOTE_DEPTH_LIMIT && quoteContentStart(line) >= 0) {
      i = quote(lines, i, depth, out);
    } else if (bulletTextStart(line) >= 0 || numberedItem(line) !== null) {
      i = list(lines, i, out);
    } else {
      i = paragraph(lines, i, depth, out);
    }
  }
}

function codeBlock(
  lines: readonly string[],
  first: number,
  fence: number,
  out: FormattedBlock[],
): number {
  const opening = lines[first]!;
  const indent = fenceIndent(opening);
  const language = languageOf(opening.slice(indent + fence));
  const content: string[] = [];
  let i = first + 1;
  let closed = false;
  for (; i < lines.length; i++) {
    const line = lines[i]!;
    if (fenceClosing(line) >= fence) {
      closed = true;
      i++;
      break;
    }
    let strip = 0;
    while (strip < indent && line.charCodeAt(strip) === 0x20) strip++;
    content.push(strip === 0 ? line : line.slice(strip));
  }
  out.push({ kind: 'code', language, text: content.join('\n'), closed });
  return i;
}

/** The first word of the info text when it is a plausible language name, else null. */
function languageOf(info: string): string | null {
  const trimmed = trimWhitespace(info);
  let end = 0;
  while (end < trimmed.length && !isWhitespace(trimmed.charCodeAt(end))) end++;
  if (end === 0 || end > LANGUAGE_MAX) return null;
  for (let i = 0; i < end; i++) {
    const c = trimmed.charCodeAt(i);
    const ok =
      (c >= 0x30 && c <= 0x39) ||
      ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a) ||
      c === 0x5f || // _
      c === 0x2b || // +
      c === 0x23 || // #
      c === 0x2e || // .
      c === 0x2d; // -
    if (!ok) return null;
  }
  return trimmed.slice(0, end);
}

function quote(
  lines: readonly string[],
  first: number,
  depth: number,
  out: FormattedBlock[],
): number {
  const inner: string[] = [];
  let i = first;
  for (; i < lines.length; i++) {
    const line = lines[i]!;
    const start = quoteContentStart(line);
    if (start < 0) break;
    inner.push(line.slice(start));
  }
  const blocks: FormattedBlock[] = [];
  parseLines(inner, depth + 1, blocks);
  out.push({ kind: 'quote', blocks });
  return i;
}

function list(lines: readonly string[], first: number, out: FormattedBlock[]): number {
  const firstLine = lines[first]!;
  const firstNumbered = bulletTextStart(firstLine) < 0 ? numberedItem(firstLine) : null;
  const ordered = firstNumbered !== null;
  const items: string[] = [];
  let i = first;
  for (; i < lines.length; i++) {
    const line = lines[i]!;
    if (firstNumbered === null) {
      const start = bulletTextStart(line);
      if (start >= 0) {
        items.push(line.slice(start));
        continue;
      }
    } else {
      const item = numberedItem(line);
      if (item !== null && item.delimiter === firstNumbered.delimiter) {
        items.push(line.slice(item.textStart));
        continue;
      }
    }
    // Interruption is judged as at the top level here: items hold no blocks, so a ">" line
    // under an item always ends the list.
    if (items.length > 0 && isContinuation(line) && !interrupts(line, 0)) {
      items[items.length - 1] += '\n' + trimWhitespace(line);
      continue;
    }
    break;
  }
  out.push({
    kind: 'list',
    ordered,
    start: firstNumbered === null ? 1 : Number(firstNumbered.digits),
    items: items.map((item) => parseInline(item)),
  });
  return i;
}

function paragraph(
  lines: readonly string[],
  first: number,
  depth: number,
  out: FormattedBlock[],
): number {
  let i = first + 1;
  while (i < lines.length) {
    const line = lines[i]!;
    if (isBlank(line) || interrupts(line, depth)) break;
    i++;
  }
  const text = i === first + 1 ? lines[first]! : lines.slice(first, i).join('\n');
  const content: InlineNode[] = parseInline(text);
  out.push({ kind: 'paragraph', content });
  return i;
}
