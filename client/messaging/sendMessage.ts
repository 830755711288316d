// One attempt to store an outbox entry on the backend, and what the outbox should do next.
// The message id was made on the device, so an attempt whose answer was lost is
// recognised when it is repeated (23505) and counted as sent, never stored twice.

import {
  SEND_MESSAGE_CODES,
  SEND_MESSAGE_TEXTS,
  sendMessage as callSendMessage,
  type Answer,
  type MessageRow,
  type SendMessageParams,
} from '../backend';
import { ErrorText } from '../core/errorText';
import { errorCode, isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { messageFromRow, type Attachment, type Message } from './message';
import { fetchOne } from './messageStore';
import type { OutboxEntry, OutboxFile } from './outboxFormat';

export type SendOutcome =
  | { kind: 'sent'; message: Message }
  | { kind: 'retry' }
  | { kind: 'reupload' }
  | { kind: 'refused'; reason: string };

export interface SendApi {
  send(params: SendMessageParams): Promise<Answer<MessageRow>>;
  fetchOne(messageId: string): Promise<Message | null>;
}

const backendApi: SendApi = { send: callSendMessage, fetchOne };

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

export async function sendMessage(
  entry: OutboxEntry,
  api: SendApi = backendApi,
): Promise<SendOutcome> {
  let answer: Answer<MessageRow>;
  try {
    answer = await api.send({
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
  } catch (error) {
    return retryAfter(error);
  }
  if (answer.error === null) {
    // The stored row comes back without its files; they are the ones just named.
    return {
      kind: 'sent',
      message: { ...messageFromRow(answer.data), attachments: entry.files.map(attachmentOf) },
    };
  }

  const failure = answer.error;
  if (isUnreachable(failure)) return { kind: 'retry' };
  switch (errorCode(failure)) {
    case SEND_MESSAGE_CODES.objectMissing:
      return { kind: 'reupload' };
    case SEND_MESSAGE_CODES.alreadyStored:
      // An earlier attempt got through and only its answer was lost.
      try {
        const stored = await api.fetchOne(entry.id);
        return stored ? { kind: 'sent', message: stored } : { kind: 'retry' };
      } catch (error) {
        return retryAfter(error);
      }
  }
  logError('messages.send', failure);
  return { kind: 'refused', reason: ErrorText(failure, SEND_MESSAGE_TEXTS) };
}

function retryAfter(failure: unknown): SendOutcome {
  if (!isUnreachable(failure)) logError('messages.send', failure);
  return { kind: 'retry' };
}
