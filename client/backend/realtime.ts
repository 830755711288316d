// Realtime topics, events and payloads. Every payload comes from other clients or the
// server and is checked before use.

import type { RealtimeChannel } from '@supabase/supabase-js';
import { asRecord, isString, isStringOrNullOrMissing } from '../core/guards';
import { backendClient } from './client';
import { TABLE } from './names';

/** A private channel per conversation: presence (keyed by user id), typing and a few broadcasts. */
export function conversationTopic(conversationId: string): string {
  return `conversation:${conversationId}`;
}

/** The user's row-change feed; the random part keeps two windows of one user apart. */
export function changesTopic(userId: string, random: string = crypto.randomUUID()): string {
  return `changes:${userId}:${random}`;
}

/** The broadcasts of a conversation channel. */
export const BROADCAST = {
  typing: 'typing',
  memberRemoved: 'member-removed',
  channelDeleted: 'channel-deleted',
  fileDeleted: 'file-deleted',
} as const;

export type ChangeEvent = 'INSERT' | 'UPDATE';

/** The row changes of the feed: schema `public`, no row filters. */
export const CHANGE_SUBSCRIPTIONS: readonly { table: string; events: readonly ChangeEvent[] }[] = [
  { table: TABLE.messages, events: ['INSERT', 'UPDATE'] },
  { table: TABLE.members, events: ['INSERT', 'UPDATE'] },
  { table: TABLE.attachments, events: ['INSERT'] },
  { table: TABLE.callParticipants, events: ['INSERT', 'UPDATE'] },
];

export const CHANGE_SCHEMA = 'public';

export type PresenceStatus = 'online' | 'away';

/** What each client tracks on a conversation channel. */
export interface PresencePayload {
  status: PresenceStatus;
}

export interface TypingPayload {
  userId: string;
}

export interface MemberRemovedPayload {
  memberId: string;
}

export interface FileDeletedPayload {
  conversationId: string;
  messageId: string;
  path: string;
  previewPath: string | null;
}

export function parsePresenceStatus(value: unknown): PresenceStatus | null {
  const status = asRecord(value)?.status;
  return status === 'online' || status === 'away' ? status : null;
}

export function parseTypingPayload(value: unknown): TypingPayload | null {
  const userId = asRecord(value)?.userId;
  return typeof userId === 'string' ? { userId } : null;
}

export function parseMemberRemovedPayload(value: unknown): MemberRemovedPayload | null {
  const memberId = asRecord(value)?.memberId;
  return typeof memberId === 'string' ? { memberId } : null;
}

export function parseFileDeletedPayload(value: unknown): FileDeletedPayload | null {
  const f = asRecord(value);
  if (
    !f ||
    !isString(f.conversationId) ||
    !isString(f.messageId) ||
    !isString(f.path) ||
    !isStringOrNullOrMissing(f.previewPath)
  ) {
    return null;
  }
  return {
    conversationId: f.conversationId,
    messageId: f.messageId,
    path: f.path,
    previewPath: f.previewPath ?? null,
  };
}

// ---------------------------------------------------------------------------------------
// Channels

/**
 * Hands the signed-in user's current access token to the realtime connection, so private
 * channels and row changes are authorised as the user. Call it before every join.
 */
export function authorizeRealtime(): Promise<void> {
  return backendClient().realtime.setAuth();
}

/**
 * The private channel of a conversation, with the user's id as presence key. Not yet
 * subscribed: the caller adds its presence and broadcast handlers, then subscribes.
 */
export function conversationChannel(conversationId: string, userId: string): RealtimeChannel {
  return backendClient().channel(conversationTopic(conversationId), {
    config: { private: true, presence: { key: userId } },
  });
}

/** One row change as the feed delivers it; `row` is unchecked (see rows.ts). */
export interface RowChange {
  table: string;
  event: ChangeEvent;
  row: unknown;
}

/**
 * The user's row-change feed with every table and event of CHANGE_SUBSCRIPTIONS bound to
 * `onChange`. Not yet subscribed.
 */
export function changeFeedChannel(
  userId: string,
  onChange: (change: RowChange) => void,
): RealtimeChannel {
  const channel = backendClient().channel(changesTopic(userId));
  for (const { table, events } of CHANGE_SUBSCRIPTIONS) {
    for (const event of events) {
      channel.on('postgres_changes', { event, schema: CHANGE_SCHEMA, table }, (payload) =>
        onChange({ table, event, row: payload.new }),
      );
    }
  }
  return channel;
}

/** Leaves a channel and forgets it on the connection. */
export function removeChannel(channel: RealtimeChannel): Promise<unknown> {
  return backendClient().removeChannel(channel);
}
