// Block structure: paragraphs, fenced code, quotes and lists, read line by line. Lines are
// ranges of the text rather than strings of their own, so a paragraph or a code block
// without indent is one slice of the message. Each line is looked at a bounded number of
// times (a quote re-reads its own lines, at most three levels deep), so parsing stays
// linear in the length of the message.

import { isWhitespace, trimWhitespace } from './chars';
import { parseInline } from './inline';
import {
  bulletTextStart,
  fenceClosing,
  fenceIndent,
  fenceOpening,
  interrupts,
  isBlankRange,
  isContinuation,
  lineStarts,
  normaliseLineEnds,
  numberedItem,
  quoteContentStart,
} from './lines';
import { type FormattedBlock, LANGUAGE_MAX, QUOTE_DEPTH_LIMIT } from './types';

/** Parses a message body. Never throws: any text is some list of blocks. */
export function parse(text: string): FormattedBlock[] {
  const out: FormattedBlock[] = [];
  parseText(normaliseLineEnds(text), 0, out);
  return out;
}

/** The lines of one text being parsed: line k is [start(k), end(k)). */
class Lines {
  readonly starts: number[];
  readonly count: number;

  constructor(readonly text: string) {
    this.starts = lineStarts(text);
    this.count = this.starts.length - 1;
  }

  start(k: number): number {
    return this.starts[k]!;
  }

  end(k: number): number {
    return this.starts[k + 1]! - 1;
  }
}

function parseText(text: string, depth: number, out: FormattedBlock[]): void {
  const lines = new Lines(text);
  let k = 0;
  while (k < lines.count) {
    const a = lines.start(k);
    const b = lines.end(k);
    // Every block but a paragraph starts with a marker after up to three spaces.
    let i = a;
    while (text.charCodeAt(i) === 0x20) i++;
    const first = i < b ? text.charCodeAt(i) : -1;
    const marker = i - a <= 3 ? first : -1;
    let fence = 0;
    if (first === -1 || (isWhitespace(first) && isBlankRange(text, i, b))) {
      k++;
    } else if (marker === 0x60 && (fence = fenceOpening(text, a, b)) > 0) {
      k = codeBlock(lines, k, fence, out);
    } else if (marker === 0x3e && depth < QUOTE_DEPTH_LIMIT) {
      k = quote(lines, k, depth, out);
    } else if (
      ((marker === 0x2d || marker === 0x2a || marker === 0x2b) && bulletTextStart(text, a) >= 0) ||
      (marker >= 0x30 && marker <= 0x39 && numberedItem(text, a) !== null)
    ) {
      k = list(lines, k, out);
    } else {
      k = paragraph(lines, k, depth, out);
    }
  }
}

function codeBlock(lines: Lines, opening: number, fence: number, out: FormattedBlock[]): number {
  const { text } = lines;
  const a = lines.start(opening);
  const indent = fenceIndent(text, a);
  const language = languageOf(text.slice(a + indent + fence, lines.end(opening)));
  let k = opening + 1;
  let closed = false;
  for (; k < lines.count; k++) {
    if (fenceClosing(text, lines.start(k), lines.end(k)) >= fence) {
      closed = true;
      break;
    }
  }
  const last = k; // the closing line, or the end
  let code = '';
  if (last > opening + 1) {
    if (indent === 0) {
      code = text.slice(lines.start(opening + 1), lines.end(last - 1));
    } else {
      // Take away up to as many leading spaces as the opening fence had.
      const content: string[] = [];
      for (let j = opening + 1; j < last; j++) {
        let from = lines.start(j);
        const limit = from + indent;
        while (from < limit && text.charCodeAt(from) === 0x20) from++;
        content.push(text.slice(from, lines.end(j)));
      }
      code = content.join('\n');
    }
  }
  out.push({ kind: 'code', language, text: code, closed });
  return closed ? last + 1 : last;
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

function quote(lines: Lines, first: number, depth: number, out: FormattedBlock[]): number {
  const { text } = lines;
  const inner: string[] = [];
  let k = first;
  for (; k < lines.count; k++) {
    const start = quoteContentStart(text, lines.start(k));
    if (start < 0) break;
    inner.push(text.slice(start, lines.end(k)));
  }
  const blocks: FormattedBlock[] = [];
  parseText(inner.join('\n'), depth + 1, blocks);
  out.push({ kind: 'quote', blocks });
  return k;
}

function list(lines: Lines, first: number, out: FormattedBlock[]): number {
  const { text } = lines;
  const firstStart = lines.start(first);
  const firstNumbered =
    bulletTextStart(text, firstStart) < 0 ? numberedItem(text, firstStart) : null;
  const items: string[] = [];
  let k = first;
  for (; k < lines.count; k++) {
    const a = lines.start(k);
    const b = lines.end(k);
    if (firstNumbered === null) {
      const start = bulletTextStart(text, a);
      if (start >= 0) {
        items.push(text.slice(start, b));
        continue;
      }
    } else {
      const item = numberedItem(text, a);
      if (item !== null && item.delimiter === firstNumbered.delimiter) {
        items.push(text.slice(item.textStart, b));
        continue;
      }
    }
    // Interruption is judged as at the top level here: items hold no blocks, so a ">" line
    // under an item always ends the list.
    if (items.length > 0 && isContinuation(text, a, b) && !interrupts(text, a, b, 0)) {
      items[items.length - 1] += '\n' + trimWhitespace(text.slice(a, b));
      continue;
    }
    break;
  }
  out.push({
    kind: 'list',
    ordered: firstNumbered !== null,
    start: firstNumbered === null ? 1 : Number(firstNumbered.digits),
    items: items.map((item) => parseInline(item)),
  });
  return k;
}

function paragraph(lines: Lines, first: number, depth: number, out: FormattedBlock[]): number {
  const { text } = lines;
  let k = first + 1;
  for (; k < lines.count; k++) {
    const a = lines.start(k);
    const b = lines.end(k);
    if (isBlankRange(text, a, b) || interrupts(text, a, b, depth)) break;
  }
  const a = lines.start(first);
  const b = lines.end(k - 1);
  const content = parseInline(a === 0 && b === text.length ? text : text.slice(a, b));
  out.push({ kind: 'paragraph', content });
  return k;
}
