// How every request of the client answers, and how an answer becomes what a screen sees.
//
// A raw request (the functions of this folder) never throws: it answers with its data or
// its failure, untouched, so the failure tests of client/core apply to it. A service turns
// that answer into an OpResult in one step, `resultOf`, which also decides what is logged
// and words the failure for the user. Nothing else assembles that rule by hand.

import { ErrorText, type ErrorTexts } from '../core/errorText';
import { isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { fail, ok, type OpResult } from '../core/opResult';
import { RequestTimeout } from '../core/requestTimeout';

/** Any failure value: never null or undefined, so `error === null` tells success. */
export type Failure = NonNullable<unknown>;

export type Answer<T> =
  | { data: T; error: null }
  /**
   * `thrown`: the failure was thrown (or was the time-out) rather than answered;
   * `status`: the HTTP status of the answer, where the client layer reports one.
   */
  | { data: null; error: Failure; thrown?: boolean; status?: number };

/** The backend answered without error, but not with what the request asks for. */
export class UnexpectedAnswerError extends Error {
  override readonly name = 'UnexpectedAnswerError';
}

/** What the backend client's layers answer; a sign-out answers with the error alone. */
export interface ClientAnswer {
  data?: unknown;
  error: unknown;
  /** The table client gives the answer's HTTP status (0 when there was none). */
  status?: number;
}

export interface RequestOptions {
  /** Race the request against the request time-out (the default). */
  bounded?: boolean;
}

/**
 * Starts the request, bounded by the time-out unless told otherwise, and checks its data
 * with `read` (null from `read` turns the answer into an UnexpectedAnswerError named after
 * `what`). `start` may throw, for instance when the backend is not configured.
 */
export async function request<T>(
  what: string,
  start: () => PromiseLike<ClientAnswer>,
  read: (data: unknown) => T | null,
  options: RequestOptions = {},
): Promise<Answer<T>> {
  let answer: ClientAnswer;
  try {
    const pending = start();
    answer = await (options.bounded === false ? pending : RequestTimeout(pending));
  } catch (error) {
    return { data: null, error: error ?? new Error('request failed'), thrown: true };
  }
  if (answer.error !== null && answer.error !== undefined) {
    const { status } = answer;
    return typeof status === 'number' && status > 0
      ? { data: null, error: answer.error, status }
      : { data: null, error: answer.error };
  }
  const data = read(answer.data);
  if (data === null) return { data: null, error: new UnexpectedAnswerError(`unexpected ${what}`) };
  return { data, error: null };
}

/** A `read` for requests whose answer carries nothing the client uses. */
export function nothing(): true {
  return true;
}

// ---------------------------------------------------------------------------------------
// From answer to result

/**
 * Which failures go to the log:
 * - `unless-unreachable` (most operations): everything except a failure to reach the
 *   server, which only means the link is down;
 * - `unreachable-or-thrown` (the authentication operations): exactly the failures to reach
 *   the server and anything thrown, since those are what to look at when someone cannot
 *   sign in; the server's own refusals (a wrong password) are not faults.
 */
export type LogRule = 'unless-unreachable' | 'unreachable-or-thrown';

export interface ResultOptions {
  /** Code-to-sentence table of the operation's area. */
  texts?: ErrorTexts;
  log?: LogRule;
}

/** Logs a failed answer under `context` if the rule says so. */
export function logFailure(
  context: string,
  failed: { error: Failure; thrown?: boolean },
  rule: LogRule = 'unless-unreachable',
): void {
  const unreachable = isUnreachable(failed.error);
  const logged =
    rule === 'unless-unreachable' ? !unreachable : unreachable || failed.thrown === true;
  if (logged) logError(context, failed.error);
}

/**
 * The one step from an answer to what a screen gets: the data, or the failure logged
 * under `context` by the rule and worded with the area's table.
 */
export function resultOf<T>(
  context: string,
  answer: Answer<T>,
  options: ResultOptions = {},
): OpResult<T> {
  if (answer.error === null) return ok(answer.data);
  logFailure(context, answer, options.log);
  return fail(ErrorText(answer.error, options.texts));
}

/** The data, or null after logging the failure: for reads whose caller keeps what it has. */
export function valueOf<T>(context: string, answer: Answer<T>): T | null {
  if (answer.error === null) return answer.data;
  logFailure(context, answer);
  return null;
}
