// The conversation list as the client holds it: one `ConversationSummary` per row of the
// `conversation_overview` function.

import { asRecord, isCount, isString, isStringOrNullOrMissing as nullable } from '../core/guards';

export type ConversationKind = 'channel' | 'dm';

export interface ConversationSummary {
  conversationId: string;
  kind: ConversationKind;
  name: string | null;
  topic: string | null;
  /** The signed-in user's role in the conversation. */
  role: string;
  lastReadAt: string | null;
  /** Time of the newest message, null when there is none. */
  lastMessageAt: string | null;
  unreadCount: number;
  memberCount: number;
  /** For a direct conversation, the other member. */
  dmPartnerId: string | null;
  /** Null once that person is gone. */
  dmPartnerName: string | null;
  createdAt: string | null;
}

/**
 * One `conversation_overview` row as a summary, or null for a row the client does not
 * show: a kind other than `channel` and `dm` (a newer server may know more kinds), or a
 * row of another shape.
 */
export function toConversationSummary(row: unknown): ConversationSummary | null {
  const r = asRecord(row);
  if (!r || (r.kind !== 'channel' && r.kind !== 'dm')) return null;
  if (
    !isString(r.conversation_id) ||
    !isString(r.role) ||
    !nullable(r.name) ||
    !nullable(r.topic) ||
    !nullable(r.last_read_at) ||
    !nullable(r.last_message_at) ||
    !nullable(r.dm_partner_id) ||
    !nullable(r.dm_partner_name) ||
    !nullable(r.created_at) ||
    !isCount(r.unread_count) ||
    !isCount(r.member_count)
  ) {
    return null;
  }
  return {
    conversationId: r.conversation_id,
    kind: r.kind,
    name: r.name ?? null,
    topic: r.topic ?? null,
    role: r.role,
    lastReadAt: r.last_read_at ?? null,
    lastMessageAt: r.last_message_at ?? null,
    unreadCount: r.unread_count,
    memberCount: r.member_count,
    dmPartnerId: r.dm_partner_id ?? null,
    dmPartnerName: r.dm_partner_name ?? null,
    createdAt: r.created_at ?? null,
  };
}
