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

export class DeviceCacheStore {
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

  writeJson(key: string, value: unknown): void {
    let text: string;
    try {
      text = JSON.stringify(value);
    } catch (error) {
      logError('deviceCache.write', error);
      return;
    }
    this.write(key, text);
  }

  write(key: string, value: string): void {
    try {
      this.storage().setItem(key, value);
    } catch (error) {
      logError('deviceCache.write', error);
    }
  }

  remove(key: string): void {
    try {
      this.storage().removeItem(key);
    } catch (error) {
      logError('deviceCache.remove', error);
    }
  }

  /** Removes everything user `userId` left on the device, and every upload record. */
  clear(userId: string): void {
    // An empty id would match every key that ends with a dot.
    const suffix = userId === '' ? null : `.${userId}`;
    this.removeMatching('deviceCache.clear', (key) => {
      if (key.startsWith(UPLOAD_RECORD_PREFIX)) return true;
      return (
        suffix !== null &&
        key.startsWith(KEY_PREFIX) &&
        key.endsWith(suffix) &&
        !KEPT_BY_CLEAR_ALL.has(key)
      );
    });
  }

  /** Removes every key of the program except the account snapshot and the theme. */
  clearAll(): void {
    this.removeMatching(
      'deviceCache.clearAll',
      (key) =>
        key.startsWith(UPLOAD_RECORD_PREFIX) ||
        (key.startsWith(KEY_PREFIX) && !KEPT_BY_CLEAR_ALL.has(key)),
    );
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
