// The local file store: binary files on the device, one IndexedDB database per user. It
// keeps the files of messages waiting in the outbox (so an upload can start again after a
// restart) and a bounded cache of downloaded files (so a file opens again offline).
//
// No operation throws: every failure is logged under "fileStore.<operation>" and turns
// into the operation's failure value. Each operation is one transaction, so a failure
// leaves the store as it was.

import { logError } from '../core/log';
import { DownloadCacheLimit, planAdmission } from './admission';
import {
  DOWNLOAD_DATA_STORE,
  DOWNLOAD_INFO_STORE,
  DATABASE_VERSION,
  MESSAGE_ID_INDEX,
  QUEUED_STORE,
  DATABASE_PREFIX,
  createSchema,
  databaseName,
  isDownloadEntry,
  isFileStoreName,
  isQueuedFile,
  type DownloadEntry,
  type QueuedFile,
} from './fileStoreFormat';
import { OPEN_FAILED, inTransaction, platformError, requestResult } from './idb';

export const OPEN_BLOCKED = 'blocked by another window';

/**
 * An operation for a user who has left the device: late work of theirs (a download that
 * finished after they signed out) must not bring their database back. Not a fault, so it
 * goes unlogged.
 */
class UserLeftError extends Error {
  override readonly name = 'UserLeftError';
}

/** What of a departed user's store stays usable: nothing, or their queued files. */
type Departed = 'all' | 'downloads';

export interface ClearUserOptions {
  /** Keep the queued files (their session was lost; the outbox waits for them). */
  keepQueued?: boolean;
}

export interface FileStoreOptions {
  /** The web view's IndexedDB; asked on every open, since merely touching it may throw. */
  indexedDB?: () => IDBFactory;
  /** Milliseconds since the Unix epoch, for `lastUsed`. */
  now?: () => number;
  /** Bytes the download cache may hold per user. */
  downloadLimit?: number;
}

const BOTH_DOWNLOAD_STORES = [DOWNLOAD_INFO_STORE, DOWNLOAD_DATA_STORE];

export class FileStore {
  // The pending or open connection of each user; concurrent first calls share one open.
  private readonly connections = new Map<string, Promise<IDBDatabase>>();
  private readonly factory: () => IDBFactory;
  private readonly now: () => number;
  private readonly downloadLimit: number;
  private readonly departed = new Map<string, Departed>();

  constructor(options: FileStoreOptions = {}) {
    this.factory = options.indexedDB ?? (() => globalThis.indexedDB);
    this.now = options.now ?? Date.now;
    this.downloadLimit = options.downloadLimit ?? DownloadCacheLimit;
  }

  /** Writes all of a message's files in one transaction; false when none was written. */
  async putQueued(userId: string, files: readonly QueuedFile[]): Promise<boolean> {
    try {
      const db = await this.connection(userId, 'queued');
      await inTransaction(db, QUEUED_STORE, 'readwrite', (tx) => {
        const store = tx.objectStore(QUEUED_STORE);
        for (const file of files) store.put(file);
      });
      return true;
    } catch (error) {
      failed('fileStore.putQueued', error);
      return false;
    }
  }

  /**
   * The message's files that are still whole; damaged records are left out silently.
   * Null when the store could not be read: that says nothing about whether they are there.
   */
  async getQueued(userId: string, messageId: string): Promise<QueuedFile[] | null> {
    try {
      const db = await this.connection(userId, 'queued');
      const records = await inTransaction(db, QUEUED_STORE, 'readonly', (tx) =>
        requestResult(tx.objectStore(QUEUED_STORE).index(MESSAGE_ID_INDEX).getAll(messageId)),
      );
      return (records as unknown[]).filter(isQueuedFile);
    } catch (error) {
      failed('fileStore.getQueued', error);
      return null;
    }
  }

  async deleteQueued(userId: string, messageId: string): Promise<void> {
    try {
      const db = await this.connection(userId, 'queued');
      await inTransaction(db, QUEUED_STORE, 'readwrite', async (tx) => {
        const store = tx.objectStore(QUEUED_STORE);
        const keys = await requestResult(store.index(MESSAGE_ID_INDEX).getAllKeys(messageId));
        for (const key of keys) store.delete(key);
      });
    } catch (error) {
      failed('fileStore.deleteQueued', error);
    }
  }

  /** The cached blob, or null. A hit counts as a use for the eviction order. */
  async readDownload(userId: string, key: string): Promise<Blob | null> {
    try {
      const db = await this.connection(userId, 'downloads');
      return await inTransaction(db, BOTH_DOWNLOAD_STORES, 'readwrite', async (tx) => {
        const data = await requestResult(tx.objectStore(DOWNLOAD_DATA_STORE).get(key));
        if (!(data instanceof Blob)) return null;
        const entry: DownloadEntry = { path: key, size: data.size, lastUsed: this.now() };
        tx.objectStore(DOWNLOAD_INFO_STORE).put(entry);
        return data;
      });
    } catch (error) {
      failed('fileStore.readDownload', error);
      return null;
    }
  }

  /**
   * Caches a downloaded blob if it may ever fit, evicting the least recently used files to
   * make room. The decision and its writes share one transaction with the read of the
   * entries, so concurrent stores cannot both spend the same room.
   */
  async storeDownload(userId: string, key: string, blob: Blob): Promise<void> {
    try {
      const db = await this.connection(userId, 'downloads');
      await inTransaction(db, BOTH_DOWNLOAD_STORES, 'readwrite', async (tx) => {
        const info = tx.objectStore(DOWNLOAD_INFO_STORE);
        const data = tx.objectStore(DOWNLOAD_DATA_STORE);
        const records = (await requestResult(info.getAll())) as unknown[];
        // Malformed records stay where they are and take no part; an earlier copy of
        // this key is about to be overwritten, so its size does not count.
        const others = records.filter(isDownloadEntry).filter((entry) => entry.path !== key);
        const plan = planAdmission(others, blob.size, this.downloadLimit);
        if (!plan.store) return;
        for (const path of plan.evict) {
          info.delete(path);
          data.delete(path);
        }
        const entry: DownloadEntry = { path: key, size: blob.size, lastUsed: this.now() };
        info.put(entry);
        data.put(blob, key);
      });
    } catch (error) {
      failed('fileStore.storeDownload', error);
    }
  }

  /** Drops cached copies, for files deleted on the server or found gone. */
  async forgetDownloads(userId: string, keys: readonly string[]): Promise<void> {
    try {
      const db = await this.connection(userId, 'downloads');
      await inTransaction(db, BOTH_DOWNLOAD_STORES, 'readwrite', (tx) => {
        const info = tx.objectStore(DOWNLOAD_INFO_STORE);
        const data = tx.objectStore(DOWNLOAD_DATA_STORE);
        for (const key of keys) {
          info.delete(key);
          data.delete(key);
        }
      });
    } catch (error) {
      failed('fileStore.forgetDownloads', error);
    }
  }

  /**
   * Drops the cached copies of every file of a conversation (its objects' paths begin with
   * its id), for a conversation the user no longer belongs to.
   */
  async forgetConversation(userId: string, conversationId: string): Promise<void> {
    try {
      const prefix = `${conversationId}/`;
      // Every path under the prefix sorts between it and the prefix followed by the
      // highest code unit.
      const range = IDBKeyRange.bound(prefix, `${prefix}\uffff`);
      const db = await this.connection(userId, 'downloads');
      await inTransaction(db, BOTH_DOWNLOAD_STORES, 'readwrite', (tx) => {
        tx.objectStore(DOWNLOAD_INFO_STORE).delete(range);
        tx.objectStore(DOWNLOAD_DATA_STORE).delete(range);
      });
    } catch (error) {
      failed('fileStore.forgetConversation', error);
    }
  }

  /**
   * The user has left the device: closes and deletes their database, so everything of
   * theirs is gone; or, with `keepQueued`, empties only their download cache. Either way
   * nothing of theirs is written again until they come back (`welcome`).
   */
  async clearUser(userId: string, options: ClearUserOptions = {}): Promise<void> {
    if (options.keepQueued) {
      if (userId !== '') this.departed.set(userId, 'downloads');
      await this.emptyDownloads(userId, 'fileStore.clearUser');
      return;
    }
    if (userId !== '') this.departed.set(userId, 'all');
    try {
      const pending = this.connections.get(userId);
      this.connections.delete(userId);
      if (pending) {
        // A failed open means there is nothing to close.
        const db = await pending.catch(() => null);
        db?.close();
      }
      await this.deleteDatabase(userDatabaseName(userId));
    } catch (error) {
      logError('fileStore.clearUser', error);
    }
  }

  /** The user is signed in: their store may be used (and made) again. */
  welcome(userId: string): void {
    this.departed.delete(userId);
  }

  /**
   * Deletes every file-store database on the device, one after another, and nothing
   * else, except the queued files of users whose unsent messages are kept (`keepQueuedOf`):
   * only their downloads go. Open connections, here and in other windows, close
   * themselves when asked.
   */
  async clearAll(keepQueuedOf: ReadonlySet<string> = new Set()): Promise<void> {
    try {
      const factory = this.factory();
      const databases = await factory.databases();
      for (const { name } of databases) {
        if (name === undefined || !isFileStoreName(name)) continue;
        const userId = name.slice(DATABASE_PREFIX.length);
        if (keepQueuedOf.has(userId)) await this.emptyDownloads(userId, 'fileStore.clearAll');
        else await this.deleteDatabase(name);
      }
    } catch (error) {
      logError('fileStore.clearAll', error);
    }
  }

  private async emptyDownloads(userId: string, context: string): Promise<void> {
    try {
      const db = await this.cachedConnection(userId);
      await inTransaction(db, BOTH_DOWNLOAD_STORES, 'readwrite', (tx) => {
        tx.objectStore(DOWNLOAD_INFO_STORE).clear();
        tx.objectStore(DOWNLOAD_DATA_STORE).clear();
      });
    } catch (error) {
      logError(context, error);
    }
  }

  private connection(userId: string, part: 'queued' | 'downloads'): Promise<IDBDatabase> {
    const departed = this.departed.get(userId);
    if (departed === 'all' || (departed === 'downloads' && part === 'downloads')) {
      return Promise.reject(new UserLeftError(`user ${userId} has left the device`));
    }
    return this.cachedConnection(userId);
  }

  private cachedConnection(userId: string): Promise<IDBDatabase> {
    const existing = this.connections.get(userId);
    if (existing) return existing;
    const pending: Promise<IDBDatabase> = this.open(userId, () => {
      // Only this connection's entry: a newer open may already have replaced it.
      if (this.connections.get(userId) === pending) this.connections.delete(userId);
    });
    this.connections.set(userId, pending);
    // A failed open is not remembered: the next operation tries again.
    pending.catch(() => {
      if (this.connections.get(userId) === pending) this.connections.delete(userId);
    });
    return pending;
  }

  /** `forget` drops the map's entry once the connection is closed. */
  private open(userId: string, forget: () => void): Promise<IDBDatabase> {
    return new Promise<IDBDatabase>((resolve, reject) => {
      const request = this.factory().open(userDatabaseName(userId), DATABASE_VERSION);
      request.onupgradeneeded = () => createSchema(request.result);
      request.onblocked = () => logError('fileStore.open', new Error(OPEN_BLOCKED));
      request.onerror = () => reject(platformError(request.error, OPEN_FAILED));
      request.onsuccess = () => {
        const db = request.result;
        // Another window (or clearAll) deletes or upgrades the database: let go at once
        // so it can proceed, and open afresh on the next operation.
        db.onversionchange = () => {
          db.close();
          forget();
        };
        // The browser closed it (storage cleared, disk trouble): reopen next time.
        db.onclose = forget;
        resolve(db);
      };
    });
  }

  private async deleteDatabase(name: string): Promise<void> {
    // While other connections let go the deletion waits; ours close on versionchange.
    await requestResult(this.factory().deleteDatabase(name));
  }
}

// A user who left is no fault to log: the operation just gives its failure value.
function failed(context: string, error: unknown): void {
  if (!(error instanceof UserLeftError)) logError(context, error);
}

// "tessivo-files." alone is not a user's database: clearAll would never remove it, and
// clearUser must not delete it.
function userDatabaseName(userId: string): string {
  if (userId === '') throw new Error('No user id for the file store');
  return databaseName(userId);
}

/** The program's one file store, on the web view's IndexedDB. */
export const fileStore = new FileStore();
