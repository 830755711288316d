// The device copy of each conversation's newest messages, so a conversation opens with
// content before the network answers (or when there is none). The copy is all or nothing:
// one damaged message makes the whole value count as absent, since a timeline with a
// silent hole in it would be worse than a moment of "Loading messages…".

import { DeviceCache, userKey } from '../core/deviceCache';
import { asRecord, isString, isStringOrNull, parseAll } from '../core/guards';
import { PAGE } from '../backend';
import { parseAttachment } from '../files/attachments';
import type { Message } from './message';

/** How many of a conversation's newest messages stay on the device. */
export const CACHED_MESSAGES = PAGE.messages;

function cacheKey(userId: string, conversationId: string): string {
  return userKey(`messages.${conversationId}`, userId);
}

export function readCache(userId: string, conversationId: string): Message[] | null {
  return parseCachedMessages(DeviceCache.readJson(cacheKey(userId, conversationId)));
}

/** Keeps the last (newest) 50 of `messages`, which are in timeline order. */
export function writeCache(
  userId: string,
  conversationId: string,
  messages: readonly Message[],
): void {
  DeviceCache.writeJson(cacheKey(userId, conversationId), messages.slice(-CACHED_MESSAGES));
}

export function removeCache(userId: string, conversationId: string): void {
  DeviceCache.remove(cacheKey(userId, conversationId));
}

function parseMessage(value: unknown): Message | null {
  const f = asRecord(value);
  if (
    !f ||
    !isString(f.id) ||
    !isString(f.conversationId) ||
    !isString(f.senderId) ||
    !isString(f.body) ||
    !isString(f.createdAt) ||
    !isStringOrNull(f.replyTo) ||
    !isStringOrNull(f.clientSentAt) ||
    !isStringOrNull(f.editedAt) ||
    !isStringOrNull(f.deletedAt)
  ) {
    return null;
  }
  const message: Message = {
    id: f.id,
    conversationId: f.conversationId,
    senderId: f.senderId,
    body: f.body,
    replyTo: f.replyTo,
    clientSentAt: f.clientSentAt,
    createdAt: f.createdAt,
    editedAt: f.editedAt,
    deletedAt: f.deletedAt,
  };
  if (f.attachments !== undefined) {
    const files = parseAll(f.attachments, parseAttachment);
    if (!files) return null;
    message.attachments = files;
  }
  return message;
}

/** The cached list, or null when the value is missing or any part of it is not a message. */
export function parseCachedMessages(value: unknown): Message[] | null {
  return parseAll(value, parseMessage);
}
