// Test-only entry page: one user's device as the chat screen runs it, without the widgets —
// the directory, the live side (change feed, conversation channels, catch-up) and the
// user's outbox with the program's own device storage, local file store and upload engine,
// around the open conversation's messages, merged by the program's own rule and written to
// the device copy. The catch-up flushes the outbox and a stored message is merged, as on
// the chat screen. On `window.deviceHarness`, with when each message was written and when
// it reached the view, for the tests and benchmarks that run clients over an emulated link.
// Bundled by testPages.ts with the backend address the test gives; never part of dist/.

import {
  backendDirectoryDeps,
  Directory,
  DirectoryCache,
  LiveSync,
  type LiveStatus,
} from '../../../client/conversations';
import {
  compareMessages,
  mergeMessages,
  withAttachment,
  type Message,
} from '../../../client/messaging/message';
import { readCache, writeCache } from '../../../client/messaging/messageCache';
import { latest } from '../../../client/messaging/messageService';
import { deviceServices, Outbox, type OutgoingFile } from '../../../client/messaging/outbox';
import {
  backendSteps,
  captureLogs,
  digest,
  patterned,
  type BackendSteps,
  type LogLines,
} from './common';
import type { MadeFile } from './outbox';

/** A message as the device shows it: what two views are compared by. */
export interface ShownMessage {
  id: string;
  senderId: string;
  body: string;
  /** Object paths of its files, or null while they are not known. */
  files: string[] | null;
}

export interface DeviceHarness extends BackendSteps {
  /** Mounts the directory, the live side and the outbox for `userId`, and opens a conversation. */
  start(userId: string, conversationId: string): Promise<void>;
  /** Disposes everything, as the chat screen's unmount does. */
  stop(): void;
  /** Writes a message (with files made in the page); its id, or null when it was not queued. */
  write(body: string, files: MadeFile[]): Promise<string | null>;
  /** The open conversation's messages, in order. */
  view(): ShownMessage[];
  /** The outbox's entries: id, state and the reason of a failed one. */
  pending(): { id: string; state: string; error: string | null }[];
  /** Bytes uploaded of each entry whose files are going up now. */
  uploading(): Record<string, { sent: number; total: number }>;
  status(): LiveStatus;
  /** SHA-256 (hex) of the bytes a made file of `size` and `seed` holds. */
  sha256(size: number, seed: number): Promise<string>;
  /** When each message was written here (ms since the epoch). */
  writtenAt: Record<string, number>;
  /** When each message id first reached the view. */
  shownAt: Record<string, number>;
  /** Every feed status report, with its time. */
  statuses: { status: LiveStatus; at: number }[];
  logs: LogLines;
}

declare global {
  interface Window {
    deviceHarness?: DeviceHarness;
  }
}

const logs = captureLogs();

interface Mounted {
  userId: string;
  conversationId: string;
  directory: Directory;
  live: LiveSync;
  outbox: Outbox;
  messages: Message[];
  progress: Map<string, { sent: number; total: number }>;
}

let mounted: Mounted | null = null;
/** Ids the next messages get, chosen by `write` so it can name them. */
const nextIds: string[] = [];

function current(): Mounted {
  if (!mounted) throw new Error('start first');
  return mounted;
}

function noteShown(messages: readonly Message[]): void {
  const now = Date.now();
  for (const m of messages) harness.shownAt[m.id] ??= now;
}

/** The chat screen's merge of arriving messages into the open view. */
function merge(arriving: Message[]): void {
  const m = mounted;
  if (!m) return;
  m.live.messagesMerged(arriving);
  const mine = arriving
    .filter((msg) => msg.conversationId === m.conversationId)
    .map((msg) => {
      let withFiles = msg;
      for (const file of m.live.takeHeldFiles(msg.id)) withFiles = withAttachment(withFiles, file);
      return withFiles;
    });
  m.messages = mergeMessages(m.messages, mine);
  writeCache(m.userId, m.conversationId, m.messages);
  noteShown(mine);
  m.directory.noteMerged(arriving);
}

async function loadLatest(conversationId: string): Promise<void> {
  const page = await latest(conversationId);
  const m = mounted;
  if (!page.ok || !m || m.conversationId !== conversationId) return;
  // The page takes the place of what is held, except messages newer than its own newest:
  // those arrived (live, or sent from here) after the page was read.
  const newest = page.messages.at(-1);
  const later = newest ? m.messages.filter((msg) => compareMessages(msg, newest) > 0) : m.messages;
  m.messages = mergeMessages(page.messages, later);
  writeCache(m.userId, conversationId, m.messages);
  noteShown(page.messages);
  m.directory.markRead();
}

function made(file: MadeFile): OutgoingFile {
  return {
    id: file.id,
    name: file.name,
    type: file.type,
    file: patterned(file.size, file.seed, file.type),
    preview: file.preview ? patterned(file.preview.size, file.seed + 1, file.preview.type) : null,
  };
}

const harness: DeviceHarness = {
  ...backendSteps,

  async start(userId, conversationId) {
    harness.stop();
    const cache = new DirectoryCache(userId);
    let m: Mounted | null = null;
    const directory = new Directory(
      userId,
      backendDirectoryDeps(userId, {
        openTimeline: () =>
          m && {
            conversationId: m.conversationId,
            newestAt: m.messages.at(-1)?.createdAt ?? null,
          },
        isVisible: () => true,
        fetchNames: () => {},
        cache,
      }),
      { onChange: () => {}, onRefreshed: () => m?.live.updateWatched() },
    );
    const outbox = new Outbox(
      userId,
      {
        onChange: () => {},
        // The chat screen merges a stored message at once: it is the server's copy.
        onSent: (message) => merge([message]),
        onProgress: (entryId, progress) => {
          if (progress) m?.progress.set(entryId, progress);
          else m?.progress.delete(entryId);
        },
      },
      { ...deviceServices(), newId: () => nextIds.shift() ?? crypto.randomUUID() },
    );
    const live = new LiveSync({
      userId,
      directory,
      timeline: {
        openConversationId: () => m?.conversationId ?? null,
        newestMessage: () => m?.messages.at(-1) ?? null,
        hasMessage: (id) => m?.messages.some((msg) => msg.id === id) ?? false,
        hasFile: (path) =>
          m?.messages.some((msg) => msg.attachments?.some((f) => f.path === path)) ?? false,
        merge,
        attach: (messageId, attachment) => {
          if (!m) return;
          m.messages = m.messages.map((msg) =>
            msg.id === messageId ? withAttachment(msg, attachment) : msg,
          );
          writeCache(m.userId, m.conversationId, m.messages);
        },
        loadLatest,
      },
      sharedFiles: {
        shows: () => false,
        hasPath: () => false,
        addFirst: () => {},
        reload: () => {},
      },
      calls: { reload: () => {}, participant: () => {} },
      outbox,
      membership: { removedSelf: () => {}, channelDeleted: () => {} },
      fileDeleted: () => {},
      onOnline: () => {},
      onChange: () => {
        const status = m?.live.status;
        if (status && harness.statuses.at(-1)?.status !== status) {
          harness.statuses.push({ status, at: Date.now() });
        }
      },
    });
    m = {
      userId,
      conversationId,
      directory,
      live,
      outbox,
      messages: readCache(userId, conversationId) ?? [],
      progress: new Map(),
    };
    mounted = m;
    noteShown(m.messages);
    live.start();
    directory.select(conversationId);
    live.updateWatched();
    void directory.refresh();
    void directory.loadMembers(conversationId);
    await loadLatest(conversationId);
  },

  stop() {
    const m = mounted;
    if (!m) return;
    mounted = null;
    m.outbox.dispose();
    m.live.dispose();
    m.directory.dispose();
  },

  async write(body, files) {
    const m = current();
    const id = crypto.randomUUID();
    nextIds.push(id);
    harness.writtenAt[id] = Date.now();
    const queued = await m.outbox.send(m.conversationId, body, files.map(made));
    return queued ? id : null;
  },

  view: () =>
    (mounted?.messages ?? []).map((msg) => ({
      id: msg.id,
      senderId: msg.senderId,
      body: msg.body,
      files: msg.attachments ? msg.attachments.map((f) => f.path).sort() : null,
    })),
  pending: () =>
    (mounted?.outbox.entries ?? []).map((e) => ({ id: e.id, state: e.state, error: e.error })),
  uploading: () => Object.fromEntries(mounted?.progress ?? []),
  status: () => current().live.status,
  sha256: async (size, seed) => (await digest(patterned(size, seed, '')))!,
  writtenAt: {},
  shownAt: {},
  statuses: [],
  logs,
};

window.deviceHarness = harness;
