// Who is in which call, from the rows of call_participants: the conversations with a call
// going and their participants, first joiner first.

import type { CallParticipantRow } from '../backend/rows';

/** Conversation id → user ids in its call; a conversation without anyone is absent. */
export type ActiveCalls = ReadonlyMap<string, readonly string[]>;

export const NO_CALLS: ActiveCalls = new Map();

/**
 * The map after one row: a user in a call (left_at null) goes to the end of its list, a user
 * who left comes out, an empty list removes its conversation. A row that changes nothing
 * gives back the same map, so callers can tell by identity that there is nothing to show.
 */
export function applyCallRow(calls: ActiveCalls, row: CallParticipantRow): ActiveCalls {
  const list = calls.get(row.conversation_id) ?? [];
  let next: string[];
  if (row.left_at === null) {
    if (list[list.length - 1] === row.user_id) return calls;
    next = [...list.filter((u) => u !== row.user_id), row.user_id];
  } else {
    if (!list.includes(row.user_id)) return calls;
    next = list.filter((u) => u !== row.user_id);
  }
  const out = new Map(calls);
  if (next.length === 0) out.delete(row.conversation_id);
  else out.set(row.conversation_id, next);
  return out;
}

/** The map of a list of rows, folded in order from nothing. */
export function foldCallRows(rows: readonly CallParticipantRow[]): ActiveCalls {
  let calls: ActiveCalls = new Map();
  for (const row of rows) calls = applyCallRow(calls, row);
  return calls;
}

/**
 * Who started the call of `conversationId` if this change started it: nobody was in it
 * before, someone is now, and the user is not among them. Null otherwise.
 */
export function startedBy(
  before: ActiveCalls,
  after: ActiveCalls,
  conversationId: string,
  userId: string,
): string | null {
  if ((before.get(conversationId)?.length ?? 0) > 0) return null;
  const now = after.get(conversationId) ?? [];
  if (now.length === 0 || now.includes(userId)) return null;
  return now[0]!;
}
