// The conversation list as the client holds it: one `ConversationSummary` per row of the
// `conversation_overview` function.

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

type Fields = Record<string, unknown>;

function nullable(value: unknown): string | null | undefined {
  if (value === undefined || value === null) return null;
  return typeof value === 'string' ? value : undefined;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : undefined;
}

/**
 * One `conversation_overview` row as a summary, or null for a row the client does not
 * show: a kind other than `channel` and `dm` (a newer server may know more kinds), or a
 * row of another shape.
 */
export function toConversationSummary(row: unknown): ConversationSummary | null {
  if (typeof row !== 'object' || row === null || Array.isArray(row)) return null;
  const r = row as Fields;
  if (r.kind !== 'channel' && r.kind !== 'dm') return null;
  if (typeof r.conversation_id !== 'string' || typeof r.role !== 'string') return null;
  const name = nullable(r.name);
  const topic = nullable(r.topic);
  const lastReadAt = nullable(r.last_read_at);
  const lastMessageAt = nullable(r.last_message_at);
  const dmPartnerId = nullable(r.dm_partner_id);
  const dmPartnerName = nullable(r.dm_partner_name);
  const createdAt = nullable(r.created_at);
  const unreadCount = count(r.unread_count);
  const memberCount = count(r.member_count);
  if (
    name === undefined ||
    topic === undefined ||
    lastReadAt === undefined ||
    lastMessageAt === undefined ||
    dmPartnerId === undefined ||
    dmPartnerName === undefined ||
    createdAt === undefined ||
    unreadCount === undefined ||
    memberCount === undefined
  ) {
    return null;
  }
  return {
    conversationId: r.conversation_id,
    kind: r.kind,
    name,
    topic,
    role: r.role,
    lastReadAt,
    lastMessageAt,
    unreadCount,
    memberCount,
    dmPartnerId,
    dmPartnerName,
    createdAt,
  };
}
