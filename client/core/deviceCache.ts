// The device's key-value store (the web view's local storage) with one key scheme for the
// whole program. No operation throws: storage that is full, disabled or gone loses that one
// operation, which is logged, and the caller carries on with what it has in memory.

import { logError } from './log';

export const KEY_PREFIX = 'tessivo.';

/** Resume records of the resumable upload engine; not written here but cleaned up here. */
export const UPLOAD_RECORD_PREFIX = 'tus::';

/** The two keys that belong to the device rather than to a user. */
export type GlobalKeyName = 'account' | 'theme';

/** Per-user keys; "messages." + conversation id holds the newest messages of a conversation. */
export type UserKeyName =
  | 'overview'
  | 'selectedConversation'
  | 'markColours'
  | 'panels'
  | `messages.${string}`
  | 'outbox'
  | 'lowBandwidth'
  | 'names'
  | 'myName'
  | 'myAvatar';

export function globalKey(name: GlobalKeyName): string {
  return KEY_PREFIX + name;
}

export function userKey(name: UserKeyName, userId: string): string {
  return `${KEY_PREFIX}${name}.${userId}`;
}

const KEPT_BY_CLEAR_ALL: ReadonlySet<string> = new Set([globalKey('account'), globalKey('theme')]);

const OUTBOX_PREFIX = `${KEY_PREFIX}outbox.`;

// An outbox worth keeping holds at least one entry; "[]" or damage is nothing to keep.
function holdsEntries(value: string | null): boolean {
  if (value === null) return false;
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) && parsed.length > 0;
  } catch {
    return false;
  }
}

export interface ClearOptions {
  /** Keep the user's outbox: their session was lost, and they may come back for it. */
  keepOutbox?: boolean;
}

export class DeviceCacheStore {
  /**
   * Users who have left the device, and whether their outbox stayed: work of theirs that
   * finishes late must not write their keys back.
   */
  private readonly departed = new Map<string, { outboxKept: boolean }>();

  /** `storage` is asked for the store on every operation: merely touching it may throw. */
  constructor(private readonly storage: () => Storage) {}

  read(key: string): string | undefined {
    try {
      return this.storage().getItem(key) ?? undefined;
    } catch (error) {
      logError('deviceCache.read', error);
      return undefined;
    }
  }

  /**
   * The stored value parsed as JSON, or undefined when it is missing or not JSON. The
   * result is whatever the text held: the owner checks its shape before trusting it.
   */
  readJson(key: string): unknown {
    const text = this.read(key);
    if (text === undefined) return undefined;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return undefined;
    }
  }

  /** Like `write`; true when the value is stored. */
  writeJson(key: string, value: unknown): boolean {
    let text: string;
    try {
      text = JSON.stringify(value);
    } catch (error) {
      logError('deviceCache.write', error);
      return false;
    }
    return this.write(key, text);
  }

  /**
   * Stores the value; true when it is stored. A per-user key of a user who has left the
   * device is not written (late work of theirs must not bring their data back).
   */
  write(key: string, value: string): boolean {
    if (this.refuses(key)) return false;
    try {
      this.storage().setItem(key, value);
      return true;
    } catch (error) {
      logError('deviceCache.write', error);
      return false;
    }
  }

  remove(key: string): void {
    try {
      this.storage().removeItem(key);
    } catch (error) {
      logError('deviceCache.remove', error);
    }
  }

  /**
   * Removes everything user `userId` left on the device (their outbox excepted, when
   * asked), and every upload record. Until the user comes back (`welcome`), their keys
   * are not written again.
   */
  clear(userId: string, options: ClearOptions = {}): void {
    // An empty id would match every key that ends with a dot.
    if (userId === '') {
      this.removeMatching('deviceCache.clear', (key) => key.startsWith(UPLOAD_RECORD_PREFIX));
      return;
    }
    const outboxKept = options.keepOutbox === true;
    this.departed.set(userId, { outboxKept });
    const outbox = userKey('outbox', userId);
    this.removeMatching('deviceCache.clear', (key) => {
      if (key.startsWith(UPLOAD_RECORD_PREFIX)) return true;
      if (outboxKept && key === outbox) return false;
      return (
        key.startsWith(KEY_PREFIX) && key.endsWith(`.${userId}`) && !KEPT_BY_CLEAR_ALL.has(key)
      );
    });
  }

  /** The user is signed in again: their keys may be written. */
  welcome(userId: string): void {
    this.departed.delete(userId);
  }

  /**
   * Removes every key of the program except the account snapshot, the theme, and the
   * outboxes that still hold messages of users whose session was lost.
   */
  clearAll(): void {
    const storage = this.storageOrNull('deviceCache.clearAll');
    this.removeMatching('deviceCache.clearAll', (key) => {
      if (key.startsWith(UPLOAD_RECORD_PREFIX)) return true;
      if (!key.startsWith(KEY_PREFIX) || KEPT_BY_CLEAR_ALL.has(key)) return false;
      return !(key.startsWith(OUTBOX_PREFIX) && holdsEntries(storage?.getItem(key) ?? null));
    });
  }

  /** The users whose outbox holds messages on the device. */
  keptOutboxes(): Set<string> {
    const users = new Set<string>();
    const storage = this.storageOrNull('deviceCache.read');
    if (!storage) return users;
    try {
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key?.startsWith(OUTBOX_PREFIX) && holdsEntries(storage.getItem(key))) {
          users.add(key.slice(OUTBOX_PREFIX.length));
        }
      }
    } catch (error) {
      logError('deviceCache.read', error);
    }
    return users;
  }

  private refuses(key: string): boolean {
    if (this.departed.size === 0 || !key.startsWith(KEY_PREFIX)) return false;
    for (const [userId, { outboxKept }] of this.departed) {
      if (!key.endsWith(`.${userId}`)) continue;
      return !(outboxKept && key === userKey('outbox', userId));
    }
    return false;
  }

  private storageOrNull(context: string): Storage | null {
    try {
      return this.storage();
    } catch (error) {
      logError(context, error);
      return null;
    }
  }

  // Keys are collected in one walk before anything is removed: removing while walking
  // shifts the indexes and skips keys.
  private removeMatching(context: string, matches: (key: string) => boolean): void {
    let storage: Storage;
    const doomed: string[] = [];
    try {
      storage = this.storage();
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null && matches(key)) doomed.push(key);
      }
    } catch (error) {
      logError(context, error);
      return;
    }
    for (const key of doomed) {
      try {
        storage.removeItem(key);
      } catch (error) {
        logError(context, error);
      }
    }
  }
}

export const DeviceCache = new DeviceCacheStore(() => window.localStorage);
