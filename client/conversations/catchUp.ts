// Making up for what the change feed missed while it was down. The feed's status reports
// come in bursts on a flapping link (down, live, down, live …), so the catch-up waits
// until the feed has stayed live for 3 s: one catch-up per recovery, not one per report.
// It then pages forward from the newest message the open timeline holds, at most ten
// pages of 50, and falls back to the latest page when even that did not reach the end.

import { timeout, type Disposable } from '../core/disposable';
import type { Message } from '../messaging/message';
import type { MessagePage } from '../messaging/messageService';
import type { LiveStatus } from './connectionLine';

export const CATCH_UP_DELAY_MS = 3000;
export const CATCH_UP_PAGES = 10;

/**
 * Holds the feed's status. Every report cancels a pending catch-up; `live` schedules one
 * 3000 ms later (unless told it needs none).
 */
export class FeedStatus implements Disposable {
  private current: LiveStatus = 'connecting';
  private pending: Disposable | null = null;

  constructor(
    private readonly onReport: (status: LiveStatus) => void,
    private readonly catchUp: () => void,
    private readonly delayMs = CATCH_UP_DELAY_MS,
  ) {}

  get status(): LiveStatus {
    return this.current;
  }

  /**
   * A new status. `catchUp` false: this `live` needs none (the reads it would repeat start
   * right after it).
   */
  report(status: LiveStatus, catchUp = true): void {
    this.pending?.dispose();
    this.pending = null;
    this.current = status;
    if (status === 'live' && catchUp) {
      this.pending = timeout(() => {
        this.pending = null;
        this.catchUp();
      }, this.delayMs);
    }
    this.onReport(status);
  }

  dispose(): void {
    this.pending?.dispose();
    this.pending = null;
  }
}

/** The open timeline as the catch-up sees it. */
export interface TimelineCatchUp {
  /** The conversation whose timeline is open, or null. */
  openConversationId(): string | null;
  /** The newest message the open timeline holds, or null when it holds none. */
  newestMessage(): Message | null;
  /** The page after `newest` (the newer-messages read). */
  fetchNewer(conversationId: string, newest: Message): Promise<MessagePage>;
  /** Merges a page into the open timeline (the chat screen's merge of arriving messages). */
  merge(messages: Message[]): void;
  /** Reads the latest page into the timeline. */
  loadLatest(conversationId: string): Promise<void> | void;
}

export type CatchUpEnd =
  /** No timeline open: nothing to fetch. */
  | 'none'
  /** The latest page was loaded: the timeline was empty, or ten full pages were not enough. */
  | 'latest'
  /** A page said nothing more follows. */
  | 'caught up'
  /** Another conversation was opened meanwhile. */
  | 'moved'
  /** A read failed; the next catch-up tries again. */
  | 'failed';

/** Brings the open timeline up to date. */
export async function catchUpTimeline(
  timeline: TimelineCatchUp,
  maxPages = CATCH_UP_PAGES,
): Promise<CatchUpEnd> {
  const conversationId = timeline.openConversationId();
  if (conversationId === null) return 'none';
  let newest = timeline.newestMessage();
  if (newest === null) {
    await timeline.loadLatest(conversationId);
    return 'latest';
  }
  for (let i = 0; i < maxPages; i++) {
    const page = await timeline.fetchNewer(conversationId, newest);
    if (timeline.openConversationId() !== conversationId) return 'moved';
    if (!page.ok) return 'failed';
    const last = page.messages.at(-1);
    if (last === undefined) return 'caught up';
    timeline.merge(page.messages);
    if (!page.hasMore) return 'caught up';
    newest = last;
  }
  await timeline.loadLatest(conversationId);
  return 'latest';
}
