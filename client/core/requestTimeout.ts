// Every backend request is bounded: on a dead satellite link a request can hang for
// minutes, and the user should hear about it after 30 s instead.

export const REQUEST_TIMEOUT_MS = 30000;

export class TimeoutError extends Error {
  override readonly name = 'TimeoutError';
  constructor() {
    super('Request timed out');
  }
}

/**
 * Races `pending` against the time-out. The request itself is not cancelled (most
 * backend calls can't be); its late answer, success or failure, is ignored.
 */
export function RequestTimeout<T>(
  pending: PromiseLike<T>,
  ms: number = REQUEST_TIMEOUT_MS,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new TimeoutError()), ms);
    Promise.resolve(pending).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
