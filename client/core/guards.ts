// Shape guards for values that come from outside: backend rows, realtime payloads, failures,
// and what the device stored in an earlier run. One set, so every reader agrees on what a
// field may be. The names say what they accept; in particular a field that is absent
// (undefined) is accepted only by the guards whose name says "missing".

/** The fields of a record, read-only: guards narrow them one by one. */
export type Fields = Readonly<Record<string, unknown>>;

/** A plain record: an object that is neither null nor an array. */
export function isRecord(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The value's fields when it is a record, else null. */
export function asRecord(value: unknown): Fields | null {
  return isRecord(value) ? value : null;
}

/** Any object (a record, an Error, a list), for reading fields that may be there. */
export function asObject(value: unknown): Fields | null {
  return typeof value === 'object' && value !== null ? (value as Fields) : null;
}

export function isString(value: unknown): value is string {
  return typeof value === 'string';
}

export function isNonEmptyString(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/** A string or null, present: a missing field fails. */
export function isStringOrNull(value: unknown): value is string | null {
  return value === null || typeof value === 'string';
}

/** A string, null, or a missing field; read the value with `?? null`. */
export function isStringOrNullOrMissing(value: unknown): value is string | null | undefined {
  return value === undefined || isStringOrNull(value);
}

/** A number that is not NaN or infinite. */
export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** A whole number of zero or more. */
export function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

export function isBoolean(value: unknown): value is boolean {
  return typeof value === 'boolean';
}

/** The value as text when it is a string, else "" (for matching messages of failures). */
export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** Every element parsed, or null when the value is not a list or any element fails. */
export function parseAll<T>(value: unknown, parse: (item: unknown) => T | null): T[] | null {
  if (!Array.isArray(value)) return null;
  const out: T[] = [];
  for (const item of value) {
    const parsed = parse(item);
    if (parsed === null) return null;
    out.push(parsed);
  }
  return out;
}

/**
 * The elements that parse, in order, each failure costing only itself (`onBad` hears of
 * it); an empty list when the value is not a list at all.
 */
export function parseEach<T>(
  value: unknown,
  parse: (item: unknown) => T | null,
  onBad?: (item: unknown) => void,
): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const item of value) {
    const parsed = parse(item);
    if (parsed !== null) out.push(parsed);
    else onBad?.(item);
  }
  return out;
}
