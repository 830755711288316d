// The client's record of a message, made from the backend's rows, and the one order every
// list of messages is kept in. Pages, live rows and messages the outbox sent all meet in
// `mergeMessages`, so the rules for which copy wins live here and nowhere else.

import type { MessageRow } from '../backend';
import { attachmentFromRow, type Attachment } from '../files/attachments';

export type { Attachment };

export interface Message {
  id: string;
  conversationId: string;
  senderId: string;
  /** Text in the message text format; may be empty when the message carries files. */
  body: string;
  /** Carried through; this client never sets it. */
  replyTo: string | null;
  /** When the sender's device queued the message (ISO 8601), if known. */
  clientSentAt: string | null;
  /** The backend's creation time, as the backend wrote it: the ordering key. */
  createdAt: string;
  editedAt: string | null;
  /** A deleted message keeps its row and shows as deleted. */
  deletedAt: string | null;
  /**
   * The message's files. Absent when they are not known yet (a row from the live feed
   * carries none); an empty list when the message has no files.
   */
  attachments?: Attachment[];
}

export function messageFromRow(row: MessageRow): Message {
  const message: Message = {
    id: row.id,
    conversationId: row.conversation_id,
    senderId: row.sender_id,
    body: row.body,
    replyTo: row.reply_to,
    clientSentAt: row.client_sent_at,
    createdAt: row.created_at,
    editedAt: row.edited_at,
    deletedAt: row.deleted_at,
  };
  if (row.message_attachments !== undefined) {
    message.attachments = row.message_attachments.map(attachmentFromRow);
  }
  return message;
}

/**
 * The timeline order: `createdAt` as text, then `id` as text, both ascending. The page
 * reads use the same pair as their keyset, so pages meet without gaps or overlaps.
 */
export function compareMessages(a: Message, b: Message): number {
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  if (a.id !== b.id) return a.id < b.id ? -1 : 1;
  return 0;
}

/**
 * `held` and `incoming` together, one record per id, in timeline order. An incoming copy
 * replaces the held one, except that a copy that does not know its files (absent
 * `attachments`) keeps the files the held copy knew. When an older page is merged, pass
 * the page as `held` and the current list as `incoming`, so current copies win.
 */
export function mergeMessages(held: readonly Message[], incoming: readonly Message[]): Message[] {
  const byId = new Map<string, Message>();
  for (const message of held) byId.set(message.id, message);
  for (const message of incoming) {
    const before = byId.get(message.id);
    if (before && message.attachments === undefined && before.attachments !== undefined) {
      byId.set(message.id, { ...message, attachments: before.attachments });
    } else {
      byId.set(message.id, message);
    }
  }
  return [...byId.values()].sort(compareMessages);
}

/**
 * The message with a file that arrived by itself (a row of the live feed), unless a file
 * with the same path is on it already; then the message itself.
 */
export function withAttachment(message: Message, attachment: Attachment): Message {
  const files = message.attachments ?? [];
  if (files.some((file) => file.path === attachment.path)) return message;
  return { ...message, attachments: [...files, attachment] };
}
