// Which downloaded files the device keeps: at most DownloadCacheLimit bytes per user, the
// least recently used going first when a new file needs the room.

import type { DownloadEntry } from './fileStoreFormat';

/** 200 MiB per user. */
export const DownloadCacheLimit = 209715200;

export interface EvictionPlan {
  /** Whether the new file is kept at all. */
  store: boolean;
  /** Paths to delete first, oldest use first. */
  evict: string[];
}

/**
 * Decides whether a new file of `size` bytes is kept and which entries make room for it.
 * `entries` are the other cached files (not an earlier copy of the same key), in the
 * store's key order, which breaks ties between equal `lastUsed` times.
 */
export function planAdmission(
  entries: readonly DownloadEntry[],
  size: number,
  limit: number = DownloadCacheLimit,
): EvictionPlan {
  // A file that can never fit is turned away without emptying the cache for it.
  if (size > limit) return { store: false, evict: [] };
  let total = size;
  for (const entry of entries) total += entry.size;
  // Array sort is stable, so equal times keep the key order.
  const oldestFirst = [...entries].sort((a, b) => a.lastUsed - b.lastUsed);
  const evict: string[] = [];
  for (const entry of oldestFirst) {
    if (total <= limit) break;
    evict.push(entry.path);
    total -= entry.size;
  }
  return { store: true, evict };
}
