// The outbox: every message the user writes is kept on the device first, and goes out when
// the link allows, one after another in the order written. Nothing here waits for the
// network before the message is safe: `send` stores the entry and its files' bytes, and a
// drain takes it from there.
//
// One drain runs at a time. It takes the first queued entry, uploads the files that are
// not up yet (marking each object the moment it is complete, so a restart never uploads it
// again), stores the message with `send_message`, and moves on to the next entry. A
// refusal fails that entry alone; trouble worth retrying stops the drain until the next
// trigger (the online event, the 30 s poll, a new message, a retry, or a flush).
//
// What the owner hands in (the callbacks) may fail: a failure there is logged and costs
// nothing else, so no entry is left "sending" and the queue never stops on it.

import { DisposableStore, interval, listen } from '../core/disposable';
import { logError } from '../core/log';
import { DeviceCache } from '../core/deviceCache';
import { objectPaths } from '../files/attachments';
import { fileStore } from '../files/fileStore';
import type { QueuedFile } from '../files/fileStoreFormat';
import { removeUploads, start, type UploadHandle, type UploadOutcome } from '../files/upload';
import type { Message } from './message';
import { OutboxList } from './outboxList';
import {
  outboxKey,
  parseOutbox,
  type OutboxEntry,
  type OutboxFile,
  type OutboxState,
} from './outboxFormat';
import type { UploadProgress } from './labels';
import { sendMessage, type SendOutcome } from './messageService';
import { pendingCount } from './signOut';

/** How often a drain is started while the device says it is online and entries wait. */
export const OUTBOX_POLL_MS = 30_000;

/** A file that comes with a new message, as the composer hands it over. */
export interface OutgoingFile {
  /** Made when the file was picked. */
  id: string;
  name: string;
  type: string;
  file: Blob;
  /** The preview picture, or null. */
  preview: Blob | null;
}

export type { UploadHandle, UploadOutcome };

export interface OutboxCallbacks {
  onChange(entries: readonly OutboxEntry[]): void;
  onSent(message: Message): void;
  /** Bytes uploaded of an entry's files, or null when its upload step has ended. */
  onProgress(entryId: string, progress: UploadProgress | null): void;
}

/** What the outbox stands on: the device, the file store, storage and the backend. */
export interface OutboxServices {
  /** The stored outbox value (parsed JSON), or undefined. */
  readStored(key: string): unknown;
  /** True when the value is stored. */
  writeStored(key: string, value: unknown): boolean;
  putQueued(userId: string, files: readonly QueuedFile[]): Promise<boolean>;
  /** The message's queued files; null when they could not be read. */
  getQueued(userId: string, messageId: string): Promise<QueuedFile[] | null>;
  deleteQueued(userId: string, messageId: string): Promise<void>;
  /** Object paths of a file and of its preview (null without one). */
  objectPaths(
    conversationId: string,
    messageId: string,
    fileId: string,
    name: string,
    previewType: string | null,
  ): { path: string; previewPath: string | null };
  upload(
    path: string,
    blob: Blob,
    type: string,
    onProgress: (bytesSent: number) => void,
  ): UploadHandle;
  /** Removes uploaded objects; nothing waits for it and it never fails loudly. */
  removeUploaded(paths: readonly string[]): void;
  sendMessage(entry: OutboxEntry): Promise<SendOutcome>;
  newId(): string;
  now(): Date;
  online(): boolean;
  /** Where the platform's "online" event is heard. */
  events: Window;
}

/** The program's own: local storage, the local file store, the upload engine, the backend. */
export function deviceServices(): OutboxServices {
  return {
    readStored: (key) => DeviceCache.readJson(key),
    writeStored: (key, value) => DeviceCache.writeJson(key, value),
    putQueued: (userId, files) => fileStore.putQueued(userId, files),
    getQueued: (userId, messageId) => fileStore.getQueued(userId, messageId),
    deleteQueued: (userId, messageId) => fileStore.deleteQueued(userId, messageId),
    objectPaths,
    upload: start,
    removeUploaded: (paths) => void removeUploads(paths),
    sendMessage: (entry) => sendMessage(entry),
    newId: () => crypto.randomUUID(),
    now: () => new Date(),
    online: () => navigator.onLine,
    events: window,
  };
}

type Step = 'next' | 'stop';

interface PlannedObject {
  fileId: string;
  preview: boolean;
  path: string;
  blob: Blob;
  type: string;
}

export class Outbox {
  /** Entries stored for a user, in every state. */
  static readonly pendingCount = pendingCount;

  private readonly list: OutboxList;
  /** Entries whose bytes are not on the device yet: nothing at or behind them is sent. */
  private readonly held = new Set<string>();
  private running = false;
  private disposed = false;
  private readonly disposables = new DisposableStore();
  /** The one object upload in flight, with the entry it belongs to. */
  private currentUpload: { entryId: string; handle: UploadHandle } | null = null;
  /** The `send_message` call in flight, with the entry it belongs to. */
  private currentSend: { entryId: string; outcome: Promise<SendOutcome> } | null = null;

  constructor(
    private readonly userId: string,
    private readonly callbacks: OutboxCallbacks,
    private readonly services: OutboxServices = deviceServices(),
  ) {
    const key = outboxKey(userId);
    this.list = new OutboxList({
      read: () => services.readStored(key),
      write: (entries) => services.writeStored(key, entries),
    });
    this.disposables.add(listen(services.events, 'online', () => this.startDrain()));
    this.disposables.add(
      interval(() => {
        if (this.services.online() && this.list.firstQueued()) {
          this.startDrain();
        }
      }, OUTBOX_POLL_MS),
    );
    // After the constructor has returned, so the owner holds the outbox before the first
    // change is reported.
    queueMicrotask(() => this.startDrain());
  }

  get entries(): readonly OutboxEntry[] {
    return this.list.entries;
  }

  /**
   * Queues a new message. True once it is kept on the device; false when it could not be
   * stored there (the outbox or its files), and then nothing is queued: the writer keeps
   * the text.
   */
  async send(
    conversationId: string,
    body: string,
    files: readonly OutgoingFile[],
  ): Promise<boolean> {
    if (this.disposed) return false;
    const entry = this.newEntry(conversationId, body, files);
    const { id } = entry;
    // The entry must not go out before its bytes are on the device.
    if (files.length > 0) this.held.add(id);
    if (!this.list.append(entry)) {
      this.held.delete(id);
      return false;
    }
    this.reportChange();

    if (files.length > 0) {
      const stored = await this.services.putQueued(
        this.userId,
        files.map((file): QueuedFile => ({
          id: file.id,
          messageId: id,
          name: file.name,
          type: file.type,
          size: file.file.size,
          file: file.file,
          preview: file.preview,
        })),
      );
      this.held.delete(id);
      if (!stored) {
        this.update(id, () => null);
        return false;
      }
      if (!this.has(id)) {
        // Discarded while its files were being written: they have no entry to go with.
        void this.services.deleteQueued(this.userId, id);
        return true;
      }
    }
    this.startDrain();
    return true;
  }

  private newEntry(
    conversationId: string,
    body: string,
    files: readonly OutgoingFile[],
  ): OutboxEntry {
    const id = this.services.newId();
    const outboxFiles: OutboxFile[] = files.map((file) => {
      const paths = this.services.objectPaths(
        conversationId,
        id,
        file.id,
        file.name,
        file.preview ? file.preview.type : null,
      );
      return {
        id: file.id,
        name: file.name,
        type: file.type,
        size: file.file.size,
        path: paths.path,
        previewPath: paths.previewPath,
        uploaded: false,
        previewUploaded: false,
      };
    });
    return {
      id,
      conversationId,
      senderId: this.userId,
      body,
      clientSentAt: this.services.now().toISOString(),
      state: 'queued',
      error: null,
      files: outboxFiles,
    };
  }

  /** Puts a failed entry back in the queue and starts sending. */
  retry(entryId: string): void {
    const entry = this.find(entryId);
    // An entry on its way keeps going; marking it queued would not make it go sooner.
    if (!entry || entry.state === 'sending') return;
    this.update(entryId, (e) => ({ ...e, state: 'queued', error: null }));
    this.startDrain();
  }

  /** Removes an entry for good, with its bytes on the device and its uploaded objects. */
  discard(entryId: string): void {
    const entry = this.find(entryId);
    if (!entry) return;
    if (this.currentUpload?.entryId === entryId) this.currentUpload.handle.stop();
    this.update(entryId, () => null);
    void this.services.deleteQueued(this.userId, entryId);

    const uploaded = entry.files.flatMap((file) => [
      ...(file.uploaded ? [file.path] : []),
      ...(file.previewUploaded && file.previewPath !== null ? [file.previewPath] : []),
    ]);
    if (uploaded.length === 0) return;
    const send = this.currentSend?.entryId === entryId ? this.currentSend.outcome : null;
    if (send) {
      // The message may be stored by the call already under way; its files must then stay.
      void send.then((outcome) => {
        if (outcome.kind !== 'sent') this.services.removeUploaded(uploaded);
      });
    } else {
      this.services.removeUploaded(uploaded);
    }
  }

  /** Starts a drain (the live feed came back, for instance). */
  flush(): void {
    this.startDrain();
  }

  /**
   * Stops the outbox: the upload in flight stops, the triggers go, and no callback runs
   * again. A `send_message` call under way still completes, and its outcome is still
   * written to the stored outbox.
   */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.currentUpload?.handle.stop();
    this.disposables.dispose();
  }

  // -------------------------------------------------------------------------------------
  // Draining

  private startDrain(): void {
    if (this.running || this.disposed) return;
    this.running = true;
    void this.drain();
  }

  // The running flag is cleared in the same synchronous stretch as the look for the next
  // entry (no await in between), so a trigger is never lost: either this drain still sees
  // the new entry, or the trigger comes after the flag is down and starts a new drain.
  private async drain(): Promise<void> {
    // An entry's files are uploaded again at most once per drain on the backend's word.
    const reuploaded = new Set<string>();
    let current: string | null = null;
    try {
      for (;;) {
        const entry = this.list.firstQueued();
        if (!entry || this.disposed || this.held.has(entry.id)) break;
        current = entry.id;
        if ((await this.sendEntry(entry.id, reuploaded)) === 'stop') break;
        current = null;
      }
    } catch (error) {
      // A fault of our own: the entry waits in the queue for the next trigger, never
      // stuck as "sending".
      logError('messages.drain', error);
      if (current !== null && this.find(current)?.state === 'sending') {
        this.setState(current, 'queued', null);
      }
    }
    this.running = false;
  }

  private async sendEntry(id: string, reuploaded: Set<string>): Promise<Step> {
    this.setState(id, 'sending', null);

    const upload = await this.uploadFiles(id);
    this.report(() => this.callbacks.onProgress(id, null));
    if (!this.has(id)) return 'next';
    if (upload.kind === 'refused') {
      this.setState(id, 'failed', upload.reason);
      return 'next';
    }
    if (upload.kind === 'retry') {
      this.setState(id, 'queued', null);
      return 'stop';
    }

    const outcome = this.sendTracked(this.find(id)!);
    const result = await outcome;
    switch (result.kind) {
      case 'sent':
        this.update(id, () => null);
        void this.services.deleteQueued(this.userId, id);
        this.report(() => this.callbacks.onSent(result.message));
        return 'next';
      case 'refused':
        this.setState(id, 'failed', result.reason);
        return 'next';
      case 'reupload':
        if (!reuploaded.has(id)) {
          reuploaded.add(id);
          // The backend lacks an object: every file goes up again; the entry keeps its place.
          this.update(id, (e) => ({
            ...e,
            state: 'queued',
            error: null,
            files: e.files.map((f) => ({ ...f, uploaded: false, previewUploaded: false })),
          }));
          return 'next';
        }
        this.setState(id, 'queued', null);
        return 'stop';
      case 'retry':
        this.setState(id, 'queued', null);
        return 'stop';
    }
  }

  private sendTracked(entry: OutboxEntry): Promise<SendOutcome> {
    const outcome = this.services
      .sendMessage(entry)
      .catch((error: unknown): SendOutcome => {
        logError('messages.send', error);
        return { kind: 'retry' };
      })
      .finally(() => {
        if (this.currentSend?.outcome === outcome) this.currentSend = null;
      });
    this.currentSend = { entryId: entry.id, outcome };
    return outcome;
  }

  private async uploadFiles(id: string): Promise<UploadOutcome> {
    const entry = this.find(id);
    if (!entry) return { kind: 'retry' };
    const pending = entry.files.filter(
      (f) => !f.uploaded || (f.previewPath !== null && !f.previewUploaded),
    );
    if (pending.length === 0) return { kind: 'done' };

    const kept = await this.services.getQueued(this.userId, id);
    // The device's store could not be read: that says nothing about the files being gone.
    if (kept === null) return { kind: 'retry' };
    const records = new Map(kept.map((record) => [record.id, record]));
    const plan: PlannedObject[] = [];
    for (const file of pending) {
      const record = records.get(file.id);
      if (!record) return { kind: 'refused', reason: `${file.name} is no longer on this device.` };
      if (!file.uploaded) {
        plan.push({
          fileId: file.id,
          preview: false,
          path: file.path,
          blob: record.file,
          type: file.type,
        });
      }
      if (file.previewPath !== null && !file.previewUploaded && record.preview) {
        plan.push({
          fileId: file.id,
          preview: true,
          path: file.previewPath,
          blob: record.preview,
          type: record.preview.type,
        });
      }
    }

    const total = plan.reduce((sum, object) => sum + object.blob.size, 0);
    let done = 0;
    for (const object of plan) {
      if (this.disposed) return { kind: 'retry' };
      const handle = this.services.upload(object.path, object.blob, object.type, (sent) => {
        this.report(() => this.callbacks.onProgress(id, { sent: done + sent, total }));
      });
      const current = { entryId: id, handle };
      this.currentUpload = current;
      let outcome: UploadOutcome;
      try {
        outcome = await handle.result;
      } finally {
        if (this.currentUpload === current) this.currentUpload = null;
      }
      if (outcome.kind !== 'done') return outcome;
      done += object.blob.size;
      if (!this.has(id)) {
        // Discarded while this object finished: no mark will ever name it, so it goes now.
        this.services.removeUploaded([object.path]);
        return { kind: 'retry' };
      }
      // Marked and stored at once, so a restart does not upload this object again.
      this.update(id, (e) => ({
        ...e,
        files: e.files.map((f) =>
          f.id !== object.fileId
            ? f
            : object.preview
              ? { ...f, previewUploaded: true }
              : { ...f, uploaded: true },
        ),
      }));
    }
    return { kind: 'done' };
  }

  // -------------------------------------------------------------------------------------
  // The list and its stored copy

  private find(id: string): OutboxEntry | undefined {
    return this.list.find(id);
  }

  private has(id: string): boolean {
    return this.find(id) !== undefined;
  }

  private setState(id: string, state: OutboxState, error: string | null): void {
    this.update(id, (e) => ({ ...e, state, error }));
  }

  /**
   * Replaces entry `id` with what `change` makes of it (null removes it), stores the
   * outbox and reports the change. Nothing happens when there is no such entry.
   */
  private update(id: string, change: (entry: OutboxEntry) => OutboxEntry | null): void {
    if (!this.disposed) {
      if (this.list.change(id, change)) this.reportChange();
      return;
    }
    // After dispose another outbox of this user may own the stored copy already (the
    // screen was mounted again): change only this entry there, never this one's stale
    // copies of the others.
    const key = outboxKey(this.userId);
    const stored = parseOutbox(this.services.readStored(key), { asStored: true });
    const i = stored.findIndex((e) => e.id === id);
    if (i < 0) return;
    const storedNext = change(stored[i]!);
    this.services.writeStored(
      key,
      storedNext
        ? stored.map((e, k) => (k === i ? storedNext : e))
        : stored.filter((_, k) => k !== i),
    );
  }

  private reportChange(): void {
    this.report(() => this.callbacks.onChange(this.entries));
  }

  // Calls one of the owner's callbacks, unless disposed; a failure in it is logged and
  // goes no further.
  private report(call: () => void): void {
    if (this.disposed) return;
    try {
      call();
    } catch (error) {
      logError('messages.callback', error);
    }
  }
}
