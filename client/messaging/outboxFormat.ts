// The outbox as it is kept on the device: a JSON array of entries under the per-user key
// "outbox", oldest first, written whole after every change. The bytes of an entry's files
// are not in it; they wait in the local file store, keyed by file id.
//
// Stored data may come from another version or be damaged. Each entry is checked on its
// own, so one bad entry costs only itself and never the messages queued beside it.

import { DeviceCache, userKey } from '../core/deviceCache';

export type OutboxState = 'queued' | 'sending' | 'failed';

export interface OutboxFile {
  /** Made when the file was picked; also the key of its bytes in the local file store. */
  id: string;
  name: string;
  type: string;
  /** Bytes. */
  size: number;
  /** Object path of the file in bucket "attachments". */
  path: string;
  /** Object path of its preview picture, or null when it has none. */
  previewPath: string | null;
  /** The file's object is completely uploaded. */
  uploaded: boolean;
  /** The preview's object is completely uploaded. */
  previewUploaded: boolean;
}

export interface OutboxEntry {
  /** Made when the message was queued; becomes the message id. */
  id: string;
  conversationId: string;
  senderId: string;
  body: string;
  /** When the message was queued, ISO 8601 UTC. */
  clientSentAt: string;
  state: OutboxState;
  /** Why a failed entry was not sent; null otherwise. */
  error: string | null;
  /** In the order picked; empty for a text message. */
  files: OutboxFile[];
}

export function outboxKey(userId: string): string {
  return userKey('outbox', userId);
}

type Fields = Record<string, unknown>;

function fields(value: unknown): Fields | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Fields)
    : null;
}

const isString = (value: unknown): value is string => typeof value === 'string';
const isStringOrNull = (value: unknown): value is string | null =>
  value === null || typeof value === 'string';
const STATES: ReadonlySet<unknown> = new Set<OutboxState>(['queued', 'sending', 'failed']);

function parseFile(value: unknown): OutboxFile | null {
  const f = fields(value);
  if (
    !f ||
    !isString(f.id) ||
    !isString(f.name) ||
    !isString(f.type) ||
    typeof f.size !== 'number' ||
    !isString(f.path) ||
    !isStringOrNull(f.previewPath) ||
    typeof f.uploaded !== 'boolean' ||
    typeof f.previewUploaded !== 'boolean'
  ) {
    return null;
  }
  return {
    id: f.id,
    name: f.name,
    type: f.type,
    size: f.size,
    path: f.path,
    previewPath: f.previewPath,
    uploaded: f.uploaded,
    previewUploaded: f.previewUploaded,
  };
}

function parseEntry(value: unknown): OutboxEntry | null {
  const f = fields(value);
  if (
    !f ||
    !isString(f.id) ||
    !isString(f.conversationId) ||
    !isString(f.senderId) ||
    !isString(f.body) ||
    !isString(f.clientSentAt) ||
    !STATES.has(f.state) ||
    !isStringOrNull(f.error)
  ) {
    return null;
  }
  const files: OutboxFile[] = [];
  if (f.files !== undefined) {
    if (!Array.isArray(f.files)) return null;
    for (const item of f.files) {
      const file = parseFile(item);
      if (!file) return null;
      files.push(file);
    }
  }
  return {
    id: f.id,
    conversationId: f.conversationId,
    senderId: f.senderId,
    body: f.body,
    clientSentAt: f.clientSentAt,
    // The program stopped while this one was being sent: it goes out again.
    state: f.state === 'sending' ? 'queued' : (f.state as OutboxState),
    error: f.error,
    files,
  };
}

/**
 * The entries of a stored value: none for a value that is missing or not a JSON array;
 * otherwise every entry that passes its check, in order.
 */
export function parseOutbox(value: unknown): OutboxEntry[] {
  if (!Array.isArray(value)) return [];
  const entries: OutboxEntry[] = [];
  for (const item of value) {
    const entry = parseEntry(item);
    if (entry) entries.push(entry);
  }
  return entries;
}

export function readOutbox(userId: string): OutboxEntry[] {
  return parseOutbox(DeviceCache.readJson(outboxKey(userId)));
}

export function writeOutbox(userId: string, entries: readonly OutboxEntry[]): void {
  DeviceCache.writeJson(outboxKey(userId), entries);
}
