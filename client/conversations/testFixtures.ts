// Sample records for the unit tests of this folder (never imported by the program).

import type { ConversationSummary } from '../backend';
import type { Message } from '../messaging/message';

export function conversation(
  id: string,
  change: Partial<ConversationSummary> = {},
): ConversationSummary {
  return {
    conversationId: id,
    kind: 'channel',
    name: id,
    topic: null,
    role: 'member',
    lastReadAt: null,
    lastMessageAt: null,
    unreadCount: 0,
    memberCount: 2,
    dmPartnerId: null,
    dmPartnerName: null,
    createdAt: null,
    ...change,
  };
}

/** A direct conversation with `u-<id>`, named `partner` (null: gone). */
export function dm(
  id: string,
  lastMessageAt: string | null,
  partner: string | null = id,
): ConversationSummary {
  return conversation(id, {
    kind: 'dm',
    name: null,
    lastMessageAt,
    dmPartnerId: `u-${id}`,
    dmPartnerName: partner,
  });
}

export function message(id: string, change: Partial<Message> = {}): Message {
  return {
    id,
    conversationId: 'c1',
    senderId: 'someone',
    body: id,
    replyTo: null,
    clientSentAt: null,
    createdAt: '2026-03-01T10:00:00+00:00',
    editedAt: null,
    deletedAt: null,
    ...change,
  };
}

/** A time on 1 March 2026, `minute` minutes after 10:00, as the backend writes times. */
export function at(minute: number): string {
  const d = new Date(Date.UTC(2026, 2, 1, 10, minute));
  return d.toISOString().replace('.000Z', '+00:00');
}
