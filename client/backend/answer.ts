// How every request of this folder answers: never by throwing, always with the data or the
// failure. The failure is whatever the backend client, the transport or the time-out gave,
// untouched, so the failure tests and the wording rule of client/core apply to it.

import { RequestTimeout } from '../core/requestTimeout';

/** Any failure value: never null or undefined, so `error === null` tells success. */
export type Failure = NonNullable<unknown>;

export type Answer<T> = { data: T; error: null } | { data: null; error: Failure };

/** The backend answered without error, but not with what the request asks for. */
export class UnexpectedAnswerError extends Error {
  override readonly name = 'UnexpectedAnswerError';
}

export interface ClientAnswer {
  data: unknown;
  error: unknown;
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
    return { data: null, error: error ?? new Error('request failed') };
  }
  if (answer.error !== null && answer.error !== undefined)
    return { data: null, error: answer.error };
  const data = read(answer.data);
  if (data === null) return { data: null, error: new UnexpectedAnswerError(`unexpected ${what}`) };
  return { data, error: null };
}

/** A `read` for requests whose answer carries nothing the client uses. */
export function nothing(): true {
  return true;
}
