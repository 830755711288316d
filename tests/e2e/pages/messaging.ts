// Test-only entry page: the timeline, the composer, the header bar and the mail fish, wired
// the way the chat screen wires them (the composer to per-conversation drafts), with every
// callback recorded. Views cross from the test as plain JSON and become the Maps and Sets
// the widgets take. Bundled by testPages.ts when its test runs; never part of dist/.

import type { Attachment } from '../../../client/files/attachments';
import type { DeliveryLabel, Message } from '../../../client/messaging';
import { Composer, ComposerDrafts } from '../../../client/messaging/composer';
import type { ConnectionLine } from '../../../client/conversations/connectionLine';
import { AppHeader, MailFish } from '../../../client/messaging/header';
import {
  buildRows,
  Timeline,
  type MemberColour,
  type PictureState,
  type TimelineView,
} from '../../../client/messaging/timeline';

/** A timeline view as JSON: maps as objects, the code keys as a list, messages for rows. */
export interface PlainView {
  conversationId: string | null;
  messages: Message[];
  me: string;
  /** "Now" for the day labels; the page's clock when left out. */
  now?: string;
  names?: Record<string, string>;
  colours?: Record<string, MemberColour>;
  status?: TimelineView['status'];
  error?: string | null;
  hasOlder?: boolean;
  loadingOlder?: boolean;
  emptyText?: string;
  delivery?: Record<string, DeliveryLabel>;
  previews?: Record<string, PictureState>;
  fullImages?: Record<string, PictureState>;
  files?: Record<string, 'downloading' | 'failed'>;
  lowBandwidth?: boolean;
  expandedCode?: string[];
}

export interface Call {
  kind: string;
  value: unknown;
}

export interface ComposerSetup {
  conversationId?: string;
  lowBandwidth?: boolean;
  /** What `onSend` answers. */
  answer?: boolean;
  /** How long each picture preparation takes. */
  prepareMs?: number;
}

export interface MessagingHarness {
  /** Every callback of the widgets, in order. */
  calls: Call[];
  /** Puts the timeline in a chat column of `height` pixels and shows `view`. */
  showTimeline(view: PlainView, height?: number): void;
  /** A further update of the timeline. */
  updateTimeline(view: PlainView): void;
  /**
   * `count` messages of two senders ("ann" and "me"), `gapMinutes` apart, the last at
   * `endAt`; ids are `prefix` and the number.
   */
  messages(
    count: number,
    options?: { prefix?: string; endAt?: string; gapMinutes?: number },
  ): Message[];
  /** Mounts the composer with the drafts of the chat screen behind it. */
  showComposer(setup?: ComposerSetup): void;
  /** Opens another conversation in the composer, as the chat screen does. */
  openConversation(conversationId: string): void;
  /** Texts that `onSend` received, in order. */
  sent: string[];
  /** The header bar with a connection label, and a stand-in update button in its slot. */
  showHeader(connection: ConnectionLine): void;
  /** A fish from the element that `selector` finds. */
  playFish(selector: string): void;
}

declare global {
  interface Window {
    messagingHarness: MessagingHarness;
  }
}

const calls: Call[] = [];
const sent: string[] = [];
const record =
  (kind: string) =>
  (value?: unknown): void => {
    calls.push({ kind, value: value ?? null });
  };

const map = <V>(o: Record<string, V> | undefined) => new Map(Object.entries(o ?? {}));

function toView(plain: PlainView): TimelineView {
  return {
    conversationId: plain.conversationId,
    rows: buildRows(plain.messages, plain.me, plain.now ?? Date.now()),
    names: map(plain.names),
    colours: map(plain.colours),
    status: plain.status ?? 'ready',
    error: plain.error ?? null,
    hasOlder: plain.hasOlder ?? false,
    loadingOlder: plain.loadingOlder ?? false,
    emptyText: plain.emptyText ?? 'No messages yet.',
    delivery: map(plain.delivery),
    previews: map(plain.previews),
    fullImages: map(plain.fullImages),
    files: map(plain.files),
    lowBandwidth: plain.lowBandwidth ?? false,
    expandedCode: new Set(plain.expandedCode ?? []),
  };
}

function column(height: number): HTMLElement {
  let main = document.querySelector<HTMLElement>('main.chat-column');
  if (!main) {
    main = document.createElement('main');
    main.className = 'chat-column';
    document.body.appendChild(main);
  }
  main.style.height = `${height}px`;
  return main;
}

let timeline: Timeline | null = null;

function showTimeline(view: PlainView, height = 480): void {
  timeline?.dispose();
  timeline = new Timeline({
    onLoadOlder: record('loadOlder'),
    onRetry: record('retry'),
    onDiscard: record('discard'),
    onShowPreview: record('showPreview'),
    onToggleImage: (a: Attachment) => calls.push({ kind: 'toggleImage', value: a.id }),
    onOpenFile: (a: Attachment) => calls.push({ kind: 'openFile', value: a.id }),
    onToggleCode: record('toggleCode'),
    onCopyCode: record('copyCode'),
    onOpenLink: record('openLink'),
  });
  const main = column(height);
  main.prepend(timeline.element);
  timeline.update(toView(view));
}

function messages(
  count: number,
  { prefix = 'm', endAt = new Date().toISOString(), gapMinutes = 1 } = {},
): Message[] {
  const end = Date.parse(endAt);
  return Array.from({ length: count }, (_, k) => {
    const createdAt = new Date(end - (count - 1 - k) * gapMinutes * 60_000).toISOString();
    return {
      id: `${prefix}${String(k).padStart(4, '0')}`,
      conversationId: 'c1',
      senderId: k % 3 === 2 ? 'me' : 'ann',
      body: `Message ${k}: the swell is building from the south-west, securing deck cargo.`,
      replyTo: null,
      clientSentAt: null,
      createdAt,
      editedAt: null,
      deletedAt: null,
      attachments: [],
    };
  });
}

let composer: Composer | null = null;
let drafts: ComposerDrafts | null = null;
let conversationId = 'c1';
let lowBandwidth = false;
let fullSize = false;

function renderComposer(): void {
  if (!composer || !drafts) return;
  drafts.setFullSize(fullSize);
  composer.update(drafts.view(conversationId, `Message #${conversationId}`, lowBandwidth));
}

function showComposer(setup: ComposerSetup = {}): void {
  composer?.dispose();
  drafts?.dispose();
  conversationId = setup.conversationId ?? 'c1';
  lowBandwidth = setup.lowBandwidth ?? false;
  const answer = setup.answer ?? true;
  const prepareMs = setup.prepareMs ?? 0;
  drafts = new ComposerDrafts({
    preparePicture: (file) =>
      new Promise((resolve) =>
        setTimeout(
          () => resolve({ preview: file.slice(0, 10, 'image/webp'), shrunk: null }),
          prepareMs,
        ),
      ),
    onChange: renderComposer,
  });
  const d = drafts;
  composer = new Composer({
    onSend: async (text) => {
      sent.push(text);
      calls.push({ kind: 'send', value: text });
      if (answer) d.queued(conversationId);
      renderComposer();
      return answer;
    },
    onAddFiles: (files) => {
      calls.push({ kind: 'addFiles', value: files.map((f) => f.name) });
      d.addFiles(conversationId, files);
      renderComposer();
    },
    onRemoveFile: (id) => {
      d.removeFile(conversationId, id);
      renderComposer();
    },
    onFullSizeChange: (flag) => {
      fullSize = flag;
      renderComposer();
    },
    onDraftChange: (text) => d.setDraft(conversationId, text),
    onLowBandwidthChange: (flag) => {
      lowBandwidth = flag;
      calls.push({ kind: 'lowBandwidth', value: flag });
      renderComposer();
    },
  });
  column(480).append(composer.element);
  renderComposer();
  composer.focus();
}

function openConversation(id: string): void {
  conversationId = id;
  drafts?.clearProblem();
  renderComposer();
  composer?.focus();
}

let header: AppHeader | null = null;

function showHeader(connection: ConnectionLine): void {
  if (!header) {
    header = new AppHeader();
    document.body.prepend(header.element);
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'app-header__update';
    button.textContent = 'Update to 0.1.3';
    header.mountUpdateButton(button);
  }
  header.update({ connection });
}

const fish = new MailFish();

window.messagingHarness = {
  calls,
  sent,
  showTimeline,
  updateTimeline: (view) => timeline?.update(toView(view)),
  messages,
  showComposer,
  openConversation,
  showHeader,
  playFish: (selector) => fish.play(document.querySelector(selector)!),
};
