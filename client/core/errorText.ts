// The rule that turns any failure into one sentence for the user. Each area brings its
// own table of backend error codes; the connection sentences are the same everywhere.

import { errorCode, isTimeout, isUnreachable } from './failures';

export type ErrorTexts = Readonly<Record<string, string>>;

export const TIMEOUT_TEXT =
  'No answer from the server yet. The link may be slow or down — try again shortly.';
export const UNREACHABLE_TEXT = "Can't reach the server. Check the connection and try again.";
export const GENERIC_ERROR_TEXT = 'Something went wrong. Try again.';

export function ErrorText(failure: unknown, texts: ErrorTexts = {}): string {
  if (isTimeout(failure)) return TIMEOUT_TEXT;
  if (isUnreachable(failure)) return UNREACHABLE_TEXT;
  const code = errorCode(failure);
  if (code !== undefined && Object.hasOwn(texts, code)) return texts[code]!;
  return GENERIC_ERROR_TEXT;
}
