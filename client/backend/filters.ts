// Values inside the REST interface's logic filters (`or=(…)`, `and(…)`). A time stamp holds
// colons and a plus sign, and an id read back from the device could hold anything, so every
// value in such a filter is written in double quotes with inner quotes and backslashes
// escaped: then no value can end the filter early or add a condition of its own.

export function quoteFilterValue(value: string): string {
  return `"${value.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

export type KeysetDirection = 'before' | 'after';

/**
 * The keyset condition of a page read: rows before (or after) the row at time `createdAt`
 * with id `id`, ordered by `created_at` and then `id`, so rows sharing a time stamp are
 * never skipped or repeated.
 */
export function keysetFilter(direction: KeysetDirection, createdAt: string, id: string): string {
  const op = direction === 'before' ? 'lt' : 'gt';
  const t = quoteFilterValue(createdAt);
  return `created_at.${op}.${t},and(created_at.eq.${t},id.${op}.${quoteFilterValue(id)})`;
}
