// The message operations on the backend: the paged reads of a conversation, the read of
// one message, and one attempt to store an outbox entry. None of them throws.
//
// Every page read asks for one row more than a page holds; the extra row only tells that
// more exist. Pages come back in timeline order (ascending) whichever way the backend was
// asked to sort.
//
// The id of a message to store was made on the device, so an attempt whose answer was
// lost is recognised when it is repeated (23505) and counted as sent, never stored twice.

import {
  latestMessages,
  messageById,
  newerMessages,
  olderMessages,
  SEND_MESSAGE_CODES,
  SEND_MESSAGE_TEXTS,
  isPassingServerTrouble,
  sendMessage as storeMessage,
  type Answer,
  type MessageRow,
  type RowPage,
} from '../backend';
import { logFailure, resultOf } from '../backend/request';
import { ErrorText } from '../core/errorText';
import { errorCode, isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import type { OpResult } from '../core/opResult';
import { messageFromRow, type Attachment, type Message } from './message';
import type { OutboxEntry, OutboxFile } from './outboxFormat';

// ---------------------------------------------------------------------------------------
// Reads

export type MessagePage =
  { ok: true; messages: Message[]; hasMore: boolean } | { ok: false; message: string };

/** The newest page of the conversation. */
export async function latest(conversationId: string): Promise<MessagePage> {
  return page('messages.latest', await latestMessages(conversationId), 'newest first');
}

/** The page just before `oldest`, the oldest message held. */
export async function older(conversationId: string, oldest: Message): Promise<MessagePage> {
  return page('messages.older', await olderMessages(conversationId, oldest), 'newest first');
}

/** The page just after `newest`, the newest message held. */
export async function newer(conversationId: string, newest: Message): Promise<MessagePage> {
  return page('messages.newer', await newerMessages(conversationId, newest), 'oldest first');
}

/** The message with that id, or null when there is none the user may read. */
export async function fetchOne(messageId: string): Promise<OpResult<Message | null>> {
  const result = resultOf('messages.fetchOne', await messageById(messageId));
  if (!result.ok) return result;
  return { ok: true, value: result.value === null ? null : messageFromRow(result.value) };
}

function page(
  context: string,
  answer: Answer<RowPage<MessageRow>>,
  order: 'newest first' | 'oldest first',
): MessagePage {
  const result = resultOf(context, answer);
  return result.ok ? pageFromRows(result.value, order) : result;
}

/** The messages of a page read, ascending. */
export function pageFromRows(
  page: RowPage<MessageRow>,
  order: 'newest first' | 'oldest first',
): MessagePage & { ok: true } {
  const messages = page.rows.map(messageFromRow);
  if (order === 'newest first') messages.reverse();
  return { ok: true, messages, hasMore: page.hasMore };
}

// ---------------------------------------------------------------------------------------
// Storing an outbox entry

/** What the outbox should do after one attempt to store an entry. */
export type SendOutcome =
  | { kind: 'sent'; message: Message }
  | { kind: 'retry' }
  | { kind: 'reupload' }
  | { kind: 'refused'; reason: string };

const RETRY: SendOutcome = { kind: 'retry' };

export function attachmentOf(file: OutboxFile): Attachment {
  return {
    id: file.id,
    name: file.name,
    type: file.type,
    size: file.size,
    path: file.path,
    previewPath: file.previewPath,
  };
}

/** One `send_message` call for the entry, and what it means for the outbox. */
export async function sendMessage(entry: OutboxEntry): Promise<SendOutcome> {
  const answer = await storeMessage({
    id: entry.id,
    conversationId: entry.conversationId,
    body: entry.body,
    clientSentAt: entry.clientSentAt,
    attachments: entry.files.map((file) => ({
      storage_path: file.path,
      preview_path: file.previewPath,
      file_name: file.name,
    })),
  });
  if (answer.error === null) {
    // The stored row comes back without its files; they are the ones just named.
    return {
      kind: 'sent',
      message: { ...messageFromRow(answer.data), attachments: entry.files.map(attachmentOf) },
    };
  }
  if (answer.thrown || isUnreachable(answer.error)) {
    logFailure('messages.send', answer);
    return RETRY;
  }
  switch (errorCode(answer.error)) {
    case SEND_MESSAGE_CODES.objectMissing:
      return { kind: 'reupload' };
    case SEND_MESSAGE_CODES.alreadyStored:
      return readBack(entry.id);
  }
  // The database restarting, a gateway without an answer: the message goes later.
  if (isPassingServerTrouble(answer.error, answer.status)) return RETRY;
  logError('messages.send', answer.error);
  return { kind: 'refused', reason: ErrorText(answer.error, SEND_MESSAGE_TEXTS) };
}

// An earlier attempt got through and only its answer was lost: the stored copy is sent.
async function readBack(id: string): Promise<SendOutcome> {
  const answer = await messageById(id);
  if (answer.error !== null) {
    logFailure('messages.send', answer);
    return RETRY;
  }
  return answer.data ? { kind: 'sent', message: messageFromRow(answer.data) } : RETRY;
}
