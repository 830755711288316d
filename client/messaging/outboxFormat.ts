// The outbox as it is kept on the device: a JSON array of entries under the per-user key
// "outbox", oldest first, written whole after every change. The bytes of an entry's files
// are not in it; they wait in the local file store, keyed by file id.
//
// Stored data may come from another version or be damaged. Each entry is checked on its
// own, so one bad entry costs only itself and never the messages queued beside it.

import { DeviceCache, userKey } from '../core/deviceCache';
import { parseAttachment } from '../files/attachments';
import { asRecord, isBoolean, isString, isStringOrNull, parseAll, parseEach } from '../core/guards';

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

const STATES: ReadonlySet<unknown> = new Set<OutboxState>(['queued', 'sending', 'failed']);

// A file of an entry is an attachment with its two upload marks.
function parseFile(value: unknown): OutboxFile | null {
  const file = parseAttachment(value);
  const f = asRecord(value);
  if (!file || !f || !isBoolean(f.uploaded) || !isBoolean(f.previewUploaded)) return null;
  return { ...file, uploaded: f.uploaded, previewUploaded: f.previewUploaded };
}

function parseEntry(value: unknown, asStored: boolean): OutboxEntry | null {
  const f = asRecord(value);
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
  const files = f.files === undefined ? [] : parseAll(f.files, parseFile);
  if (!files) return null;
  return {
    id: f.id,
    conversationId: f.conversationId,
    senderId: f.senderId,
    body: f.body,
    clientSentAt: f.clientSentAt,
    // Read at start, "sending" means the program stopped while this one was being sent:
    // it goes out again.
    state: f.state === 'sending' && !asStored ? 'queued' : (f.state as OutboxState),
    error: f.error,
    files,
  };
}

/**
 * The entries of a stored value: none for a value that is missing or not a JSON array;
 * otherwise every entry that passes its check, in order. `asStored` keeps "sending" as
 * it stands (another window of this run is sending it) instead of reading it as a start.
 */
export function parseOutbox(value: unknown, options: { asStored?: boolean } = {}): OutboxEntry[] {
  return parseEach(value, (item) => parseEntry(item, options.asStored === true));
}

export function readOutbox(userId: string): OutboxEntry[] {
  return parseOutbox(DeviceCache.readJson(outboxKey(userId)));
}

export function writeOutbox(userId: string, entries: readonly OutboxEntry[]): void {
  DeviceCache.writeJson(outboxKey(userId), entries);
}
