// Test-only entry page: one user's device running the program's own chat screen, with
// everything it wires — the directory, the change feed and conversation channels with
// their catch-up, the outbox with the device storage, local file store and upload engine,
// names, pictures, shared files. Messages are written as a user writes them: text typed
// into the composer, files picked through its file input (pictures go through the image
// pipeline), the form submitted. What the device shows is read from the screen's own
// state after each render, with when each message was written and when it first showed;
// on `window.deviceHarness`, for the tests and benchmarks that run clients over an
// emulated link. Bundled by testPages.ts with the backend address the test gives; never
// part of dist/.

import type { View } from '../../../client/core/registry';
import type { LiveStatus } from '../../../client/conversations';
import type { ComposerDrafts } from '../../../client/messaging/composer/drafts';
import type { ConversationView } from '../../../client/messaging/conversationView';
import type { OutboxEntry } from '../../../client/messaging/outboxFormat';
import type { UploadProgress } from '../../../client/messaging/labels';
import { chatScreen } from '../../../client/messaging/screens/chat/chatScreen';
import {
  backendSteps,
  captureLogs,
  digest,
  patterned,
  type BackendSteps,
  type LogLines,
} from './common';

/** A file to pick: a picture (a JPEG of about `size` bytes) or a document of patterned bytes. */
export interface PickedFile {
  name: string;
  type: string;
  size: number;
  seed: number;
}

/** What the screen queued of a picked file: the bytes it sends, and its preview's. */
export interface QueuedFile {
  name: string;
  size: number;
  sha256: string;
  /** SHA-256 of the preview the image pipeline made, or null for none. */
  previewSha256: string | null;
}

/** A message as the device shows it: what two views are compared by. */
export interface ShownMessage {
  id: string;
  senderId: string;
  body: string;
  /** Object paths of its files, or null while they are not known. */
  files: string[] | null;
}

export interface DeviceHarness extends BackendSteps {
  /** Mounts the chat screen for the signed-in `userId` and opens a conversation. */
  start(userId: string, email: string, conversationId: string): Promise<void>;
  /** Unmounts the screen. */
  stop(): void;
  /**
   * Types `body` into the composer, picks `files`, waits until pictures are prepared and
   * sends; the queued message's id and files, or null when the screen did not queue it.
   */
  write(body: string, files: PickedFile[]): Promise<{ id: string; files: QueuedFile[] } | null>;
  /** The open conversation's messages, in order. */
  view(): ShownMessage[];
  /** The outbox's entries: id, state and the reason of a failed one. */
  pending(): { id: string; state: string; error: string | null }[];
  /** Bytes uploaded of each entry whose files are going up now. */
  uploading(): Record<string, { sent: number; total: number }>;
  status(): LiveStatus;
  /** When each message was written here (ms since the epoch). */
  writtenAt: Record<string, number>;
  /** When each message id first showed on the screen. */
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

/**
 * The parts of the chat screen this page reads. They are the screen's own private members:
 * a rename there fails this page loudly rather than testing something else.
 */
interface ScreenInsides {
  state: { timeline: ConversationView; uploadProgress: Map<string, UploadProgress> };
  outbox: { entries: readonly OutboxEntry[] };
  live: { status: LiveStatus };
  drafts: ComposerDrafts;
  render(): void;
  select(conversationId: string): void;
}

const logs = captureLogs();
let screen: { view: View; insides: ScreenInsides } | null = null;

function insides(): ScreenInsides {
  if (!screen) throw new Error('start first');
  return screen.insides;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(what: string, check: () => T | null | undefined, ms: number): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value !== null && value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`waited ${ms / 1000} s for ${what}`);
    await sleep(20);
  }
}

/** A JPEG of seeded noise, sized to come out near `size` bytes. */
async function picture(size: number, seed: number): Promise<Blob> {
  // Noise at this quality takes about 1.7 bytes a pixel.
  const side = Math.max(16, Math.round(Math.sqrt(size / 1.7)));
  const canvas = new OffscreenCanvas(side, side);
  const context = canvas.getContext('2d')!;
  const image = context.createImageData(side, side);
  const noise = new Uint8Array(await patterned(side * side * 4, seed, '').arrayBuffer());
  for (let i = 0; i < noise.length; i += 4) {
    image.data[i] = noise[i]!;
    image.data[i + 1] = noise[i + 1]!;
    image.data[i + 2] = noise[i + 2]!;
    image.data[i + 3] = 255;
  }
  context.putImageData(image, 0, 0);
  return canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
}

async function fileOf(f: PickedFile): Promise<File> {
  const blob = f.type.startsWith('image/')
    ? await picture(f.size, f.seed)
    : patterned(f.size, f.seed, f.type);
  return new File([blob], f.name, { type: f.type });
}

function composer(): {
  form: HTMLFormElement;
  field: HTMLTextAreaElement;
  picker: HTMLInputElement;
} {
  const root = screen?.view.root;
  const form = root?.querySelector<HTMLFormElement>('form.composer');
  const field = form?.querySelector<HTMLTextAreaElement>('.composer__field');
  const picker = form?.querySelector<HTMLInputElement>('input[type="file"][name="attachments"]');
  if (!form || !field || !picker) throw new Error('the chat screen shows no composer');
  return { form, field, picker };
}

/** After each render: the messages that now show, and the feed's status when it changed. */
function rendered(s: ScreenInsides): void {
  const now = Date.now();
  for (const m of s.state.timeline.messages) harness.shownAt[m.id] ??= now;
  const status = s.live.status;
  if (harness.statuses.at(-1)?.status !== status) harness.statuses.push({ status, at: now });
}

const harness: DeviceHarness = {
  ...backendSteps,

  async start(userId, email, conversationId) {
    harness.stop();
    const nav = { signedOut: () => {}, signedIn: () => {} };
    const view = chatScreen({ name: 'chat', account: { userId, email }, confirmed: true }, nav);
    const s = view as unknown as ScreenInsides;
    for (const member of ['state', 'outbox', 'live', 'drafts', 'render', 'select'] as const) {
      if (!(member in s)) throw new Error(`the chat screen has no member ${member}`);
    }
    // Every change of the screen's state ends in one render pass: the page looks after it.
    const render = s.render.bind(s);
    s.render = () => {
      render();
      rendered(s);
    };
    screen = { view, insides: s };
    document.body.replaceChildren(view.root);
    rendered(s);
    // The user opens the conversation in the sidebar.
    s.select(conversationId);
    await until(
      'the conversation to open',
      () => (s.state.timeline.conversationId === conversationId ? true : null),
      60_000,
    );
  },

  stop() {
    const current = screen;
    if (!current) return;
    screen = null;
    current.view.unmount();
    current.view.root.remove();
  },

  async write(body, picked) {
    const s = insides();
    const open = s.state.timeline.conversationId;
    if (open === null) throw new Error('no conversation open');
    const { form, field, picker } = composer();
    field.value = body;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    if (picked.length > 0) {
      const transfer = new DataTransfer();
      for (const f of picked) transfer.items.add(await fileOf(f));
      picker.files = transfer.files;
      picker.dispatchEvent(new Event('change', { bubbles: true }));
      await until(
        'the pictures to be prepared',
        () => {
          const files = s.drafts.view(open, '', false).attachments;
          return files.length === picked.length && files.every((f) => f.ready) ? true : null;
        },
        60_000,
      );
    }
    // What the screen will queue, read the way it reads it.
    const lowBandwidth = (s.state as { lowBandwidth?: boolean }).lowBandwidth === true;
    const outgoing = s.drafts.outgoing(open, lowBandwidth);
    const files: QueuedFile[] = [];
    for (const f of outgoing) {
      files.push({
        name: f.name,
        size: f.file.size,
        sha256: (await digest(f.file))!,
        previewSha256: await digest(f.preview),
      });
    }
    const known = new Set([
      ...s.outbox.entries.map((e) => e.id),
      ...s.state.timeline.messages.map((m) => m.id),
    ]);
    const writtenAt = Date.now();
    form.requestSubmit();
    // Queued: the composer empties. Not queued: the text stays and the screen says why.
    const id = await until(
      'the message to be queued',
      () => {
        const queued =
          s.outbox.entries.find((e) => e.body === body && !known.has(e.id)) ??
          s.state.timeline.messages.find((m) => m.body === body && !known.has(m.id));
        if (queued) return queued.id;
        return field.value === body && !form.querySelector('.composer__send[disabled]') ? '' : null;
      },
      60_000,
    );
    if (id === '') return null;
    harness.writtenAt[id] = writtenAt;
    // The entry shows before the composer has finished with the send; the next message is
    // typed once it has emptied the field and taken Send back, as a person would wait.
    await until(
      'the composer to be ready again',
      () => (field.value === '' && !form.querySelector('.composer__send[disabled]') ? true : null),
      60_000,
    );
    return { id, files };
  },

  view: () =>
    (screen?.insides.state.timeline.messages ?? []).map((msg) => ({
      id: msg.id,
      senderId: msg.senderId,
      body: msg.body,
      files: msg.attachments ? msg.attachments.map((f) => f.path).sort() : null,
    })),
  pending: () =>
    (screen?.insides.outbox.entries ?? []).map((e) => ({
      id: e.id,
      state: e.state,
      error: e.error,
    })),
  uploading: () =>
    Object.fromEntries(
      [...(screen?.insides.state.uploadProgress ?? new Map<string, UploadProgress>())].map(
        ([id, p]) => [id, { sent: p.sent, total: p.total }],
      ),
    ),
  status: () => insides().live.status,
  writtenAt: {},
  shownAt: {},
  statuses: [],
  logs,
};

window.deviceHarness = harness;
