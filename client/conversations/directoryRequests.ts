// The directory's backend requests as the Directory takes them: results with a sentence,
// failures logged under the directory's contexts (a link that is merely down is not).

import {
  conversationOverview,
  listMembers,
  markRead,
  type Answer,
  type ConversationSummary,
} from '../backend';
import { resultOf } from '../backend/request';
import { ok, type OpResult } from '../core/opResult';
import type { DirectoryCache } from './directoryCache';
import type { DirectoryDeps } from './directory';
import { memberFromRow, type ConversationMember } from './members';

function result<T, R>(context: string, answer: Answer<T>, map: (data: T) => R): OpResult<R> {
  const done = resultOf(context, answer);
  return done.ok ? ok(map(done.value)) : done;
}

export const directoryRequests = {
  async fetchOverview(): Promise<OpResult<ConversationSummary[]>> {
    return result('conversation.refresh', await conversationOverview(), (list) => list);
  },

  async fetchMembers(conversationId: string): Promise<OpResult<ConversationMember[]>> {
    return result('conversation.members', await listMembers(conversationId), (rows) =>
      rows.map(memberFromRow),
    );
  },

  sendMarkRead(userId: string) {
    return async (conversationId: string, readAt: string): Promise<OpResult> =>
      result(
        'conversation.markRead',
        await markRead(conversationId, userId, readAt),
        () => undefined,
      );
  },
};

/** What the chat screen supplies; the requests come from the backend. */
export interface ScreenFacts {
  openTimeline: DirectoryDeps['openTimeline'];
  isVisible: DirectoryDeps['isVisible'];
  fetchNames: DirectoryDeps['fetchNames'];
  cache: DirectoryCache;
}

/** The Directory's dependencies on the real backend. */
export function backendDirectoryDeps(userId: string, screen: ScreenFacts): DirectoryDeps {
  return {
    fetchOverview: directoryRequests.fetchOverview,
    fetchMembers: directoryRequests.fetchMembers,
    sendMarkRead: directoryRequests.sendMarkRead(userId),
    ...screen,
  };
}
