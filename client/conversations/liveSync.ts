// The live side of the chat screen: the change feed, the channels of the watched
// conversations, presence and typing, the feed's status with the catch-up after it comes
// back, the window's online and visibility events, and the dispatch of every realtime
// event to the directory, the timeline, the shared files, calls and membership checks.
//
// The chat screen creates one LiveSync at mount, after its Directory, and disposes it at
// unmount. It hands in what it owns through LiveDeps (each port says which flow of the
// screen it stands for) and reads back presence, typing and the connection line when it
// renders:
//
//   const live = new LiveSync({ userId, directory, timeline, sharedFiles, calls, outbox,
//                               membership, onOnline, onChange: render });
//   live.start();                          // feed, typing timer, window listeners, first reads
//   live.updateWatched();                  // after start, every refresh, selection, removal
//   if (!live.readsWait) read(open);       // opening a conversation: the first reads may do it
//   live.sendTyping(conversationId);       // the composer's text changed and is not blank
//   live.messagesMerged(messages);         // in the screen's merge flow: senders stop typing
//   live.takeHeldFiles(messageId);         // files that arrived before their message
//   live.presence(c); live.typingLine(c, names); live.connection(confirmed); live.status
//
// The first reads (the list, the ongoing calls, the open conversation's latest page,
// members and shared files) wait until the feed is first live: read after it, they miss
// nothing the feed will not bring, so no catch-up has to read them again. They go without
// it when the window is offline, the feed reports down, or it is not live within
// FIRST_READS_WAIT_MS; the feed's first `live` then catches up as after any outage.
//
// Everything runs on the interface's one thread. Nothing is raised after dispose.

import type { FileDeletedPayload, PresenceStatus } from '../backend';
import { DisposableStore, interval, listen, timeout, type Disposable } from '../core/disposable';
import type { Attachment } from '../files/attachments';
import type { Message } from '../messaging/message';
import { newer } from '../messaging/messageService';
import type { MessagePage } from '../messaging/messageService';
import {
  ChangeFeed,
  type AttachmentArrival,
  type CallParticipantChange,
  type ChangeFeedHandlers,
  type FeedHandle,
  type RowKind,
} from './changeFeed';
import { connectionLine, type ConnectionLine, type LiveStatus } from './connectionLine';
import {
  ConversationChannel,
  type ChannelHandle,
  type ConversationChannelHandlers,
} from './conversationChannel';
import { catchUpTimeline, FeedStatus, type CatchUpEnd } from './catchUp';
import type { Directory, MemberChange } from './directory';
import { windowPresence, type PresenceMap } from './presence';
import { TYPING_PRUNE_MS, TypingMap, typingLine } from './typing';
import { watchedConversations } from './watched';

/** After a file arrives for a message not shown yet, the shared files reload this much later. */
export const SHARED_FILES_RELOAD_MS = 2000;

/** The longest the first reads wait for the feed to be live before they go without it. */
export const FIRST_READS_WAIT_MS = 6000;

/** The open timeline, as the chat screen holds it. */
export interface LiveTimeline {
  /** The conversation whose timeline is open, or null. */
  openConversationId(): string | null;
  /** Its newest message, or null when it holds none. */
  newestMessage(): Message | null;
  hasMessage(messageId: string): boolean;
  /** Whether a file with this object path is attached to a message of the open timeline. */
  hasFile(path: string): boolean;
  /**
   * The screen's merge of arriving messages: senders stop typing (messagesMerged), files
   * held for them are attached (takeHeldFiles), the view and its cache take them, the
   * directory notes them (noteMerged, which runs mark-read), render, previews, names.
   */
  merge(messages: Message[]): void;
  /** Attaches a file to a message of the timeline (unless attached already), writes the cache, requests previews. */
  attach(messageId: string, attachment: Attachment): void;
  /** Reads the latest page of the conversation into the timeline; true once it was shown. */
  loadLatest(conversationId: string): Promise<boolean | void> | boolean | void;
  /** The page after `newest`; the messages store's newer-page read by default. */
  fetchNewer?(conversationId: string, newest: Message): Promise<MessagePage>;
}

/** The shared-files list of the details column. */
export interface LiveSharedFiles {
  /** Whether the list shows this conversation's files. */
  shows(conversationId: string): boolean;
  hasPath(path: string): boolean;
  /** Puts a new file at the top of the list. */
  addFirst(messageId: string, attachment: Attachment): void;
  reload(conversationId: string): void;
}

export interface LiveDeps {
  userId: string;
  directory: Directory;
  timeline: LiveTimeline;
  sharedFiles: LiveSharedFiles;
  calls: {
    /** Reloads the ongoing calls. */
    reload(): void;
    participant(change: CallParticipantChange): void;
  };
  outbox: { flush(): void };
  membership: {
    /** Someone signalled that the user was removed from this conversation: check and remove it. */
    removedSelf(conversationId: string): void;
    /** The channel was deleted (by its owner, maybe here): check and remove it. */
    channelDeleted(conversationId: string): void;
  };
  /** A file shown here was deleted: ask the server and remove it locally if it is gone. */
  fileDeleted(payload: FileDeletedPayload): void;
  /**
   * The window came back online: the screen reloads the profile. The list is refreshed
   * here when the feed stayed live; a feed that was not catches up when it is back.
   */
  onOnline(): void;
  /** Something shown changed: render. */
  onChange(): void;
  /** Where the platform's events are heard; the page's own by default. */
  window?: Window;
  document?: Document;
  now?: () => number;
  /** How channels and the feed are made; on the real realtime connection by default. */
  realtime?: Partial<RealtimeFactory>;
}

export interface RealtimeFactory {
  channel(
    conversationId: string,
    userId: string,
    status: PresenceStatus,
    handlers: ConversationChannelHandlers,
  ): ChannelHandle;
  feed(userId: string, handlers: ChangeFeedHandlers): FeedHandle;
}

const realRealtime: RealtimeFactory = {
  channel: (conversationId, userId, status, handlers) =>
    new ConversationChannel(conversationId, userId, status, handlers),
  feed: (userId, handlers) => new ChangeFeed(userId, handlers),
};

/** Files that arrived before their message, held by message id (no path twice). */
export class HeldFiles {
  private readonly byMessage = new Map<string, Attachment[]>();

  hold(messageId: string, attachment: Attachment): void {
    const files = this.byMessage.get(messageId) ?? [];
    if (files.some((f) => f.path === attachment.path)) return;
    this.byMessage.set(messageId, [...files, attachment]);
  }

  take(messageId: string): Attachment[] {
    const files = this.byMessage.get(messageId) ?? [];
    this.byMessage.delete(messageId);
    return files;
  }

  clear(): void {
    this.byMessage.clear();
  }
}

export class LiveSync {
  private readonly disposables = new DisposableStore();
  private readonly channels = new Map<string, ChannelHandle>();
  private readonly presenceMaps = new Map<string, PresenceMap>();
  private readonly typing = new TypingMap();
  private readonly held = new HeldFiles();
  private readonly feedStatus: FeedStatus;
  private readonly realtime: RealtimeFactory;
  private readonly win: Window;
  private readonly doc: Document;
  private readonly now: () => number;
  private feed: FeedHandle | null = null;
  private sharedReload: Disposable | null = null;
  /** Until the first reads have gone: the timer that sends them without the feed. */
  private firstReadsWait: Disposable | null = null;
  private firstReadsDone = false;
  /**
   * Where the next catch-up starts: the open timeline's newest message when the feed
   * stopped being live (or its newest before own messages the server has not brought
   * back yet, see `unechoed`), or, when it was not live with this conversation open, its
   * newest message when the feed came back. Messages merged after that moment cannot move it:
   * the user's own, stored by the outbox while the feed was down, and live ones that come
   * before the catch-up runs are newer than it, and may be newer than messages the feed
   * missed, which paging on from them would skip for good. Null: the timeline was empty.
   */
  private catchUpFrom: { conversationId: string; message: Message | null } | null = null;
  /**
   * The user's own messages the outbox stored and the open timeline took while the feed
   * was live, until the server brings them too (the feed, or a catch-up page), and the
   * timeline's newest message before the first of them. The feed brings rows in the order
   * they were stored, so a row stored before an own message may still be on its way while
   * that message shows: should the feed go down first, the catch-up starts from before it.
   */
  private unechoed: { conversationId: string; before: Message | null; ids: Set<string> } | null =
    null;
  /** The timeline is taking messages from the server (the feed, a catch-up page). */
  private mergingFromServer = false;
  private ownStatus: PresenceStatus;
  private isOnline: boolean;
  private started = false;
  private disposed = false;

  constructor(private readonly deps: LiveDeps) {
    this.realtime = { ...realRealtime, ...deps.realtime };
    this.win = deps.window ?? window;
    this.doc = deps.document ?? document;
    this.now = deps.now ?? Date.now;
    this.ownStatus = windowPresence(this.doc.visibilityState);
    this.isOnline = this.win.navigator.onLine;
    this.feedStatus = new FeedStatus(
      () => {
        this.cancelSharedReload();
        this.deps.onChange();
      },
      () => void this.catchUp(),
    );
  }

  // ---------------------------------------------------------------------------------------
  // What the screen shows

  /** The change feed's state (`connecting` until the feed reports). */
  get status(): LiveStatus {
    return this.feedStatus.status;
  }

  /**
   * Whether the screen's own reads of a conversation it opens wait for the first reads,
   * which will read whatever conversation is open when they go.
   */
  get readsWait(): boolean {
    return this.started && !this.disposed && !this.firstReadsDone;
  }

  /** The window's online flag, following its online and offline events. */
  get online(): boolean {
    return this.isOnline;
  }

  /** The presence this window publishes. */
  get presenceStatus(): PresenceStatus {
    return this.ownStatus;
  }

  /** Who is present in a watched conversation; undefined until its channel told. */
  presence(conversationId: string): PresenceMap | undefined {
    return this.presenceMaps.get(conversationId);
  }

  /** Everyone typing in a conversation, in the order they started. */
  typists(conversationId: string): string[] {
    return this.typing.typists(conversationId);
  }

  typingLine(conversationId: string, name: (userId: string) => string | undefined): string {
    return typingLine(this.typists(conversationId), name);
  }

  /** The header's connection line; `confirmed` is the session flag of the auth status. */
  connection(confirmed: boolean): ConnectionLine {
    return connectionLine(this.isOnline, confirmed, this.status);
  }

  /** The ids of the conversations whose channel is held, the selected one first. */
  get watched(): string[] {
    return [...this.channels.keys()];
  }

  // ---------------------------------------------------------------------------------------
  // Life cycle

  /** Opens the feed, starts the typing timer, listens to the window; the first reads follow. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    this.disposables.add(this.feedStatus);
    this.disposables.add(
      interval(() => {
        if (this.typing.prune(this.now())) this.deps.onChange();
      }, TYPING_PRUNE_MS),
    );
    this.disposables.add(listen(this.win, 'online', () => this.setOnline(true)));
    this.disposables.add(listen(this.win, 'offline', () => this.setOnline(false)));
    this.disposables.add(listen(this.doc, 'visibilitychange', () => this.visibilityChanged()));
    this.feed = this.realtime.feed(this.deps.userId, this.feedHandlers());
    // Offline, nothing is gained by waiting: the reads fail at once and say so.
    if (!this.isOnline) this.runFirstReads(false);
    else if (!this.firstReadsDone) {
      this.firstReadsWait = timeout(() => this.runFirstReads(false), FIRST_READS_WAIT_MS);
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelSharedReload();
    this.firstReadsWait?.dispose();
    this.firstReadsWait = null;
    this.disposables.dispose();
    for (const channel of this.channels.values()) channel.dispose();
    this.channels.clear();
    this.feed?.dispose();
    this.feed = null;
    this.presenceMaps.clear();
    this.typing.clear();
    this.held.clear();
  }

  // ---------------------------------------------------------------------------------------
  // The watched conversations

  /**
   * Holds a channel for exactly the selected conversation and the 25 most recent direct
   * conversations; channels of the others are left and their presence and typing dropped.
   */
  updateWatched(): void {
    if (this.disposed) return;
    const { conversations, selectedId } = this.deps.directory.state;
    const ids = watchedConversations(conversations, selectedId);
    const keep = new Set(ids);
    let dropped = false;
    for (const [conversationId, channel] of this.channels) {
      if (keep.has(conversationId)) continue;
      channel.dispose();
      this.channels.delete(conversationId);
      dropped = this.presenceMaps.delete(conversationId) || dropped;
      dropped = this.typing.forget(conversationId) || dropped;
    }
    // Rebuilt in the set's order, so `watched` reads the selected one first.
    const held = new Map(this.channels);
    this.channels.clear();
    for (const conversationId of ids) {
      this.channels.set(
        conversationId,
        held.get(conversationId) ??
          this.realtime.channel(
            conversationId,
            this.deps.userId,
            this.ownStatus,
            this.channelHandlers(conversationId),
          ),
      );
    }
    if (dropped) this.deps.onChange();
  }

  // ---------------------------------------------------------------------------------------
  // What the screen sends

  /** The user typed in the composer of this conversation (text not blank). */
  sendTyping(conversationId: string): void {
    this.channels.get(conversationId)?.sendTyping();
  }

  /** Messages reached the timeline: their senders stopped typing there. */
  messagesMerged(messages: readonly Message[]): void {
    // Merged while the feed is not live (the user's own, sent meanwhile), they may be newer
    // than rows the feed has not delivered: the catch-up starts from before them.
    if (this.feedStatus.status !== 'live') this.noteCatchUpStart();
    else if (!this.mergingFromServer) this.noteUnechoed(messages);
    let changed = false;
    for (const m of messages) changed = this.typing.stop(m.conversationId, m.senderId) || changed;
    if (changed && !this.disposed) this.deps.onChange();
  }

  /** The files that arrived before message `messageId` did; they are handed out once. */
  takeHeldFiles(messageId: string): Attachment[] {
    return this.held.take(messageId);
  }

  // ---------------------------------------------------------------------------------------
  // The window

  private setOnline(online: boolean): void {
    if (this.disposed || online === this.isOnline) return;
    this.isOnline = online;
    if (online) {
      if (this.feedStatus.status === 'live') void this.deps.directory.refresh();
      this.deps.onOnline();
    }
    this.deps.onChange();
  }

  private visibilityChanged(): void {
    if (this.disposed) return;
    this.ownStatus = windowPresence(this.doc.visibilityState);
    for (const channel of this.channels.values()) channel.setStatus(this.ownStatus);
    this.deps.directory.markRead();
  }

  // ---------------------------------------------------------------------------------------
  // The catch-up

  /**
   * Remembers where a catch-up has to start, the first time the feed leaves or reaches live
   * or a message is merged while it is not live.
   */
  private noteFeedStatus(next: LiveStatus): void {
    const was = this.feedStatus.status;
    if ((was === 'live') !== (next === 'live')) this.noteCatchUpStart();
  }

  private noteCatchUpStart(): void {
    const open = this.deps.timeline.openConversationId();
    if (open === null || this.catchUpFrom?.conversationId === open) return;
    const pending = this.unechoed?.conversationId === open ? this.unechoed : null;
    this.catchUpFrom = {
      conversationId: open,
      message: pending ? pending.before : this.deps.timeline.newestMessage(),
    };
  }

  /** Own messages about to join the open timeline while the feed is live (the outbox's). */
  private noteUnechoed(messages: readonly Message[]): void {
    const { timeline, userId } = this.deps;
    const open = timeline.openConversationId();
    if (open === null) return;
    const own = messages.filter(
      (m) => m.conversationId === open && m.senderId === userId && !timeline.hasMessage(m.id),
    );
    if (own.length === 0) return;
    if (this.unechoed?.conversationId !== open) {
      this.unechoed = { conversationId: open, before: timeline.newestMessage(), ids: new Set() };
    }
    for (const m of own) this.unechoed.ids.add(m.id);
  }

  /** Merges messages the server brought in its order: own ones among them are echoed. */
  private mergeFromServer(messages: Message[]): void {
    const pending = this.unechoed;
    if (pending) {
      for (const m of messages) pending.ids.delete(m.id);
      if (pending.ids.size === 0) this.unechoed = null;
    }
    this.mergingFromServer = true;
    try {
      this.deps.timeline.merge(messages);
    } finally {
      this.mergingFromServer = false;
    }
  }

  /**
   * The first reads, once: `afterLive` when the feed has just reached live, so nothing
   * before them has to be caught up; otherwise its first `live` catches up as usual.
   */
  private runFirstReads(afterLive: boolean): void {
    if (this.firstReadsDone || this.disposed) return;
    this.firstReadsDone = true;
    this.firstReadsWait?.dispose();
    this.firstReadsWait = null;
    void this.catchUp(afterLive ? 'after live' : 'before live');
  }

  /** The catch-up, or the first reads (the latest page instead of paging on). */
  private async catchUp(first?: 'after live' | 'before live'): Promise<CatchUpEnd> {
    const { directory, timeline, sharedFiles } = this.deps;
    this.deps.calls.reload();
    this.deps.outbox.flush();
    void directory.refresh();
    const open = timeline.openConversationId();
    if (open === null) return 'none';
    void directory.loadMembers(open);
    sharedFiles.reload(open);
    if (first) {
      const from = this.catchUpFrom;
      const shown = await timeline.loadLatest(open);
      // Read after the feed went live, and it has not left live since: the page holds
      // everything the feed will not bring. The next catch-up starts wherever the
      // timeline stands when the feed next leaves live.
      if (
        shown === true &&
        first === 'after live' &&
        this.feedStatus.status === 'live' &&
        this.catchUpFrom === from &&
        timeline.openConversationId() === open
      ) {
        this.catchUpFrom = null;
      }
      return 'latest';
    }
    const from = this.catchUpFrom?.conversationId === open ? this.catchUpFrom : null;
    const end = await catchUpTimeline({
      openConversationId: () => (this.disposed ? null : timeline.openConversationId()),
      newestMessage: () => (from ? from.message : timeline.newestMessage()),
      fetchNewer: timeline.fetchNewer?.bind(timeline) ?? newer,
      merge: (messages) => this.mergeFromServer(messages),
      loadLatest: async (conversationId) => {
        await timeline.loadLatest(conversationId);
      },
    });
    // Caught up: the next start is wherever the timeline stands when the feed goes again.
    if ((end === 'caught up' || end === 'latest') && this.catchUpFrom === from) {
      this.catchUpFrom = null;
    }
    return end;
  }

  private cancelSharedReload(): void {
    this.sharedReload?.dispose();
    this.sharedReload = null;
  }

  // ---------------------------------------------------------------------------------------
  // Dispatch

  private feedHandlers(): ChangeFeedHandlers {
    const guard =
      <A extends unknown[]>(fn: (...args: A) => void) =>
      (...args: A) => {
        if (!this.disposed) fn(...args);
      };
    return {
      status: guard((status: LiveStatus) => {
        this.noteFeedStatus(status);
        // The first reads follow the first report past connecting; after a `live` they
        // are that live's catch-up.
        const first = !this.firstReadsDone && status !== 'connecting';
        this.feedStatus.report(status, !first);
        if (first) this.runFirstReads(status === 'live');
      }),
      message: guard((message: Message, kind: RowKind) => this.onMessage(message, kind)),
      member: guard((change: MemberChange, kind: RowKind) => this.onMember(change, kind)),
      attachment: guard((arrival: AttachmentArrival) => this.onAttachment(arrival)),
      callParticipant: guard((change: CallParticipantChange) =>
        this.deps.calls.participant(change),
      ),
    };
  }

  private onMessage(message: Message, kind: RowKind): void {
    const { directory, timeline } = this.deps;
    const conversationId = message.conversationId;
    // A conversation the list does not hold yet (a channel joined elsewhere): the list
    // is stale, and counting into it would be wrong.
    if (!directory.isListed(conversationId)) void directory.refresh();
    else if (timeline.openConversationId() === conversationId) this.mergeFromServer([message]);
    else directory.applyMessage(message, kind);
  }

  private onMember(change: MemberChange, kind: RowKind): void {
    const { directory, timeline } = this.deps;
    if (kind === 'update') {
      directory.applyMemberUpdate(change);
      return;
    }
    void directory.refresh();
    if (timeline.openConversationId() === change.conversationId) {
      void directory.loadMembers(change.conversationId);
    }
  }

  private onAttachment({ messageId, conversationId, attachment }: AttachmentArrival): void {
    const { timeline, sharedFiles } = this.deps;
    if (timeline.openConversationId() !== conversationId) return;
    const shown = timeline.hasMessage(messageId);
    if (sharedFiles.shows(conversationId)) {
      if (shown) {
        if (!sharedFiles.hasPath(attachment.path)) sharedFiles.addFirst(messageId, attachment);
      } else {
        // The file's row may come before its message's: let both arrive, then read the
        // list once instead of guessing the sender and time of a message not seen yet.
        this.cancelSharedReload();
        this.sharedReload = timeout(() => {
          this.sharedReload = null;
          if (!this.disposed) sharedFiles.reload(conversationId);
        }, SHARED_FILES_RELOAD_MS);
      }
    }
    if (shown) timeline.attach(messageId, attachment);
    else this.held.hold(messageId, attachment);
  }

  private channelHandlers(conversationId: string): ConversationChannelHandlers {
    return {
      presence: (map) => {
        if (this.disposed) return;
        this.presenceMaps.set(conversationId, map);
        this.deps.onChange();
      },
      typing: (userId) => {
        if (this.disposed) return;
        this.typing.note(conversationId, userId, this.now());
        this.deps.onChange();
      },
      memberRemoved: (memberId) => {
        if (this.disposed) return;
        if (memberId === this.deps.userId) {
          this.deps.membership.removedSelf(conversationId);
          return;
        }
        if (this.deps.timeline.openConversationId() === conversationId) {
          void this.deps.directory.loadMembers(conversationId);
        }
        void this.deps.directory.refresh();
      },
      channelDeleted: () => {
        if (!this.disposed) this.deps.membership.channelDeleted(conversationId);
      },
      fileDeleted: (payload) => {
        if (this.disposed) return;
        if (
          this.deps.sharedFiles.hasPath(payload.path) ||
          this.deps.timeline.hasFile(payload.path)
        ) {
          this.deps.fileDeleted(payload);
        }
      },
    };
  }
}
