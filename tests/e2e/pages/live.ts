// Test-only entry page: the conversation directory, the sidebar and the live side (change
// feed, conversation channels, presence, typing, status and catch-up) wired the way the
// chat screen wires them, around a small timeline of the open conversation (its messages,
// merged by the program's own rule and written to the device copy). On
// `window.liveHarness`, with what happened written down for the end-to-end test. Bundled
// by testPages.ts with the backend address the test gives; never part of dist/.

import { displayNames, markRead, sendMessage } from '../../../client/backend';
import {
  ChangeFeed,
  ConversationSidebar,
  Directory,
  DirectoryCache,
  LiveSync,
  backendDirectoryDeps,
  type LiveStatus,
} from '../../../client/conversations';
import { mergeMessages, withAttachment, type Message } from '../../../client/messaging/message';
import { readCache, writeCache } from '../../../client/messaging/messageCache';
import { latest } from '../../../client/messaging/messageService';
import { h } from '../../../client/core/dom';
import { backendSteps, captureLogs, type BackendSteps, type LogLines } from './common';

export interface LiveHarness extends BackendSteps {
  /** Mounts the directory, sidebar and live side for `userId` (the chat screen's mount). */
  mount(userId: string): void;
  unmount(): void;
  /** Selects a conversation in the directory and opens its timeline. */
  open(conversationId: string): Promise<void>;
  typing(conversationId: string): void;
  /** Marks a conversation read up to `readAt` as the directory would. */
  markRead(conversationId: string, userId: string, readAt: string): Promise<boolean>;
  /** Stores a message as the outbox would, without the outbox. */
  send(conversationId: string, body: string): Promise<string | null>;
  /** Pretends the window was minimised (hidden) or shown again. */
  setVisible(visible: boolean): void;
  refresh(): Promise<void>;
  /** Ids of the open timeline's messages, in order. */
  timeline(): string[];
  /** Ids in the device copy of a conversation's messages. */
  cached(conversationId: string): string[];
  listed(): { id: string; unread: number }[];
  watched(): string[];
  typingLine(): string;
  status(): LiveStatus;
  /** Every status report and catch-up start, with its time (ms since the epoch). */
  statuses: { status: LiveStatus; at: number }[];
  catchUps: number[];
  /** Every row event the feed raised: its table's kind, conversation, row id (user id for members). */
  feedEvents: { type: string; conversationId: string; id: string; at: number }[];
  /** When each message id reached the timeline. */
  merged: Record<string, number>;
  logs: LogLines;
}

declare global {
  interface Window {
    liveHarness?: LiveHarness;
  }
}

const logs = captureLogs();
const sidebarHost = h('div', { class: 'harness-sidebar' });
const typingLine = h('p', { class: 'chat-column__typing', 'aria-live': 'polite' });
document.body.append(sidebarHost, typingLine);

// The page's visibility as the test sets it: headless Chromium never hides a page.
let visibility: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
Object.defineProperty(document, 'hidden', {
  configurable: true,
  get: () => visibility === 'hidden',
});

interface Mounted {
  userId: string;
  directory: Directory;
  live: LiveSync;
  sidebar: ConversationSidebar;
  names: Map<string, string>;
  /** The open timeline. */
  view: { conversationId: string; messages: Message[] } | null;
}

let mounted: Mounted | null = null;

function current(): Mounted {
  if (!mounted) throw new Error('mount first');
  return mounted;
}

function render(): void {
  const m = mounted;
  if (!m) return;
  const state = m.directory.state;
  m.sidebar.update({
    conversations: state.conversations,
    listStatus: state.listStatus,
    listError: state.listError,
    selectedId: state.selectedId,
    presence: (id) => m.live.presence(id),
    call: () => undefined,
  });
  const open = m.view?.conversationId;
  typingLine.textContent = open ? m.live.typingLine(open, (id) => m.names.get(id)) : '';
}

async function fetchNames(ids: readonly string[]): Promise<void> {
  const m = current();
  const missing = ids.filter((id) => !m.names.has(id));
  const answer = await displayNames(missing);
  if (answer.error !== null || mounted !== m) return;
  for (const [id, name] of answer.data) m.names.set(id, name);
  render();
}

/** The chat screen's merge of arriving messages, for the open view. */
function merge(messages: Message[]): void {
  const m = current();
  m.live.messagesMerged(messages);
  const view = m.view;
  if (view) {
    const mine = messages
      .filter((msg) => msg.conversationId === view.conversationId)
      .map((msg) => {
        let withFiles = msg;
        for (const file of m.live.takeHeldFiles(msg.id))
          withFiles = withAttachment(withFiles, file);
        return withFiles;
      });
    view.messages = mergeMessages(view.messages, mine);
    writeCache(m.userId, view.conversationId, view.messages);
    const now = Date.now();
    for (const msg of mine) harness.merged[msg.id] ??= now;
  }
  m.directory.noteMerged(messages);
  render();
}

async function loadLatest(conversationId: string): Promise<boolean> {
  const page = await latest(conversationId);
  const m = current();
  if (!page.ok || m.view?.conversationId !== conversationId) return false;
  m.view.messages = page.messages;
  writeCache(m.userId, conversationId, page.messages);
  const now = Date.now();
  for (const msg of page.messages) harness.merged[msg.id] ??= now;
  render();
  m.directory.markRead();
  return true;
}

function note(type: string, conversationId: string, id: string): void {
  harness.feedEvents.push({ type, conversationId, id, at: Date.now() });
}

const harness: LiveHarness = {
  ...backendSteps,

  mount(userId) {
    harness.unmount();
    const names = new Map<string, string>();
    const cache = new DirectoryCache(userId);
    const directory = new Directory(
      userId,
      backendDirectoryDeps(userId, {
        openTimeline: () => {
          const view = mounted?.view;
          if (!view) return null;
          return {
            conversationId: view.conversationId,
            newestAt: view.messages.at(-1)?.createdAt ?? null,
          };
        },
        isVisible: () => document.visibilityState === 'visible',
        fetchNames: (ids) => void fetchNames(ids),
        cache,
      }),
      {
        onChange: render,
        onRefreshed: () => mounted?.live.updateWatched(),
      },
    );
    const sidebar = new ConversationSidebar({
      onSelect: (id) => void harness.open(id),
      onRetry: () => void directory.refresh(),
      onJoin: () => {},
      onNewChannel: () => {},
    });
    sidebarHost.replaceChildren(sidebar.element);
    const live = new LiveSync({
      userId,
      directory,
      timeline: {
        openConversationId: () => mounted?.view?.conversationId ?? null,
        newestMessage: () => mounted?.view?.messages.at(-1) ?? null,
        hasMessage: (id) => mounted?.view?.messages.some((msg) => msg.id === id) ?? false,
        hasFile: (path) =>
          mounted?.view?.messages.some((msg) => msg.attachments?.some((f) => f.path === path)) ??
          false,
        merge,
        attach: (messageId, attachment) => {
          const view = mounted?.view;
          if (!view) return;
          view.messages = view.messages.map((msg) =>
            msg.id === messageId ? withAttachment(msg, attachment) : msg,
          );
        },
        loadLatest,
      },
      sharedFiles: {
        shows: () => false,
        hasPath: () => false,
        addFirst: () => {},
        reload: () => {},
      },
      calls: { reload: () => harness.catchUps.push(Date.now()), participant: () => {} },
      outbox: { flush: () => {} },
      membership: { removedSelf: () => {}, channelDeleted: () => {} },
      fileDeleted: () => {},
      onOnline: () => {},
      onChange: render,
      realtime: {
        feed: (id, handlers) =>
          new ChangeFeed(id, {
            ...handlers,
            status: (status) => {
              harness.statuses.push({ status, at: Date.now() });
              handlers.status(status);
            },
            message: (message, kind) => {
              note('message', message.conversationId, message.id);
              handlers.message(message, kind);
            },
            member: (change, kind) => {
              note('member', change.conversationId, change.userId);
              handlers.member(change, kind);
            },
            attachment: (arrival) => {
              note('attachment', arrival.conversationId, arrival.attachment.id);
              handlers.attachment(arrival);
            },
          }),
      },
    });
    mounted = { userId, directory, live, sidebar, names, view: null };
    // The list is the live side's first read, once its feed is live.
    live.start();
    render();
    live.updateWatched();
  },

  unmount() {
    const m = mounted;
    if (!m) return;
    mounted = null;
    m.live.dispose();
    m.directory.dispose();
    m.sidebar.dispose();
    sidebarHost.replaceChildren();
  },

  async open(conversationId) {
    const m = current();
    m.directory.select(conversationId);
    if (m.view?.conversationId !== conversationId) {
      m.view = { conversationId, messages: readCache(m.userId, conversationId) ?? [] };
      m.directory.clearMembers();
      m.live.updateWatched();
      render();
      void m.directory.loadMembers(conversationId);
      await loadLatest(conversationId);
    }
  },

  typing: (conversationId) => current().live.sendTyping(conversationId),

  async send(conversationId, body) {
    const id = crypto.randomUUID();
    const answer = await sendMessage({
      id,
      conversationId,
      body,
      clientSentAt: new Date().toISOString(),
      attachments: [],
    });
    return answer.error === null ? id : null;
  },

  markRead: async (conversationId, userId, readAt) =>
    (await markRead(conversationId, userId, readAt)).error === null,

  setVisible(visible) {
    visibility = visible ? 'visible' : 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
  },

  refresh: () => current().directory.refresh(),
  timeline: () => mounted?.view?.messages.map((msg) => msg.id) ?? [],
  cached: (conversationId) =>
    (readCache(current().userId, conversationId) ?? []).map((msg) => msg.id),
  listed: () =>
    current().directory.state.conversations.map((c) => ({
      id: c.conversationId,
      unread: c.unreadCount,
    })),
  watched: () => current().live.watched,
  typingLine: () => typingLine.textContent ?? '',
  status: () => current().live.status,
  statuses: [],
  catchUps: [],
  feedEvents: [],
  merged: {},
  logs,
};

window.liveHarness = harness;
