// The open conversation as the chat screen holds it, and the steps that change it: opening
// from the device copy, the latest page, an older page, arriving messages, files that come
// and go. Pure: the screen runs the requests and applies these steps to its state, so the
// rules about which messages survive which answer are tested here as tables.
//
// Also pure and here: what the timeline shows on top of the held messages (the outbox's
// pending rows and the delivery labels) and the words the screen puts around a conversation.

import { displayName, type ConversationSummary } from '../conversations/summary';
import { isPicture, type Attachment } from '../files/attachments';
import {
  lastOwnMessageId,
  outboxLabel,
  sentLabel,
  type DeliveryLabel,
  type UploadProgress,
} from './labels';
import { compareMessages, mergeMessages, withAttachment, type Message } from './message';
import type { MessagePage } from './messageService';
import type { OutboxEntry } from './outboxFormat';

export type ViewStatus = 'loading' | 'ready' | 'failed';

export interface ConversationView {
  /** The open conversation, or null. */
  readonly conversationId: string | null;
  /** Ascending by the timeline order. */
  readonly messages: readonly Message[];
  readonly status: ViewStatus;
  /** The failure shown while `status` is "failed". */
  readonly error: string | null;
  readonly hasOlder: boolean;
  readonly loadingOlder: boolean;
}

export const EMPTY_VIEW: ConversationView = {
  conversationId: null,
  messages: [],
  status: 'loading',
  error: null,
  hasOlder: false,
  loadingOlder: false,
};

/** A conversation opened with what the device kept of it (null: nothing usable). */
export function openedView(
  conversationId: string,
  cached: readonly Message[] | null,
): ConversationView {
  return {
    ...EMPTY_VIEW,
    conversationId,
    messages: cached ?? [],
    status: cached ? 'ready' : 'loading',
  };
}

/**
 * The latest page answered for `conversationId`. Another conversation's answer changes
 * nothing. A page takes the place of what is held, except messages newer than its own
 * newest: those arrived (live, or sent from here) after the page was read and would
 * otherwise vanish until the next catch-up. A failure keeps held messages without a word
 * and shows the page's sentence only when there is nothing to show.
 */
export function latestShown(
  view: ConversationView,
  conversationId: string,
  page: MessagePage,
): ConversationView {
  if (view.conversationId !== conversationId) return view;
  if (!page.ok) {
    if (view.messages.length > 0) return view;
    return { ...view, status: 'failed', error: page.message };
  }
  const newest = page.messages.at(-1);
  const later = newest
    ? view.messages.filter((m) => compareMessages(m, newest) > 0)
    : view.messages;
  return {
    ...view,
    messages: later.length > 0 ? mergeMessages(page.messages, later) : page.messages,
    status: 'ready',
    error: null,
    hasOlder: page.hasMore,
  };
}

/** Whether "Load earlier messages" may start a read now. */
export function mayLoadOlder(view: ConversationView): boolean {
  return view.conversationId !== null && view.messages.length > 0 && !view.loadingOlder;
}

/**
 * An older page answered. The page is the held side of the merge, so the copies the view
 * holds now win over the page's. A failure only ends the loading.
 */
export function olderShown(
  view: ConversationView,
  conversationId: string,
  page: MessagePage,
): ConversationView {
  if (view.conversationId !== conversationId) return view;
  if (!page.ok) return { ...view, loadingOlder: false };
  return {
    ...view,
    loadingOlder: false,
    messages: mergeMessages(page.messages, view.messages),
    hasOlder: page.hasMore,
  };
}

/** Arriving messages: those of the open conversation are merged in; the others are not its business. */
export function mergedInto(view: ConversationView, messages: readonly Message[]): ConversationView {
  const mine = messages.filter((m) => m.conversationId === view.conversationId);
  if (mine.length === 0) return view;
  return { ...view, messages: mergeMessages(view.messages, mine) };
}

/** A file that arrived by itself joins its message (no path twice). */
export function withFile(
  view: ConversationView,
  messageId: string,
  attachment: Attachment,
): ConversationView {
  let changed = false;
  const messages = view.messages.map((m) => {
    if (m.id !== messageId) return m;
    const next = withAttachment(m, attachment);
    changed ||= next !== m;
    return next;
  });
  return changed ? { ...view, messages } : view;
}

/**
 * A file that is gone leaves its message; `deletedAt` (when the message went with it)
 * shows the message as deleted from then on.
 */
export function withoutFile(
  view: ConversationView,
  path: string,
  deletedAt: string | null,
): ConversationView {
  let changed = false;
  const messages = view.messages.map((m) => {
    if (!m.attachments?.some((f) => f.path === path)) return m;
    changed = true;
    const attachments = m.attachments.filter((f) => f.path !== path);
    return { ...m, attachments, deletedAt: deletedAt ?? m.deletedAt };
  });
  return changed ? { ...view, messages } : view;
}

export function holdsFile(view: ConversationView, path: string): boolean {
  return view.messages.some((m) => m.attachments?.some((f) => f.path === path) === true);
}

// ---------------------------------------------------------------------------------------
// What the timeline shows on top of the held messages

/**
 * The outbox entries of the open conversation that are not among its messages yet, as
 * messages. Their files carry no preview path: the picture is not stored yet, so there is
 * nothing to ask for. The moment the stored message is held, its pending row is gone.
 */
export function pendingMessages(
  entries: readonly OutboxEntry[],
  view: ConversationView,
): Message[] {
  if (view.conversationId === null) return [];
  const held = new Set(view.messages.map((m) => m.id));
  return entries
    .filter((e) => e.conversationId === view.conversationId && !held.has(e.id))
    .map((e) => ({
      id: e.id,
      conversationId: e.conversationId,
      senderId: e.senderId,
      body: e.body,
      replyTo: null,
      clientSentAt: e.clientSentAt,
      createdAt: e.clientSentAt,
      editedAt: null,
      deletedAt: null,
      attachments: e.files.map((f) => ({
        id: f.id,
        name: f.name,
        type: f.type,
        size: f.size,
        path: f.path,
        previewPath: null,
      })),
    }));
}

export interface DeliveryInput {
  messages: readonly Message[];
  /** The pending rows' entries. */
  pending: readonly OutboxEntry[];
  userId: string;
  online: boolean;
  progress: ReadonlyMap<string, UploadProgress>;
  /** The other members' read marks, or null while the members are not loaded. */
  readMarks: readonly (string | null)[] | null;
}

/** Message id → its delivery words: every pending row, and the newest own stored message. */
export function deliveryMap(input: DeliveryInput): Map<string, DeliveryLabel> {
  const map = new Map<string, DeliveryLabel>();
  for (const entry of input.pending) {
    map.set(entry.id, outboxLabel(entry, input.online, input.progress.get(entry.id) ?? null));
  }
  const lastOwn = lastOwnMessageId(input.messages, input.userId);
  if (lastOwn !== undefined) {
    const message = input.messages.find((m) => m.id === lastOwn)!;
    map.set(lastOwn, sentLabel(message, input.readMarks ?? []));
  }
  return map;
}

/** The preview paths to fetch by themselves: pictures with a preview not asked for yet. */
export function previewsToFetch(
  messages: readonly Message[],
  asked: (previewPath: string) => boolean,
): string[] {
  const paths: string[] = [];
  for (const m of messages) {
    for (const f of m.attachments ?? []) {
      if (f.previewPath !== null && isPicture(f.type) && !asked(f.previewPath)) {
        paths.push(f.previewPath);
      }
    }
  }
  return paths;
}

// ---------------------------------------------------------------------------------------
// Words and stored settings

/** Low-bandwidth mode is on until the user turns it off: anything but "0" reads as on. */
export function lowBandwidthFrom(stored: string | undefined): boolean {
  return stored !== '0';
}

export function emptyTimelineText(conversation: ConversationSummary): string {
  const name = displayName(conversation);
  return conversation.kind === 'channel'
    ? `No messages in #${name} yet.`
    : `No messages with ${name} yet.`;
}

export function composerLabel(conversation: ConversationSummary): string {
  const name = displayName(conversation);
  return conversation.kind === 'channel' ? `Message #${name}` : `Message ${name}`;
}
