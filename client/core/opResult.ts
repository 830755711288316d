// What every operation a screen calls answers with: never an exception, always either the
// value or a sentence ready to show.

export type OpResult<T = undefined> = { ok: true; value: T } | { ok: false; message: string };

export function ok(): OpResult<undefined>;
export function ok<T>(value: T): OpResult<T>;
export function ok<T>(value?: T): OpResult<T | undefined> {
  return { ok: true, value };
}

export function fail<T = never>(message: string): OpResult<T> {
  return { ok: false, message };
}
