// Paged reads of a conversation's messages. Every read asks for one row more than a page
// holds; the extra row only tells that more exist. Pages come back in timeline order
// (ascending) whichever way the backend was asked to sort.

import {
  latestMessages,
  messageById,
  newerMessages,
  olderMessages,
  PAGE,
  type Answer,
  type MessageRow,
} from '../backend';
import { ErrorText } from '../core/errorText';
import { isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { messageFromRow, type Message } from './message';

export type MessagePage =
  { ok: true; messages: Message[]; hasMore: boolean } | { ok: false; message: string };

/** The newest page of the conversation. */
export function latest(conversationId: string): Promise<MessagePage> {
  return page('messages.latest', () => latestMessages(conversationId), 'newest first');
}

/** The page just before `oldest`, the oldest message held. */
export function older(conversationId: string, oldest: Message): Promise<MessagePage> {
  return page('messages.older', () => olderMessages(conversationId, oldest), 'newest first');
}

/** The page just after `newest`, the newest message held. */
export function newer(conversationId: string, newest: Message): Promise<MessagePage> {
  return page('messages.newer', () => newerMessages(conversationId, newest), 'oldest first');
}

/**
 * The message with that id, or null when there is none the user may read. A failed read
 * is thrown: the caller decides what it means.
 */
export async function fetchOne(messageId: string): Promise<Message | null> {
  const answer = await messageById(messageId);
  if (answer.error !== null) throw answer.error;
  return answer.data === null ? null : messageFromRow(answer.data);
}

async function page(
  context: string,
  read: () => Promise<Answer<MessageRow[]>>,
  order: 'newest first' | 'oldest first',
): Promise<MessagePage> {
  let answer: Answer<MessageRow[]>;
  try {
    answer = await read();
  } catch (error) {
    answer = { data: null, error: error ?? new Error('page read failed') };
  }
  if (answer.error !== null) {
    if (!isUnreachable(answer.error)) logError(context, answer.error);
    return { ok: false, message: ErrorText(answer.error) };
  }
  return pageFromRows(answer.data, order);
}

/** The page a read's rows make: at most a page of messages, ascending. */
export function pageFromRows(
  rows: readonly MessageRow[],
  order: 'newest first' | 'oldest first',
): MessagePage & { ok: true } {
  const messages = rows.slice(0, PAGE.messages).map(messageFromRow);
  if (order === 'newest first') messages.reverse();
  return { ok: true, messages, hasMore: rows.length > PAGE.messages };
}
