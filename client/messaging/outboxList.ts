// The outbox's list of entries and its stored copy on the device. Two windows of one user
// share the stored copy, so every write merges by id instead of overwriting: entries that
// another window queued are taken in, entries that another window has sent or discarded
// are let go, and for an entry both hold, the copy changed since the last write wins.

import { parseOutbox, type OutboxEntry } from './outboxFormat';

/** Where the list is kept: the stored value (parsed JSON), and a write that says if it held. */
export interface OutboxStorage {
  read(): unknown;
  write(entries: readonly OutboxEntry[]): boolean;
}

export class OutboxList {
  private list: OutboxEntry[];
  /** Ids in the stored copy as this list last wrote or read it. */
  private written: Set<string>;
  /** Ids this list removed itself: a stale copy elsewhere must not bring them back. */
  private readonly removed = new Set<string>();
  /** Ids of entries this list added or changed since it last wrote. */
  private readonly dirty = new Set<string>();

  constructor(private readonly storage: OutboxStorage) {
    const value = storage.read();
    this.list = parseOutbox(value);
    this.written = new Set(this.list.map((e) => e.id));
    // An entry read back as "sending" was cut off by a stop of the program; it is queued
    // again here, and the stored copy must learn that at the next write.
    const asStored = new Map(parseOutbox(value, { asStored: true }).map((e) => [e.id, e.state]));
    for (const entry of this.list) {
      if (asStored.get(entry.id) !== entry.state) this.dirty.add(entry.id);
    }
  }

  get entries(): readonly OutboxEntry[] {
    return [...this.list];
  }

  find(id: string): OutboxEntry | undefined {
    return this.list.find((e) => e.id === id);
  }

  firstQueued(): OutboxEntry | undefined {
    return this.list.find((e) => e.state === 'queued');
  }

  /** Adds a new entry at the end and stores the list; false (and no entry) when it could not be kept. */
  append(entry: OutboxEntry): boolean {
    this.list.push(entry);
    this.dirty.add(entry.id);
    if (this.store()) return true;
    this.list = this.list.filter((e) => e !== entry);
    this.dirty.delete(entry.id);
    return false;
  }

  /**
   * Replaces entry `id` with what `change` makes of it (null removes it) and stores the
   * list. False when there is no such entry.
   */
  change(id: string, change: (entry: OutboxEntry) => OutboxEntry | null): boolean {
    const at = this.list.findIndex((e) => e.id === id);
    if (at < 0) return false;
    const next = change(this.list[at]!);
    this.dirty.add(id);
    if (next) {
      this.list = this.list.map((e, i) => (i === at ? next : e));
    } else {
      this.list = this.list.filter((_, i) => i !== at);
      this.removed.add(id);
    }
    this.store();
    return true;
  }

  /** Merges with the stored copy and writes the result; false when the write failed. */
  store(): boolean {
    this.merge(this.storage.read());
    if (!this.storage.write(this.list)) return false;
    this.written = new Set(this.list.map((e) => e.id));
    this.dirty.clear();
    return true;
  }

  private merge(value: unknown): void {
    // Nothing readable there (missing, unreadable): nothing to learn from it.
    if (!Array.isArray(value)) return;
    // As stored, a "sending" entry is one another window is sending right now.
    const stored = parseOutbox(value, { asStored: true });
    const storedIds = new Set(stored.map((e) => e.id));
    const mine = new Map(this.list.map((e) => [e.id, e]));
    const merged: OutboxEntry[] = [];
    for (const entry of stored) {
      const own = mine.get(entry.id);
      if (own && this.dirty.has(entry.id)) merged.push(own);
      else if (own || !this.removed.has(entry.id)) merged.push(entry);
    }
    for (const entry of this.list) {
      if (storedIds.has(entry.id)) continue;
      // Written before and gone now: another window sent or discarded it.
      if (this.written.has(entry.id)) continue;
      merged.push(entry);
    }
    this.list = merged;
  }
}
