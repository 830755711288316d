// Inline content: escapes, line breaks, code spans, bare web addresses and emphasis.
//
// One left-to-right pass over the UTF-16 code units turns the string into a flat token
// list: literal text, finished nodes (breaks, code spans, links) and delimiter runs ("*",
// "_", "~~"). Emphasis is then resolved over the runs alone, recording for each run which
// matches it opens and closes; a last pass over the tokens builds the tree with a stack.
// Nothing recurses, so a hostile message with thousands of nested markers can't exhaust
// the call stack, and every step is linear in the input.

import { isAsciiPunctuation, isLetterOrDigit, isPunctuation, isWhitespace } from './chars';
import type { InlineNode } from './types';

const BACKSLASH = 0x5c;
const LINE_FEED = 0x0a;
const BACKTICK = 0x60;
const LETTER_H = 0x68;
const ASTERISK = 0x2a;
const UNDERSCORE = 0x5f;
const TILDE = 0x7e;

/** Where something other than plain text may begin. */
const SPECIAL = /[\\\n`*_~]|http/g;

type EmphasisKind = 'em' | 'strong' | 'strike';

interface DelimiterRun {
  char: number;
  /** Length as scanned; the "multiple of 3" rule looks at this. */
  length: number;
  /** Characters not yet used by a match. */
  count: number;
  canOpen: boolean;
  canClose: boolean;
  /** Neighbours among the runs still taking part in matching (indices, -1 for none). */
  prev: number;
  next: number;
  /** Matches this run closes, innermost first. */
  closes: number[] | null;
  /** Matches this run opens, innermost first. */
  opens: number[] | null;
}

/** A token is literal text, a finished node, or (a number) the index of a delimiter run. */
type Token = string | InlineNode | number;

export function parseInline(s: string): InlineNode[] {
  const len = s.length;
  const tokens: Token[] = [];
  let runs: DelimiterRun[] | null = null;
  // Literal text not yet in `tokens`: `pending` followed by s[textStart, i). Flushing is
  // written out at each site; this loop is the hottest code of the format.
  let pending = '';
  let textStart = 0;
  let backticks: BacktickRuns | null = null;
  let addresses: AddressFinder | null = null;

  let i = 0;
  while (i < len) {
    // Jump to the next character that may start something: the regular expression engine
    // skips plain text far faster than a loop over code units.
    SPECIAL.lastIndex = i;
    if (!SPECIAL.test(s)) break;
    i = SPECIAL.lastIndex - 1;
    let c = s.charCodeAt(i);
    if (c === 0x70) {
      i -= 3; // "http"
      c = LETTER_H;
    }
    let node: InlineNode | null = null;
    let next = i + 1; // where scanning goes on
    switch (c) {
      case BACKSLASH:
        if (isAsciiPunctuation(s.charCodeAt(i + 1))) {
          pending += s.slice(textStart, i) + s[i + 1];
          textStart = i + 2;
          next = i + 2;
        }
        break;
      case LINE_FEED:
        node = { kind: 'break' };
        break;
      case BACKTICK: {
        while (s.charCodeAt(next) === BACKTICK) next++;
        backticks ??= new BacktickRuns(s, i);
        const closer = backticks.closerFor(next - i, next);
        if (closer >= 0) {
          node = { kind: 'code', text: codeSpanText(s.slice(next, closer)) };
          next = closer + (next - i);
        }
        break;
      }
      case LETTER_H:
        if (i === 0 || !isLetterOrDigit(s.charCodeAt(i - 1))) {
          node = (addresses ??= new AddressFinder(s)).at(i);
          if (node !== null) next = i + node.text.length;
        }
        break;
      default: {
        // "*", "_" or "~"
        while (s.charCodeAt(next) === c) next++;
        const length = next - i;
        if (c === TILDE && length !== 2) break;
        const before = i > 0 ? s.charCodeAt(i - 1) : 0x20;
        const after = next < len ? s.charCodeAt(next) : 0x20;
        const beforeSpace = isWhitespace(before);
        const afterSpace = isWhitespace(after);
        const beforePunct = !beforeSpace && isPunctuation(before);
        const afterPunct = !afterSpace && isPunctuation(after);
        const left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
        const right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
        let canOpen = left;
        let canClose = right;
        if (c === UNDERSCORE) {
          canOpen = left && (!right || beforePunct);
          canClose = right && (!left || afterPunct);
        }
        // A run that can do neither is only text; leaving it out of the run list changes
        // no match, since it could never be an opener or a closer.
        if (canOpen || canClose) {
          if (i > textStart) pending += s.slice(textStart, i);
          if (pending !== '') tokens.push(pending);
          pending = '';
          textStart = next;
          runs ??= [];
          const index = runs.length;
          runs.push({
            char: c,
            length,
            count: length,
            canOpen,
            canClose,
            prev: index - 1,
            next: -1,
            closes: null,
            opens: null,
          });
          if (index > 0) runs[index - 1]!.next = index;
          tokens.push(index);
        }
      }
    }
    if (node !== null) {
      if (i > textStart) pending += s.slice(textStart, i);
      if (pending !== '') tokens.push(pending);
      pending = '';
      tokens.push(node);
      textStart = next;
    }
    i = next;
  }
  if (len > textStart) pending += textStart === 0 ? s : s.slice(textStart);
  if (pending !== '') tokens.push(pending);

  if (runs === null) {
    // Only strings need wrapping; they are never next to each other here.
    for (let k = 0; k < tokens.length; k++) {
      const t = tokens[k]!;
      if (typeof t === 'string') tokens[k] = { kind: 'text', text: t };
    }
    return tokens as InlineNode[];
  }
  const kinds = resolveEmphasis(runs);
  return buildTree(tokens, runs, kinds);
}

/**
 * Finds closing backtick runs. The positions of all runs after the first backtick are
 * collected once, grouped by length, so looking for a closer of length n only ever moves a
 * cursor forward in that group; a length without any closer left answers at once. This
 * keeps strings full of unmatched backtick runs linear.
 */
class BacktickRuns {
  private readonly starts = new Map<number, number[]>();
  private readonly cursor = new Map<number, number>();

  constructor(s: string, from: number) {
    let i = s.indexOf('`', from);
    while (i !== -1) {
      let end = i + 1;
      while (s.charCodeAt(end) === BACKTICK) end++;
      const n = end - i;
      let list = this.starts.get(n);
      if (list === undefined) this.starts.set(n, (list = []));
      list.push(i);
      i = s.indexOf('`', end);
    }
  }

  /** Start of the first run of exactly `n` backticks at or after `from`, or -1. */
  closerFor(n: number, from: number): number {
    const list = this.starts.get(n);
    if (list === undefined) return -1;
    let k = this.cursor.get(n) ?? 0;
    while (k < list.length && list[k]! < from) k++;
    this.cursor.set(n, k);
    return k < list.length ? list[k]! : -1;
  }
}

function codeSpanText(raw: string): string {
  const text = raw.indexOf('\n') === -1 ? raw : raw.replace(/\n/g, ' ');
  const last = text.length - 1;
  if (last >= 1 && text.charCodeAt(0) === 0x20 && text.charCodeAt(last) === 0x20) {
    for (let k = 1; k < last; k++) if (text.charCodeAt(k) !== 0x20) return text.slice(1, last);
  }
  return text;
}

/** Characters that end an address where they are met. */
function endsAddress(c: number): boolean {
  return c === 0x3c || c === 0x3e || c === 0x22 || c === BACKTICK || isWhitespace(c);
}

/** Characters dropped from the end of an address: they are far more often the sentence's. */
function isTrailingPunctuation(c: number): boolean {
  switch (c) {
    case 0x2e: // .
    case 0x2c: // ,
    case 0x3a: // :
    case 0x3b: // ;
    case 0x21: // !
    case 0x3f: // ?
    case 0x27: // '
    case 0x22: // "
    case ASTERISK:
    case UNDERSCORE:
    case TILDE:
    case 0x5d: // ]
      return true;
    default:
      return false;
  }
}

const OPEN_PAREN = 0x28;
const CLOSE_PAREN = 0x29;

/** Candidates up to this length are handed to the URL parser whole. */
const SHORT_ADDRESS = 200;

type LinkNode = { kind: 'link'; href: string; text: string };

/**
 * Finds bare http(s) addresses. An address runs to the next whitespace, "<", ">", '"' or
 * backtick, less trailing punctuation and unbalanced ")". Every "h" of a long run of
 * text without spaces may start a candidate that the URL parser refuses, so the work is
 * shared between the candidates of one run: where the run ends, its tail of droppable
 * characters and its parenthesis counts are found once, and a refused candidate costs
 * only its host part. That keeps the parse linear however the text is made.
 */
class AddressFinder {
  /** The run of address characters the last candidate started in: [from, end). */
  private end = -1;
  /** The run ends in characters that may be dropped (punctuation and ")") from here. */
  private tailStart = 0;
  /** Positions of the ")" in the tail, in order. */
  private tailCloses: number[] = [];
  /** Parenthesis counts over [countedFrom, tailStart). */
  private countedFrom = 0;
  private opens = 0;
  private closes = 0;

  constructor(private readonly s: string) {}

  /** The address starting at `start` (an "h" not preceded by a letter or digit), or null. */
  at(start: number): LinkNode | null {
    const s = this.s;
    if (
      s.charCodeAt(start + 1) !== 0x74 ||
      s.charCodeAt(start + 2) !== 0x74 ||
      s.charCodeAt(start + 3) !== 0x70
    ) {
      return null;
    }
    let k = start + 4;
    if (s.charCodeAt(k) === 0x73) k++;
    if (s.charCodeAt(k) !== 0x3a || s.charCodeAt(k + 1) !== 0x2f || s.charCodeAt(k + 2) !== 0x2f)
      return null;
    const afterScheme = k + 3;

    if (start >= this.end) this.scanRun(start);
    else this.uncount(start);

    // Keep as many ")" of the tail as there are unmatched "(" before it.
    const spare = Math.min(this.opens - this.closes, this.tailCloses.length);
    const end = spare >= 1 ? this.tailCloses[spare - 1]! + 1 : this.tailStart;

    // Only the host and port can make an http(s) address invalid; the path, query and
    // fragment never do. So a long candidate is first checked by its authority alone, and
    // a run of refused candidates costs no more than their hosts.
    if (end - start > SHORT_ADDRESS) {
      if (!this.authorityValid(start, afterScheme, end)) return null;
    }
    const text = s.slice(start, end);
    const href = webAddress(text);
    return href === null ? null : { kind: 'link', href, text };
  }

  private authorityValid(start: number, afterScheme: number, end: number): boolean {
    const s = this.s;
    let authority = afterScheme;
    while (
      authority < end &&
      (s.charCodeAt(authority) === 0x2f || s.charCodeAt(authority) === 0x5c)
    )
      authority++;
    let authorityEnd = authority;
    for (; authorityEnd < end; authorityEnd++) {
      const c = s.charCodeAt(authorityEnd);
      if (c === 0x2f || c === 0x5c || c === 0x3f || c === 0x23) break;
    }
    return authorityEnd === end || webAddress(s.slice(start, authorityEnd) + '/') !== null;
  }

  private scanRun(start: number): void {
    const s = this.s;
    let end = start;
    while (end < s.length && !endsAddress(s.charCodeAt(end))) end++;
    let tail = end;
    const closes: number[] = [];
    for (; tail > start; tail--) {
      const c = s.charCodeAt(tail - 1);
      if (c === CLOSE_PAREN) closes.push(tail - 1);
      else if (!isTrailingPunctuation(c)) break;
    }
    this.end = end;
    this.tailStart = tail;
    this.tailCloses = closes.reverse();
    this.countedFrom = start;
    this.opens = 0;
    this.closes = 0;
    for (let i = start; i < tail; i++) {
      const c = s.charCodeAt(i);
      if (c === OPEN_PAREN) this.opens++;
      else if (c === CLOSE_PAREN) this.closes++;
    }
  }

  /** Moves the start of the counted range forward to `start`. */
  private uncount(start: number): void {
    const s = this.s;
    for (let i = this.countedFrom; i < start; i++) {
      const c = s.charCodeAt(i);
      if (c === OPEN_PAREN) this.opens--;
      else if (c === CLOSE_PAREN) this.closes--;
    }
    this.countedFrom = start;
  }
}

/** The WHATWG serialisation of an absolute http(s) address with a host, or null. */
function webAddress(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return null;
  return url.href;
}

/**
 * Pairs openers with closers. Returns the kind of each match; the runs record which
 * matches they open and close. Matching never looks below the lower bound kept for the
 * closer's key (char, closer can open, length mod 3), which is what keeps long strings of
 * unmatched markers linear.
 */
function resolveEmphasis(runs: DelimiterRun[]): EmphasisKind[] {
  const kinds: EmphasisKind[] = [];
  const bounds = [-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1];

  const unlink = (r: DelimiterRun): void => {
    if (r.prev >= 0) runs[r.prev]!.next = r.next;
    if (r.next >= 0) runs[r.next]!.prev = r.prev;
  };

  let ci = 0;
  while (ci >= 0 && ci < runs.length) {
    const closer = runs[ci]!;
    if (!closer.canClose) {
      ci = closer.next;
      continue;
    }
    const charIndex = closer.char === ASTERISK ? 0 : closer.char === UNDERSCORE ? 1 : 2;
    const key = charIndex * 6 + (closer.canOpen ? 3 : 0) + (closer.length % 3);
    const bound = bounds[key]!;

    let oi = closer.prev;
    let opener: DelimiterRun | null = null;
    while (oi > bound) {
      const r = runs[oi]!;
      if (
        r.char === closer.char &&
        r.canOpen &&
        ((!r.canClose && !closer.canOpen) ||
          (r.length + closer.length) % 3 !== 0 ||
          (r.length % 3 === 0 && closer.length % 3 === 0))
      ) {
        opener = r;
        break;
      }
      oi = r.prev;
    }

    if (opener === null) {
      bounds[key] = ci - 1;
      const next = closer.next;
      if (!closer.canOpen) unlink(closer);
      ci = next;
      continue;
    }

    const use = closer.char === TILDE || (opener.count >= 2 && closer.count >= 2) ? 2 : 1;
    const id = kinds.length;
    kinds.push(closer.char === TILDE ? 'strike' : use === 2 ? 'strong' : 'em');
    (opener.opens ??= []).push(id);
    (closer.closes ??= []).push(id);
    // Runs between the pair are done: their characters stay as text inside the node.
    opener.next = ci;
    closer.prev = oi;
    opener.count -= use;
    closer.count -= use;
    if (opener.count === 0) unlink(opener);
    if (closer.count === 0) {
      unlink(closer);
      ci = closer.next;
    }
    // Otherwise the same closer looks for another opener.
  }
  return kinds;
}

interface Frame {
  kind: EmphasisKind;
  children: InlineNode[];
  text: string;
}

/**
 * Builds the tree from the flat tokens. A run stands for, in order: the matches it closes
 * (innermost first), its unused characters as text, and the matches it opens (outermost
 * first). Matches nest properly by construction, so a stack is enough.
 */
function buildTree(tokens: Token[], runs: DelimiterRun[], kinds: EmphasisKind[]): InlineNode[] {
  const root: Frame = { kind: 'em', children: [], text: '' };
  const stack: Frame[] = [];
  let top = root;

  const flushText = (): void => {
    if (top.text !== '') {
      top.children.push({ kind: 'text', text: top.text });
      top.text = '';
    }
  };

  for (let k = 0; k < tokens.length; k++) {
    const token = tokens[k]!;
    if (typeof token === 'string') {
      top.text += token;
      continue;
    }
    if (typeof token !== 'number') {
      flushText();
      top.children.push(token);
      continue;
    }
    const run = runs[token]!;
    if (run.closes !== null) {
      for (let m = 0; m < run.closes.length; m++) {
        flushText();
        const done = top;
        top = stack.pop()!;
        const only = done.children.length === 1 ? done.children[0]! : null;
        // "****x****" is one strong node, not a strong inside a strong.
        top.children.push(
          only !== null && only.kind === done.kind
            ? only
            : { kind: done.kind, children: done.children },
        );
      }
    }
    if (run.count > 0) top.text += String.fromCharCode(run.char).repeat(run.count);
    if (run.opens !== null) {
      for (let m = run.opens.length - 1; m >= 0; m--) {
        flushText();
        stack.push(top);
        top = { kind: kinds[run.opens[m]!]!, children: [], text: '' };
      }
    }
  }
  flushText();
  return root.children;
}
