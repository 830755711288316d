// Which conversations hold a realtime channel (presence and typing): the selected one and
// the 25 most recently active direct conversations, whose partners' presence the sidebar
// shows. Channels are watched only while selected, so a user in many busy channels does
// not pay for their presence traffic.

import type { ConversationSummary } from '../backend';
import { byLastMessage } from './summary';

export const WATCHED_DIRECT_LIMIT = 25;

/** The watched conversation ids, the selected one first; at most 26. */
export function watchedConversations(
  conversations: readonly ConversationSummary[],
  selectedId: string | null,
): string[] {
  const directs = conversations
    .filter((c) => c.kind === 'dm')
    .sort(byLastMessage)
    .slice(0, WATCHED_DIRECT_LIMIT)
    .map((c) => c.conversationId);
  if (selectedId === null) return directs;
  return [selectedId, ...directs.filter((id) => id !== selectedId)];
}
