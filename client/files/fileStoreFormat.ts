// The on-device format of the local file store: one IndexedDB database per user. Databases
// written by this version must open in every later one, so the names, key paths, the index
// and the record fields below never change; a later version may only add to them in an
// upgrade step of its own.

import { asObject as fields, isFiniteNumber, isString } from '../core/guards';

/** Every file-store database is named with this prefix followed by the user id. */
export const DATABASE_PREFIX = 'tessivo-files.';
export const DATABASE_VERSION = 1;

export const QUEUED_STORE = 'queued';
export const MESSAGE_ID_INDEX = 'messageId';
export const DOWNLOAD_INFO_STORE = 'downloadInfo';
export const DOWNLOAD_DATA_STORE = 'downloadData';

/** A file of a message waiting in the outbox, kept until the message is sent or discarded. */
export interface QueuedFile {
  /** The file's id; also its id in the outbox entry and in its storage path. */
  id: string;
  /** The outbox entry (and message to be) that carries the file. */
  messageId: string;
  name: string;
  type: string;
  /** Bytes in `file`. */
  size: number;
  file: Blob;
  /** The small preview made for pictures, or null. */
  preview: Blob | null;
}

/** What the download cache knows about one cached blob, without reading the blob. */
export interface DownloadEntry {
  /** The download key: a storage path, or "avatars/" + an avatar's storage path. */
  path: string;
  /** Bytes of the stored blob. */
  size: number;
  /** Last store or read, in milliseconds since the Unix epoch. */
  lastUsed: number;
}

export function databaseName(userId: string): string {
  return DATABASE_PREFIX + userId;
}

/** A name counts as ours only with a user id after the prefix. */
export function isFileStoreName(name: string): boolean {
  return name.startsWith(DATABASE_PREFIX) && name.length > DATABASE_PREFIX.length;
}

/** Creates what a new database holds. Only ever run for a database that did not exist. */
export function createSchema(db: IDBDatabase): void {
  if (!db.objectStoreNames.contains(QUEUED_STORE)) {
    const queued = db.createObjectStore(QUEUED_STORE, { keyPath: 'id' });
    queued.createIndex(MESSAGE_ID_INDEX, 'messageId', { unique: false });
  }
  if (!db.objectStoreNames.contains(DOWNLOAD_INFO_STORE)) {
    db.createObjectStore(DOWNLOAD_INFO_STORE, { keyPath: 'path' });
  }
  if (!db.objectStoreNames.contains(DOWNLOAD_DATA_STORE)) {
    // Out-of-line keys: the value is the bare Blob.
    db.createObjectStore(DOWNLOAD_DATA_STORE);
  }
}

/**
 * Whether a record read back from the device is a whole `QueuedFile`. Stored data may have
 * been written by another version or damaged; a record that fails is skipped.
 */
export function isQueuedFile(value: unknown): value is QueuedFile {
  const f = fields(value);
  return (
    f !== null &&
    isString(f.id) &&
    isString(f.messageId) &&
    isString(f.name) &&
    isString(f.type) &&
    typeof f.size === 'number' &&
    f.file instanceof Blob &&
    // Only null means "no preview"; a missing field is a damaged record.
    (f.preview === null || f.preview instanceof Blob)
  );
}

/**
 * Whether a "downloadInfo" record can take part in the cache's arithmetic. A size or time
 * that is not a finite number (or a negative size) would make every sum and every order
 * meaningless, so such a record is treated as malformed: neither counted nor evicted.
 */
export function isDownloadEntry(value: unknown): value is DownloadEntry {
  const f = fields(value);
  return (
    f !== null &&
    isString(f.path) &&
    isFiniteNumber(f.size) &&
    f.size >= 0 &&
    isFiniteNumber(f.lastUsed)
  );
}
