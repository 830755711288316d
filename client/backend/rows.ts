// The rows as the REST interface and the row-change feed deliver them, and their shape
// checks. Everything that comes from the backend is checked before it is trusted: a row of
// another shape is refused (null), never half-used. A field that may be null counts as null
// when it is missing.

import {
  asRecord,
  isFiniteNumber,
  isString,
  isStringOrNullOrMissing as nullable,
  parseAll,
  parseEach,
} from '../core/guards';
import { logError } from '../core/log';

export interface ProfileRow {
  id: string;
  display_name: string;
  avatar_path: string | null;
}

export function parseProfileRow(value: unknown): ProfileRow | null {
  const r = asRecord(value);
  if (!r || !isString(r.id) || !isString(r.display_name) || !nullable(r.avatar_path)) return null;
  return { id: r.id, display_name: r.display_name, avatar_path: r.avatar_path ?? null };
}

export interface ChannelRow {
  id: string;
  name: string | null;
}

export function parseChannelRow(value: unknown): ChannelRow | null {
  const r = asRecord(value);
  if (!r || !isString(r.id) || !nullable(r.name)) return null;
  return { id: r.id, name: r.name ?? null };
}

export type MemberRole = 'owner' | 'admin' | 'member';

export interface MemberRow {
  user_id: string;
  role: string;
  last_read_at: string | null;
  joined_at: string;
}

export function parseMemberRow(value: unknown): MemberRow | null {
  const r = asRecord(value);
  if (
    !r ||
    !isString(r.user_id) ||
    !isString(r.role) ||
    !isString(r.joined_at) ||
    !nullable(r.last_read_at)
  ) {
    return null;
  }
  return {
    user_id: r.user_id,
    role: r.role,
    last_read_at: r.last_read_at ?? null,
    joined_at: r.joined_at,
  };
}

/** A `conversation_members` row as the row-change feed carries it. */
export interface MemberChangeRow {
  conversation_id: string;
  user_id: string;
  role: string;
  last_read_at: string | null;
}

export function parseMemberChangeRow(value: unknown): MemberChangeRow | null {
  const r = asRecord(value);
  if (
    !r ||
    !isString(r.conversation_id) ||
    !isString(r.user_id) ||
    !isString(r.role) ||
    !nullable(r.last_read_at)
  ) {
    return null;
  }
  return {
    conversation_id: r.conversation_id,
    user_id: r.user_id,
    role: r.role,
    last_read_at: r.last_read_at ?? null,
  };
}

/** One embedded file of a message read. */
export interface EmbeddedAttachmentRow {
  id: string;
  storage_path: string;
  preview_path: string | null;
  file_name: string;
  mime_type: string;
  size_bytes: number;
}

export function parseEmbeddedAttachmentRow(value: unknown): EmbeddedAttachmentRow | null {
  const r = asRecord(value);
  if (
    !r ||
    !isString(r.id) ||
    !isString(r.storage_path) ||
    !isString(r.file_name) ||
    !isString(r.mime_type) ||
    !isFiniteNumber(r.size_bytes) ||
    !nullable(r.preview_path)
  ) {
    return null;
  }
  return {
    id: r.id,
    storage_path: r.storage_path,
    preview_path: r.preview_path ?? null,
    file_name: r.file_name,
    mime_type: r.mime_type,
    size_bytes: r.size_bytes,
  };
}

export interface MessageRow {
  id: string;
  conversation_id: string;
  sender_id: string;
  body: string;
  reply_to: string | null;
  client_sent_at: string | null;
  created_at: string;
  edited_at: string | null;
  deleted_at: string | null;
  /**
   * The message's files when the read embedded them (every message read does); absent in
   * rows of the row-change feed and in the answer of `send_message`.
   */
  message_attachments?: EmbeddedAttachmentRow[];
}

export function parseMessageRow(value: unknown): MessageRow | null {
  const r = asRecord(value);
  if (
    !r ||
    !isString(r.id) ||
    !isString(r.conversation_id) ||
    !isString(r.sender_id) ||
    !isString(r.body) ||
    !isString(r.created_at) ||
    !nullable(r.reply_to) ||
    !nullable(r.client_sent_at) ||
    !nullable(r.edited_at) ||
    !nullable(r.deleted_at)
  ) {
    return null;
  }
  const row: MessageRow = {
    id: r.id,
    conversation_id: r.conversation_id,
    sender_id: r.sender_id,
    body: r.body,
    reply_to: r.reply_to ?? null,
    client_sent_at: r.client_sent_at ?? null,
    created_at: r.created_at,
    edited_at: r.edited_at ?? null,
    deleted_at: r.deleted_at ?? null,
  };
  if (r.message_attachments !== undefined) {
    // A message is shown with all its files or not at all.
    const files = parseAll(r.message_attachments, parseEmbeddedAttachmentRow);
    if (files === null) return null;
    row.message_attachments = files;
  }
  return row;
}

/** A `message_attachments` row as the row-change feed carries it. */
export interface AttachmentRow extends EmbeddedAttachmentRow {
  message_id: string;
  conversation_id: string;
}

export function parseAttachmentRow(value: unknown): AttachmentRow | null {
  const base = parseEmbeddedAttachmentRow(value);
  const r = asRecord(value);
  if (!base || !r || !isString(r.message_id) || !isString(r.conversation_id)) return null;
  return { ...base, message_id: r.message_id, conversation_id: r.conversation_id };
}

/** One row of the shared-files read: the file and its message's sender. */
export interface SharedFileRow extends EmbeddedAttachmentRow {
  message_id: string;
  created_at: string;
  messages: { sender_id: string; deleted_at: string | null };
}

export function parseSharedFileRow(value: unknown): SharedFileRow | null {
  const base = parseEmbeddedAttachmentRow(value);
  const r = asRecord(value);
  if (!base || !r || !isString(r.message_id) || !isString(r.created_at)) return null;
  // An inner join embeds one object; some servers send it as a list of one.
  const embedded = asRecord(Array.isArray(r.messages) ? r.messages[0] : r.messages);
  if (!embedded || !isString(embedded.sender_id) || !nullable(embedded.deleted_at)) return null;
  return {
    ...base,
    message_id: r.message_id,
    created_at: r.created_at,
    messages: { sender_id: embedded.sender_id, deleted_at: embedded.deleted_at ?? null },
  };
}

/** The answer of the "file still there" read. */
export interface FileStillThereRow {
  deleted_at: string | null;
  message_attachments: { storage_path: string }[];
}

export function parseFileStillThereRow(value: unknown): FileStillThereRow | null {
  const r = asRecord(value);
  if (!r || !nullable(r.deleted_at)) return null;
  const files = parseAll(r.message_attachments ?? [], (item) => {
    const f = asRecord(item);
    return f && isString(f.storage_path) ? { storage_path: f.storage_path } : null;
  });
  if (files === null) return null;
  return { deleted_at: r.deleted_at ?? null, message_attachments: files };
}

export interface CallParticipantRow {
  conversation_id: string;
  user_id: string;
  left_at: string | null;
}

export function parseCallParticipantRow(value: unknown): CallParticipantRow | null {
  const r = asRecord(value);
  if (!r || !isString(r.conversation_id) || !isString(r.user_id) || !nullable(r.left_at)) {
    return null;
  }
  return { conversation_id: r.conversation_id, user_id: r.user_id, left_at: r.left_at ?? null };
}

/**
 * The rows of a read that pass their check, in order. A malformed row costs only itself
 * and a log line naming it (`what`, and its id where it has one), never the rows beside
 * it; null only when the answer is not a list at all.
 */
export function parseList<T>(
  value: unknown,
  parse: (item: unknown) => T | null,
  what = 'row',
): T[] | null {
  if (!Array.isArray(value)) return null;
  return parseEach(value, parse, (item) => {
    const id = asRecord(item)?.id;
    const which = isString(id) ? ` ${id}` : '';
    logError('backend.row', new Error(`dropped a malformed ${what}${which}`));
  });
}

/** One page of a paged read: its rows, and whether more exist beyond it. */
export interface RowPage<T> {
  rows: T[];
  hasMore: boolean;
}

/**
 * A page read's answer as a page: a read asks for one row more than a page holds, and
 * that extra row only tells that more exist. Whether more exist is told by the count that
 * came back, so a malformed row dropped from the page does not end the paging.
 */
export function parseRowPage<T>(
  value: unknown,
  pageSize: number,
  parse: (item: unknown) => T | null,
  what: string,
): RowPage<T> | null {
  if (!Array.isArray(value)) return null;
  const rows = parseList(value.slice(0, pageSize), parse, what);
  return rows && { rows, hasMore: value.length > pageSize };
}
