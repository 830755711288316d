// The conversation directory of the signed-in user: the list with its unread counts, the
// selection, the members of the open conversation and the private channel colours, with
// every operation the chat screen runs on them. One Directory per chat screen; the screen
// renders from `directory.state` whenever `onChange` fires.
//
//   const directory = new Directory(userId, backendDirectoryDeps(...), {
//     onChange: () => screen.render(),
//     onRefreshed: () => { screen.openSelection(); live.updateWatched(); },
//   });
//   void directory.refresh();            // at start, on "Try again", when back online …
//   directory.select(id);                // the sidebar's row
//   directory.noteMerged(messages);      // after messages were merged into the timeline
//
// The list shows from the device copy before any request, so the screen works offline and
// at start. A refresh never overlaps another: asking while one runs makes exactly one more
// run afterwards, unless its read went out in the same turn (two events at once share it). Results that come back after dispose, or for a conversation that is no
// longer open, are dropped. No operation throws.

import type { ConversationSummary } from '../backend';
import type { OpResult } from '../core/opResult';
import { DirectoryCache } from './directoryCache';
import { withMark, type MarkColour, type MarkColours } from './marks';
import type { ConversationMember } from './members';

export type ListStatus = 'loading' | 'ready' | 'failed';

export interface LoadedMembers {
  conversationId: string;
  list: readonly ConversationMember[];
}

export interface DirectoryState {
  /** In the order the server gave them; splitConversations() orders them for the sidebar. */
  readonly conversations: readonly ConversationSummary[];
  readonly listStatus: ListStatus;
  /** The sentence of the failure box while `listStatus` is `failed`. */
  readonly listError: string | null;
  readonly selectedId: string | null;
  /** The member list of the open conversation once loaded. */
  readonly members: LoadedMembers | null;
  readonly markColours: MarkColours;
}

/** What the directory needs to know about the timeline the chat screen has open. */
export interface OpenTimeline {
  conversationId: string;
  /** `createdAt` of the newest message it holds (own and deleted ones count), null when empty. */
  newestAt: string | null;
}

/** A new or changed message, as far as the list cares. */
export interface MessageFacts {
  conversationId: string;
  senderId: string;
  createdAt: string;
  deletedAt: string | null;
}

/** A changed member row, as the change feed delivers it. */
export interface MemberChange {
  conversationId: string;
  userId: string;
  role: string;
  lastReadAt: string | null;
}

export interface DirectoryDeps {
  /** The list from `conversation_overview`, or the worded failure. */
  fetchOverview(): Promise<OpResult<ConversationSummary[]>>;
  /** The members of a conversation; a failure is logged by the callee. */
  fetchMembers(conversationId: string): Promise<OpResult<ConversationMember[]>>;
  /** Moves the user's read mark forward to `readAt`; a failure is logged by the callee. */
  sendMarkRead(conversationId: string, readAt: string): Promise<OpResult>;
  /** The timeline the chat screen has open, or null. */
  openTimeline(): OpenTimeline | null;
  /** Whether the window is visible: nothing is marked read while it is hidden. */
  isVisible(): boolean;
  /** Fetches display names of these users where none is known yet. */
  fetchNames(userIds: readonly string[]): void;
  /** The directory's device copies (DirectoryCache). */
  cache: DirectoryCache;
}

export interface DirectoryCallbacks {
  /** The state changed: render. */
  onChange(): void;
  /**
   * A refresh ended, either way: open the selected conversation's timeline if it is not
   * open yet, and update the watched conversations. Mark-read runs right after.
   */
  onRefreshed(): void;
}

export const REFRESH_FAILED = "Couldn't refresh conversations. ";

export class Directory {
  private current: DirectoryState;
  private refreshWanted = false;
  private refreshLoop: Promise<void> | null = null;
  /** A list read went out in this turn of the event loop: what asks now is answered by it. */
  private readSentThisTurn = false;
  /** Counts member loads, so an answer overtaken by a later load is dropped. */
  private membersLoad = 0;
  private disposed = false;

  constructor(
    private readonly userId: string,
    private readonly deps: DirectoryDeps,
    private readonly callbacks: DirectoryCallbacks,
  ) {
    const cached = deps.cache.readOverview();
    const stored = deps.cache.readSelected();
    this.current = {
      conversations: cached ?? [],
      listStatus: cached ? 'ready' : 'loading',
      listError: null,
      // The directory never picks a conversation by itself: only the user's last pick.
      selectedId:
        cached && stored && cached.some((c) => c.conversationId === stored) ? stored : null,
      members: null,
      markColours: deps.cache.readMarkColours(),
    };
  }

  get state(): DirectoryState {
    return this.current;
  }

  summary(conversationId: string): ConversationSummary | undefined {
    return this.current.conversations.find((c) => c.conversationId === conversationId);
  }

  isListed(conversationId: string): boolean {
    return this.summary(conversationId) !== undefined;
  }

  /** The selected conversation's summary, if it is listed. */
  get selected(): ConversationSummary | undefined {
    const id = this.current.selectedId;
    return id === null ? undefined : this.summary(id);
  }

  // ---------------------------------------------------------------------------------------
  // The list

  /**
   * Loads the list again. Resolves when a refresh that started after this call has ended
   * (a caller that just created a channel can then select it).
   */
  refresh(): Promise<void> {
    // Whatever made this caller ask happened before the read that just went out.
    if (this.refreshLoop && this.readSentThisTurn) return this.refreshLoop;
    this.refreshWanted = true;
    this.refreshLoop ??= this.runRefreshes().finally(() => (this.refreshLoop = null));
    return this.refreshLoop;
  }

  private async runRefreshes(): Promise<void> {
    while (this.refreshWanted && !this.disposed) {
      this.refreshWanted = false;
      await this.refreshOnce();
    }
  }

  private async refreshOnce(): Promise<void> {
    const before = this.current;
    // A list already on screen stays there while it reloads.
    const listStatus = before.conversations.length === 0 ? 'loading' : before.listStatus;
    if (listStatus !== before.listStatus || before.listError !== null) {
      this.set({ listStatus, listError: null });
    }
    const asked = this.deps.fetchOverview();
    this.readSentThisTurn = true;
    queueMicrotask(() => (this.readSentThisTurn = false));
    const result = await asked;
    if (this.disposed) return;
    if (result.ok) this.takeList(result.value);
    else this.set({ listStatus: 'failed', listError: REFRESH_FAILED + result.message }, false);
    this.callbacks.onChange();
    this.callbacks.onRefreshed();
    this.markRead();
  }

  private takeList(list: ConversationSummary[]): void {
    const listed = new Set(list.map((c) => c.conversationId));
    for (const c of this.current.conversations) {
      if (!listed.has(c.conversationId)) this.deps.cache.removeMessages(c.conversationId);
    }
    this.deps.cache.writeOverview(list);
    const current = this.current.selectedId;
    const stored = this.deps.cache.readSelected();
    let selectedId: string | null = null;
    if (current !== null && listed.has(current)) selectedId = current;
    else if (stored !== null && listed.has(stored)) selectedId = stored;
    this.set({ conversations: list, listStatus: 'ready', listError: null, selectedId }, false);
  }

  /** The user picked a conversation: remember it; the screen opens its timeline. */
  select(conversationId: string): void {
    this.deps.cache.writeSelected(conversationId);
    this.set({ selectedId: conversationId });
  }

  /**
   * Takes a conversation out of the list (deleted, left, removed) and everything the device
   * keeps of it here: its messages, its colour mark, and the stored selection when it was
   * the one; a selected one is deselected and its members dropped. Gives its summary, or
   * undefined when it was not listed.
   */
  remove(conversationId: string): ConversationSummary | undefined {
    const gone = this.summary(conversationId);
    if (!gone) return undefined;
    const { cache } = this.deps;
    const conversations = this.current.conversations.filter((c) => c !== gone);
    cache.writeOverview(conversations);
    cache.removeMessages(conversationId);
    if (cache.readSelected() === conversationId) cache.clearSelected();
    let markColours = this.current.markColours;
    if (markColours.has(conversationId)) {
      const kept = new Map(markColours);
      kept.delete(conversationId);
      markColours = kept;
      cache.writeMarkColours(markColours);
    }
    const selected = this.current.selectedId === conversationId;
    this.set({
      conversations,
      selectedId: selected ? null : this.current.selectedId,
      members:
        this.current.members?.conversationId === conversationId ? null : this.current.members,
      markColours,
    });
    return gone;
  }

  // ---------------------------------------------------------------------------------------
  // Local updates between refreshes

  /**
   * A message row from the change feed for a listed conversation that is not open: a new
   * message of someone else raises the unread count. Updates and own messages change
   * nothing. (Messages of the open conversation go through the timeline and noteMerged.)
   */
  applyMessage(message: MessageFacts, kind: 'insert' | 'update'): void {
    if (kind !== 'insert' || message.senderId === this.userId || message.deletedAt !== null) return;
    if (this.deps.openTimeline()?.conversationId === message.conversationId) return;
    const target = this.summary(message.conversationId);
    if (!target) return;
    const conversations = this.replace(target, {
      unreadCount: target.unreadCount + 1,
      lastMessageAt: later(target.lastMessageAt, message.createdAt),
    });
    this.deps.cache.writeOverview(conversations);
    this.set({ conversations });
  }

  /**
   * Messages were merged into the open timeline: each conversation's last-message time
   * moves forward to the newest of them; then mark-read runs. Kept in memory until the
   * list is next written.
   */
  noteMerged(messages: readonly MessageFacts[]): void {
    const newest = new Map<string, string>();
    for (const m of messages) {
      const seen = newest.get(m.conversationId);
      if (seen === undefined || m.createdAt > seen) newest.set(m.conversationId, m.createdAt);
    }
    let conversations = this.current.conversations;
    for (const [conversationId, at] of newest) {
      const target = conversations.find((c) => c.conversationId === conversationId);
      if (!target || (target.lastMessageAt !== null && target.lastMessageAt >= at)) continue;
      conversations = conversations.map((c) => (c === target ? { ...c, lastMessageAt: at } : c));
    }
    if (conversations !== this.current.conversations) this.set({ conversations });
    this.markRead();
  }

  /**
   * A member row changed: the user's own read mark moving forward means the conversation
   * was read on another device; a member of the loaded list gets its new read mark and role.
   */
  applyMemberUpdate(change: MemberChange): void {
    let { conversations, members } = this.current;
    if (change.userId === this.userId && change.lastReadAt !== null) {
      const target = this.summary(change.conversationId);
      if (target && (target.lastReadAt === null || change.lastReadAt > target.lastReadAt)) {
        conversations = this.replace(target, { lastReadAt: change.lastReadAt, unreadCount: 0 });
      }
    }
    if (members?.conversationId === change.conversationId) {
      const i = members.list.findIndex((m) => m.userId === change.userId);
      if (i >= 0) {
        const list = [...members.list];
        list[i] = { ...list[i]!, role: change.role, lastReadAt: change.lastReadAt };
        members = { conversationId: members.conversationId, list };
      }
    }
    if (conversations !== this.current.conversations || members !== this.current.members) {
      this.set({ conversations, members });
    }
  }

  // ---------------------------------------------------------------------------------------
  // Mark-read

  /**
   * Marks the open conversation read up to its newest message, when it is the selected
   * one, holds messages and the window is visible, and it is not read that far already.
   * The mark is sent once and never retried; the local state stays read either way.
   */
  markRead(): void {
    if (this.disposed) return;
    const selectedId = this.current.selectedId;
    const timeline = this.deps.openTimeline();
    if (selectedId === null || timeline?.conversationId !== selectedId) return;
    const newestAt = timeline.newestAt;
    if (newestAt === null || !this.deps.isVisible()) return;
    const target = this.summary(selectedId);
    if (!target) return;
    const readThatFar = target.lastReadAt !== null && target.lastReadAt >= newestAt;
    if (readThatFar && target.unreadCount === 0) return;
    // Read marks only move forward, here as on the server.
    const conversations = this.replace(target, {
      lastReadAt: readThatFar ? target.lastReadAt : newestAt,
      unreadCount: 0,
    });
    this.deps.cache.writeOverview(conversations);
    this.set({ conversations });
    void this.deps.sendMarkRead(selectedId, newestAt);
  }

  // ---------------------------------------------------------------------------------------
  // Members

  /**
   * Loads the members of `conversationId`. The answer is used only while that
   * conversation's timeline is still the open one; a failure changes nothing.
   */
  async loadMembers(conversationId: string): Promise<void> {
    const load = ++this.membersLoad;
    const result = await this.deps.fetchMembers(conversationId);
    if (this.disposed || load !== this.membersLoad) return;
    if (this.deps.openTimeline()?.conversationId !== conversationId || !result.ok) return;
    this.set({ members: { conversationId, list: result.value } });
    const others = result.value.map((m) => m.userId).filter((id) => id !== this.userId);
    if (others.length > 0) this.deps.fetchNames(others);
  }

  /** A conversation's view was opened: its member list starts empty. */
  clearMembers(): void {
    // A load still on its way belongs to the view before.
    this.membersLoad++;
    if (this.current.members !== null) this.set({ members: null });
  }

  // ---------------------------------------------------------------------------------------
  // Colour marks

  /** The user picked a colour (null: none) for the selected conversation. */
  setMark(colour: MarkColour | null): void {
    const selectedId = this.current.selectedId;
    if (selectedId === null) return;
    const listed = this.current.conversations.map((c) => c.conversationId);
    const markColours = withMark(this.current.markColours, listed, selectedId, colour);
    this.deps.cache.writeMarkColours(markColours);
    this.set({ markColours });
  }

  dispose(): void {
    this.disposed = true;
  }

  private replace(
    target: ConversationSummary,
    change: Partial<ConversationSummary>,
  ): ConversationSummary[] {
    return this.current.conversations.map((c) => (c === target ? { ...c, ...change } : c));
  }

  private set(change: Partial<DirectoryState>, notify = true): void {
    this.current = { ...this.current, ...change };
    if (notify && !this.disposed) this.callbacks.onChange();
  }
}

function later(held: string | null, at: string): string {
  return held !== null && held > at ? held : at;
}
