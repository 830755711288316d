// How a conversation of the list is named, ordered and counted: the rules every place that
// shows the list (sidebar, header, strips, dialogs) shares, so they never disagree.

import type { ConversationSummary } from '../backend';

export type { ConversationSummary };

export const UNNAMED_CHANNEL = 'Unnamed channel';
export const FORMER_MEMBER = 'Former member';

/** The conversation's name alone (the header title): a channel's name, a partner's name. */
export function displayName(conversation: ConversationSummary): string {
  if (conversation.kind === 'channel') return conversation.name ?? UNNAMED_CHANNEL;
  return conversation.dmPartnerName ?? FORMER_MEMBER;
}

/** As the sidebar and the call card write it: "# name" for a channel. */
export function listLabel(conversation: ConversationSummary): string {
  const name = displayName(conversation);
  return conversation.kind === 'channel' ? `# ${name}` : name;
}

/** As dialogs, notices, the empty timeline and the composer write it: "#name" for a channel. */
export function inlineName(conversation: ConversationSummary): string {
  const name = displayName(conversation);
  return conversation.kind === 'channel' ? `#${name}` : name;
}

/**
 * Newest last message first. Times are compared as the strings the backend wrote (they
 * share one form); a conversation without messages counts as "" and so comes last.
 */
export function byLastMessage(a: ConversationSummary, b: ConversationSummary): number {
  const x = a.lastMessageAt ?? '';
  const y = b.lastMessageAt ?? '';
  return x === y ? 0 : x > y ? -1 : 1;
}

export interface SplitList {
  channels: ConversationSummary[];
  directs: ConversationSummary[];
}

/**
 * The list as the sidebar shows it: channels by name in the user's locale, direct
 * conversations by their last message. The sort is stable, so ties keep the server's order.
 */
export function splitConversations(
  conversations: readonly ConversationSummary[],
  locale?: string | string[],
): SplitList {
  const collator = new Intl.Collator(locale);
  const channels = conversations.filter((c) => c.kind === 'channel');
  const directs = conversations.filter((c) => c.kind === 'dm');
  channels.sort((a, b) => collator.compare(displayName(a), displayName(b)));
  directs.sort(byLastMessage);
  return { channels, directs };
}

/** The unread badge: none for 0 or less, "99+" above 99, else the number. */
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  if (count > 99) return '99+';
  return String(count);
}

/** Unread messages outside the selected conversation (the folded strip's total). */
export function unreadTotal(
  conversations: readonly ConversationSummary[],
  selectedId: string | null,
): number {
  let total = 0;
  for (const c of conversations) {
    if (c.conversationId !== selectedId && c.unreadCount > 0) total += c.unreadCount;
  }
  return total;
}
