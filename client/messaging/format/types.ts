// The parsed form of a message body. The parser builds these plain records; the renderer
// turns them into elements. They hold only strings, numbers and booleans, so they can be
// compared, cached and sent to a worker as they are.

export type InlineNode =
  | { kind: 'text'; text: string }
  | { kind: 'break' }
  | { kind: 'code'; text: string }
  /** `href` is the normalised address, `text` the address as the sender wrote it. */
  | { kind: 'link'; href: string; text: string }
  | { kind: 'em' | 'strong' | 'strike'; children: InlineNode[] };

export type FormattedBlock =
  | { kind: 'paragraph'; content: InlineNode[] }
  /** `text` is the lines joined with line feeds; `closed` tells whether a closing fence was found. */
  | { kind: 'code'; language: string | null; text: string; closed: boolean }
  | { kind: 'quote'; blocks: FormattedBlock[] }
  /** `start` is the first item's number (1 for bullet lists); items hold inline content only. */
  | { kind: 'list'; ordered: boolean; start: number; items: InlineNode[][] };

/** How much of a code block is shown. */
export interface CodeFold {
  shown: string;
  total: number;
  /** More than `FOLD_LINES` lines. */
  foldable: boolean;
}

/** Quotes nest at most this deep; deeper ">" markers are plain text. */
export const QUOTE_DEPTH_LIMIT = 3;
/** A longer code block shows this many lines until the reader expands it. */
export const FOLD_LINES = 15;
/** Emphasis deeper than this renders its children without further wrapping elements. */
export const RENDER_NESTING_LIMIT = 8;
/** Longest accepted code-block language name. */
export const LANGUAGE_MAX = 32;
