// The way every backend operation runs: through the time-out, errors logged under the
// operation's context, and the answer turned into an OpResult with a sentence to show.

import { ErrorText, type ErrorTexts } from './errorText';
import { isUnreachable } from './failures';
import { logError } from './log';
import { fail, ok, type OpResult } from './opResult';
import { RequestTimeout } from './requestTimeout';

/** The answer shape all the backend client's layers share: a union of success and failure. */
export interface BackendAnswer {
  data: unknown;
  error: unknown;
}

/** The data of the answer's success form (the one without an error). */
export type AnswerData<A> = A extends { error: null | undefined; data: infer D } ? D : never;

export interface RequestOptions {
  /** Code-to-sentence table of the operation's area. */
  texts?: ErrorTexts;
  /**
   * Most operations stay quiet about "not reachable" (it only means the link is down);
   * pass true to log those too.
   */
  logUnreachable?: boolean;
}

/**
 * Starts `start()` inside the time-out and gives its data, or the sentence for its
 * failure. `start` is called once; a throw from it counts as a failed request.
 */
export async function runRequest<A extends BackendAnswer>(
  context: string,
  start: () => PromiseLike<A>,
  options: RequestOptions = {},
): Promise<OpResult<AnswerData<A>>> {
  let failure: unknown;
  try {
    const answer = await RequestTimeout(start());
    if (answer.error === null || answer.error === undefined)
      return ok(answer.data as AnswerData<A>);
    failure = answer.error;
  } catch (error) {
    failure = error;
  }
  if (options.logUnreachable || !isUnreachable(failure)) logError(context, failure);
  return fail(ErrorText(failure, options.texts));
}
