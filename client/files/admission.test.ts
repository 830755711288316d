import { describe, expect, test } from 'vitest';
import { DownloadCacheLimit, planAdmission } from './admission';
import type { DownloadEntry } from './fileStoreFormat';

const MiB = 1024 * 1024;
const entry = (path: string, size: number, lastUsed: number): DownloadEntry => ({
  path,
  size,
  lastUsed,
});

describe('planAdmission', () => {
  test('the limit is 200 MiB', () => expect(DownloadCacheLimit).toBe(200 * MiB));

  test.each<[string, DownloadEntry[], number, { store: boolean; evict: string[] }]>([
    ['empty cache, small file', [], 10, { store: true, evict: [] }],
    [
      'over the limit: refused, nothing evicted',
      [entry('a', 1, 1)],
      DownloadCacheLimit + 1,
      { store: false, evict: [] },
    ],
    [
      'exactly the limit: admitted, everything else evicted',
      [entry('a', 1, 1), entry('b', 2, 2)],
      DownloadCacheLimit,
      { store: true, evict: ['a', 'b'] },
    ],
    ['exactly the limit into an empty cache', [], DownloadCacheLimit, { store: true, evict: [] }],
    [
      'fits beside the others: nothing evicted',
      [entry('a', 80 * MiB, 1), entry('b', 80 * MiB, 2)],
      40 * MiB,
      { store: true, evict: [] },
    ],
    [
      'third 80 MiB file evicts the oldest',
      [entry('a', 80 * MiB, 1), entry('b', 80 * MiB, 2)],
      80 * MiB,
      { store: true, evict: ['a'] },
    ],
    [
      'a read in between makes the other one the victim',
      [entry('a', 80 * MiB, 3), entry('b', 80 * MiB, 2)],
      80 * MiB,
      { store: true, evict: ['b'] },
    ],
    [
      'evicts oldest first until it fits, not more',
      [
        entry('a', 50 * MiB, 30),
        entry('b', 50 * MiB, 10),
        entry('c', 50 * MiB, 20),
        entry('d', 50 * MiB, 40),
      ],
      90 * MiB,
      { store: true, evict: ['b', 'c'] },
    ],
    [
      'equal times keep the given (key) order',
      [entry('a', 100 * MiB, 5), entry('b', 100 * MiB, 5)],
      1,
      { store: true, evict: ['a'] },
    ],
    [
      'empty files count as nothing but are evicted in turn',
      [entry('e', 0, 1), entry('f', DownloadCacheLimit, 2)],
      1,
      { store: true, evict: ['e', 'f'] },
    ],
  ])('%s', (_name, entries, size, want) => {
    expect(planAdmission(entries, size)).toEqual(want);
  });

  test('a smaller limit is honoured', () => {
    expect(planAdmission([entry('a', 6, 1), entry('b', 4, 2)], 5, 10)).toEqual({
      store: true,
      evict: ['a'],
    });
    expect(planAdmission([entry('a', 6, 1)], 11, 10)).toEqual({ store: false, evict: [] });
  });

  test('the entries given are left in their order', () => {
    const entries = [entry('a', 150 * MiB, 9), entry('b', 150 * MiB, 1)];
    planAdmission(entries, 100 * MiB);
    expect(entries.map((e) => e.path)).toEqual(['a', 'b']);
  });
});
