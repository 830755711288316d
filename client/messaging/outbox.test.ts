// The outbox's state machine against a scripted backend and storage: every upload and
// every send_message answer is decided by the test, so faults can be put exactly where
// they show something (between two objects, during a call, at the end of a drain). The
// same paths run against the real backend in Chromium (tests/e2e/outbox.spec.ts).

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { QueuedFile } from '../files/fileStoreFormat';
import type { Message } from './message';
import {
  Outbox,
  OUTBOX_POLL_MS,
  type OutboxServices,
  type OutgoingFile,
  type UploadHandle,
  type UploadOutcome,
} from './outbox';
import { outboxKey, type OutboxEntry } from './outboxFormat';
import type { SendOutcome } from './messageService';

const U = 'user-1';
const C = 'conv-1';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** Lets every promise chain that can move, move. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

function stored(message: Partial<Message> & { id: string }): Message {
  return {
    conversationId: C,
    senderId: U,
    body: '',
    replyTo: null,
    clientSentAt: null,
    createdAt: '2026-01-01T00:00:00+00:00',
    editedAt: null,
    deletedAt: null,
    attachments: [],
    ...message,
  };
}

type SendScript = (entry: OutboxEntry) => SendOutcome | Promise<SendOutcome>;
type UploadScript = (path: string) => UploadOutcome | 'hang';

/** Storage, file store, uploads and backend, each scripted and recorded. */
class Scripted implements OutboxServices {
  storage = new Map<string, string>();
  queued = new Map<string, QueuedFile[]>();
  putQueuedWorks = true;
  /** False: the device storage refuses writes (full, disabled). */
  writeWorks = true;
  /** False: the file store cannot be read right now. */
  getQueuedWorks = true;
  putQueuedGate: Deferred<void> | null = null;
  onlineNow = true;
  events = window;
  ids = 0;

  /** Every send_message call: the entry as it stood, with its bodies in order. */
  sends: OutboxEntry[] = [];
  sendScript: SendScript = (entry) => ({
    kind: 'sent',
    message: stored({ id: entry.id, body: entry.body }),
  });
  /** Every object upload: its path, size and type. */
  uploads: { path: string; size: number; type: string }[] = [];
  uploadScript: UploadScript = () => ({ kind: 'done' });
  /** Uploads left hanging by the script, by path, to finish or stop by hand. */
  hanging = new Map<
    string,
    { finish(outcome: UploadOutcome): void; stopped: boolean; progress(n: number): void }
  >();
  removed: string[][] = [];
  deleted: string[] = [];

  readStored(key: string): unknown {
    const text = this.storage.get(key);
    return text === undefined ? undefined : JSON.parse(text);
  }
  writeStored(key: string, value: unknown): boolean {
    if (!this.writeWorks) return false;
    this.storage.set(key, JSON.stringify(value));
    return true;
  }
  async putQueued(_userId: string, files: readonly QueuedFile[]): Promise<boolean> {
    if (this.putQueuedGate) await this.putQueuedGate.promise;
    if (!this.putQueuedWorks) return false;
    for (const file of files) {
      const list = this.queued.get(file.messageId) ?? [];
      this.queued.set(file.messageId, [...list.filter((f) => f.id !== file.id), file]);
    }
    return true;
  }
  async getQueued(_userId: string, messageId: string): Promise<QueuedFile[] | null> {
    if (!this.getQueuedWorks) return null;
    return this.queued.get(messageId) ?? [];
  }
  async deleteQueued(_userId: string, messageId: string): Promise<void> {
    this.deleted.push(messageId);
    this.queued.delete(messageId);
  }
  objectPaths(c: string, m: string, f: string, name: string, previewType: string | null) {
    const ext = name.includes('.') ? `.${name.split('.').pop()}` : '';
    return {
      path: `${c}/${m}/${f}${ext}`,
      previewPath: previewType === 'image/webp' ? `${c}/${m}/${f}-preview.webp` : null,
    };
  }
  upload(path: string, blob: Blob, type: string, onProgress: (n: number) => void): UploadHandle {
    this.uploads.push({ path, size: blob.size, type });
    const outcome = this.uploadScript(path);
    if (outcome !== 'hang') {
      onProgress(blob.size);
      return { result: Promise.resolve(outcome), stop: () => {} };
    }
    const done = deferred<UploadOutcome>();
    const hanging = {
      stopped: false,
      finish: (o: UploadOutcome) => done.resolve(o),
      progress: onProgress,
    };
    this.hanging.set(path, hanging);
    return {
      result: done.promise,
      stop: () => {
        hanging.stopped = true;
        done.resolve({ kind: 'retry' });
      },
    };
  }
  removeUploaded(paths: readonly string[]): void {
    this.removed.push([...paths]);
  }
  async sendMessage(entry: OutboxEntry): Promise<SendOutcome> {
    this.sends.push(structuredClone(entry));
    return this.sendScript(entry);
  }
  newId(): string {
    return `m${++this.ids}`;
  }
  now(): Date {
    return new Date('2026-03-04T05:06:07.000Z');
  }
  online(): boolean {
    return this.onlineNow;
  }

  storedOutbox(): OutboxEntry[] {
    return (this.readStored(outboxKey(U)) as OutboxEntry[] | undefined) ?? [];
  }
}

interface Recorded {
  changes: OutboxEntry[][];
  sent: Message[];
  progress: [string, { sent: number; total: number } | null][];
}

let services: Scripted;
let outboxes: Outbox[];

function open(into?: Recorded): { outbox: Outbox; seen: Recorded } {
  const seen: Recorded = into ?? { changes: [], sent: [], progress: [] };
  const outbox = new Outbox(
    U,
    {
      onChange: (entries) => seen.changes.push(structuredClone([...entries])),
      onSent: (message) => seen.sent.push(message),
      onProgress: (id, progress) => seen.progress.push([id, progress]),
    },
    services,
  );
  outboxes.push(outbox);
  return { outbox, seen };
}

function file(id: string, name: string, bytes: number, preview?: number): OutgoingFile {
  return {
    id,
    name,
    type: 'image/png',
    file: new Blob([new Uint8Array(bytes)], { type: 'image/png' }),
    preview:
      preview === undefined ? null : new Blob([new Uint8Array(preview)], { type: 'image/webp' }),
  };
}

const bodies = (entries: readonly OutboxEntry[]) => entries.map((e) => e.body);

beforeEach(() => {
  services = new Scripted();
  outboxes = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  for (const outbox of outboxes) outbox.dispose();
  vi.useRealTimers();
});

describe('queuing', () => {
  test('an entry is stored before anything goes out, with its files in the file store', async () => {
    services.onlineNow = false;
    services.sendScript = () => ({ kind: 'retry' });
    const { outbox, seen } = open();
    const queued = outbox.send(C, 'look', [file('f1', 'a.png', 10, 3), file('f2', 'b', 4)]);
    // The entry is on the device at once, still held while its bytes are written.
    expect(services.storedOutbox()).toMatchObject([
      {
        id: 'm1',
        conversationId: C,
        senderId: U,
        body: 'look',
        clientSentAt: '2026-03-04T05:06:07.000Z',
        state: 'queued',
        error: null,
        files: [
          {
            id: 'f1',
            name: 'a.png',
            type: 'image/png',
            size: 10,
            path: `${C}/m1/f1.png`,
            previewPath: `${C}/m1/f1-preview.webp`,
            uploaded: false,
            previewUploaded: false,
          },
          { id: 'f2', name: 'b', size: 4, path: `${C}/m1/f2`, previewPath: null },
        ],
      },
    ]);
    expect(services.sends).toEqual([]);
    expect(await queued).toBe(true);
    expect(
      services.queued.get('m1')!.map((f) => [f.id, f.messageId, f.size, f.preview?.size ?? null]),
    ).toEqual([
      ['f1', 'm1', 10, 3],
      ['f2', 'm1', 4, null],
    ]);
    await settle();
    expect(seen.changes[0]!.map((e) => e.state)).toEqual(['queued']);
  });

  test('when the files cannot be kept, nothing is queued and send says so', async () => {
    services.putQueuedWorks = false;
    const { outbox, seen } = open();
    expect(await outbox.send(C, 'pic', [file('f1', 'a.png', 5)])).toBe(false);
    await settle();
    expect(outbox.entries).toEqual([]);
    expect(services.storedOutbox()).toEqual([]);
    expect(seen.changes.map(bodies)).toEqual([['pic'], []]);
    expect(services.sends).toEqual([]);
  });

  test('a held entry holds back the entries behind it until its bytes are stored', async () => {
    const { outbox } = open();
    services.putQueuedGate = deferred();
    const first = outbox.send(C, 'with file', [file('f1', 'a.png', 5)]);
    const second = outbox.send(C, 'text after', []);
    outbox.flush();
    await settle();
    expect(services.sends).toEqual([]);
    services.putQueuedGate.resolve();
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    await settle();
    expect(bodies(services.sends)).toEqual(['with file', 'text after']);
    expect(outbox.entries).toEqual([]);
  });
});

describe('draining', () => {
  test('messages written offline go out in the order written when the online event comes', async () => {
    services.onlineNow = false;
    services.sendScript = (entry) =>
      services.onlineNow
        ? { kind: 'sent', message: stored({ id: entry.id, body: entry.body }) }
        : { kind: 'retry' };
    const { outbox, seen } = open();
    for (const body of ['one', 'two', 'three']) await outbox.send(C, body, []);
    await settle();
    // Only the head of the queue was tried; it stopped the drain each time.
    expect(services.sends.length).toBeGreaterThan(0);
    expect(new Set(bodies(services.sends))).toEqual(new Set(['one']));
    expect(bodies(outbox.entries)).toEqual(['one', 'two', 'three']);
    expect(outbox.entries.map((e) => e.state)).toEqual(['queued', 'queued', 'queued']);

    services.onlineNow = true;
    services.sends = [];
    window.dispatchEvent(new Event('online'));
    await settle();
    expect(bodies(services.sends)).toEqual(['one', 'two', 'three']);
    expect(seen.sent.map((m) => m.body)).toEqual(['one', 'two', 'three']);
    expect(outbox.entries).toEqual([]);
    expect(services.storedOutbox()).toEqual([]);
  });

  test('a refused message fails alone; the ones after it are still sent', async () => {
    services.sendScript = (entry) =>
      entry.body === 'bad'
        ? { kind: 'refused', reason: 'The message is too long.' }
        : { kind: 'sent', message: stored({ id: entry.id, body: entry.body }) };
    const { outbox, seen } = open();
    const gate = deferred<void>();
    // Queue all three before the first drain gets going.
    services.putQueuedGate = gate;
    const first = outbox.send(C, 'bad', [file('f', 'x.png', 1)]);
    await outbox.send(C, 'two', []);
    await outbox.send(C, 'three', []);
    gate.resolve();
    await first;
    await settle();
    expect(bodies(services.sends)).toEqual(['bad', 'two', 'three']);
    expect(seen.sent.map((m) => m.body)).toEqual(['two', 'three']);
    expect(outbox.entries).toMatchObject([
      { body: 'bad', state: 'failed', error: 'The message is too long.' },
    ]);
    // A failed entry is left alone by later drains, across a restart too.
    outbox.dispose();
    const again = open();
    await settle();
    expect(again.outbox.entries).toMatchObject([{ body: 'bad', state: 'failed' }]);
    expect(services.sends).toHaveLength(3);
  });

  test('a retryable failure of the first message keeps the others waiting for the next trigger', async () => {
    let attempts = 0;
    services.sendScript = (entry) =>
      entry.body === 'first' && attempts++ === 0
        ? { kind: 'retry' }
        : { kind: 'sent', message: stored({ id: entry.id, body: entry.body }) };
    const { outbox } = open();
    services.putQueuedGate = deferred();
    const first = outbox.send(C, 'first', [file('f', 'x.png', 1)]);
    await outbox.send(C, 'second', []);
    services.putQueuedGate.resolve();
    await first;
    await settle();
    expect(bodies(services.sends)).toEqual(['first']);
    expect(outbox.entries.map((e) => [e.body, e.state])).toEqual([
      ['first', 'queued'],
      ['second', 'queued'],
    ]);
    outbox.flush();
    await settle();
    expect(bodies(services.sends)).toEqual(['first', 'first', 'second']);
    expect(outbox.entries).toEqual([]);
  });

  test('retry puts a failed entry back in the queue without its reason, and sends it', async () => {
    let refuse = true;
    services.sendScript = (entry) =>
      refuse
        ? { kind: 'refused', reason: 'no' }
        : { kind: 'sent', message: stored({ id: entry.id }) };
    const { outbox, seen } = open();
    await outbox.send(C, 'x', []);
    await settle();
    expect(outbox.entries).toMatchObject([{ state: 'failed', error: 'no' }]);
    refuse = false;
    outbox.retry('m1');
    expect(seen.changes.at(-2)).toMatchObject([{ state: 'queued', error: null }]);
    await settle();
    expect(outbox.entries).toEqual([]);
    expect(seen.sent.map((m) => m.id)).toEqual(['m1']);
  });

  test('the 30 s poll starts a drain only while online and something waits', async () => {
    vi.useFakeTimers();
    services.onlineNow = false;
    let up = false;
    services.sendScript = (entry) =>
      up ? { kind: 'sent', message: stored({ id: entry.id }) } : { kind: 'retry' };
    const { outbox } = open();
    await outbox.send(C, 'x', []);
    await vi.advanceTimersByTimeAsync(0);
    expect(services.sends).toHaveLength(1);
    up = true;
    await vi.advanceTimersByTimeAsync(OUTBOX_POLL_MS);
    expect(services.sends).toHaveLength(1); // the device says it is offline
    services.onlineNow = true;
    await vi.advanceTimersByTimeAsync(OUTBOX_POLL_MS);
    expect(services.sends).toHaveLength(2);
    expect(outbox.entries).toEqual([]);
  });
});

describe('files', () => {
  test('files then previews, in file order, with progress over all of them', async () => {
    const { outbox, seen } = open();
    await outbox.send(C, 'pics', [file('f1', 'a.png', 100, 10), file('f2', 'b.png', 50)]);
    await settle();
    expect(services.uploads).toEqual([
      { path: `${C}/m1/f1.png`, size: 100, type: 'image/png' },
      { path: `${C}/m1/f1-preview.webp`, size: 10, type: 'image/webp' },
      { path: `${C}/m1/f2.png`, size: 50, type: 'image/png' },
    ]);
    expect(seen.progress).toEqual([
      ['m1', { sent: 100, total: 160 }],
      ['m1', { sent: 110, total: 160 }],
      ['m1', { sent: 160, total: 160 }],
      ['m1', null],
    ]);
    expect(services.sends[0]!.files.map((f) => [f.uploaded, f.previewUploaded])).toEqual([
      [true, true],
      [true, false],
    ]);
    expect(seen.sent[0]!.id).toBe('m1');
    expect(services.deleted).toEqual(['m1']);
  });

  test('an interrupted upload keeps the marks of finished objects; a new start uploads only the rest', async () => {
    services.uploadScript = (path) => (path.endsWith('f2.png') ? 'hang' : { kind: 'done' });
    const first = open();
    await first.outbox.send(C, 'two pictures', [
      file('f1', 'a.png', 100),
      file('f2', 'b.png', 100),
    ]);
    await settle();
    expect(services.hanging.has(`${C}/m1/f2.png`)).toBe(true);
    // The mark of the first object was stored the moment it finished.
    expect(services.storedOutbox()[0]!.files.map((f) => f.uploaded)).toEqual([true, false]);
    expect(services.storedOutbox()[0]!.state).toBe('sending');

    first.outbox.dispose(); // the page goes away mid-upload
    expect(services.hanging.get(`${C}/m1/f2.png`)!.stopped).toBe(true);
    services.uploads = [];
    services.uploadScript = () => ({ kind: 'done' });
    const second = open();
    expect(second.outbox.entries.map((e) => e.state)).toEqual(['queued']);
    await settle();
    expect(services.uploads.map((u) => u.path)).toEqual([`${C}/m1/f2.png`]);
    expect(second.seen.sent.map((m) => m.id)).toEqual(['m1']);
    expect(first.seen.progress.filter(([, p]) => p === null)).toEqual([]);
  });

  test('a file whose bytes are gone fails the entry with its name', async () => {
    services.writeStored(outboxKey(U), [
      {
        id: 'm1',
        conversationId: C,
        senderId: U,
        body: 'x',
        clientSentAt: '2026-01-01T00:00:00Z',
        state: 'queued',
        error: null,
        files: [
          {
            id: 'f1',
            name: 'report.pdf',
            type: 'application/pdf',
            size: 5,
            path: `${C}/m1/f1.pdf`,
            previewPath: null,
            uploaded: false,
            previewUploaded: false,
          },
        ],
      },
    ]);
    const { outbox } = open();
    await settle();
    expect(outbox.entries).toMatchObject([
      { state: 'failed', error: 'report.pdf is no longer on this device.' },
    ]);
    expect(services.uploads).toEqual([]);
    expect(services.sends).toEqual([]);
  });

  test.each<[string, UploadOutcome, string, string | null, number]>([
    [
      'refused upload fails the entry, the next goes on',
      { kind: 'refused', reason: 'The file is larger than 25 MB.' },
      'failed',
      'The file is larger than 25 MB.',
      2,
    ],
    ['retryable upload stops the drain', { kind: 'retry' }, 'queued', null, 0],
  ])('%s', async (_name, outcome, state, error, sends) => {
    services.uploadScript = () => outcome;
    const { outbox } = open();
    services.putQueuedGate = deferred();
    const first = outbox.send(C, 'big', [file('f1', 'a.png', 5)]);
    await outbox.send(C, 'next', []);
    services.putQueuedGate.resolve();
    await first;
    await settle();
    expect(outbox.entries[0]).toMatchObject({ body: 'big', state, error });
    expect(services.sends.length).toBe(sends === 2 ? 1 : 0);
    expect(outbox.entries).toHaveLength(sends === 2 ? 1 : 2);
  });

  test('P0002 uploads every file again once; a second P0002 in the same drain leaves it queued', async () => {
    const answers: SendOutcome['kind'][] = ['reupload', 'reupload'];
    services.sendScript = (entry) => {
      const kind = answers.shift();
      return kind === 'reupload'
        ? { kind }
        : { kind: 'sent', message: stored({ id: entry.id, body: entry.body }) };
    };
    const { outbox } = open();
    services.putQueuedGate = deferred();
    const first = outbox.send(C, 'pic', [file('f1', 'a.png', 5, 2)]);
    await outbox.send(C, 'after', []);
    services.putQueuedGate.resolve();
    await first;
    await settle();
    const paths = [`${C}/m1/f1.png`, `${C}/m1/f1-preview.webp`];
    expect(services.uploads.map((u) => u.path)).toEqual([...paths, ...paths]);
    expect(bodies(services.sends)).toEqual(['pic', 'pic']);
    // Left queued with its files marked uploaded by the second pass; the drain stopped.
    expect(outbox.entries.map((e) => [e.body, e.state])).toEqual([
      ['pic', 'queued'],
      ['after', 'queued'],
    ]);
    // The next drain may upload again once more; this time the backend takes it.
    outbox.flush();
    await settle();
    expect(bodies(services.sends)).toEqual(['pic', 'pic', 'pic', 'after']);
    expect(services.uploads).toHaveLength(4);
    expect(outbox.entries).toEqual([]);
  });

  test('one P0002, then the message is stored', async () => {
    const answers: SendOutcome['kind'][] = ['reupload'];
    services.sendScript = (entry) =>
      answers.shift() === 'reupload'
        ? { kind: 'reupload' }
        : { kind: 'sent', message: stored({ id: entry.id }) };
    const { outbox, seen } = open();
    await outbox.send(C, 'pic', [file('f1', 'a.png', 5)]);
    await settle();
    expect(services.uploads).toHaveLength(2);
    expect(seen.sent).toHaveLength(1);
    expect(outbox.entries).toEqual([]);
  });
});

describe('discard', () => {
  test('during an upload: stops it, removes the entry, its bytes and its finished objects, and moves on', async () => {
    services.uploadScript = (path) => (path.endsWith('f2.png') ? 'hang' : { kind: 'done' });
    const { outbox, seen } = open();
    services.putQueuedGate = deferred();
    const first = outbox.send(C, 'pics', [file('f1', 'a.png', 5, 1), file('f2', 'b.png', 5)]);
    await outbox.send(C, 'text', []);
    services.putQueuedGate.resolve();
    await first;
    await settle();
    const hanging = services.hanging.get(`${C}/m1/f2.png`)!;
    outbox.discard('m1');
    expect(hanging.stopped).toBe(true);
    expect(services.removed).toEqual([[`${C}/m1/f1.png`, `${C}/m1/f1-preview.webp`]]);
    expect(services.deleted).toContain('m1');
    expect(services.queued.has('m1')).toBe(false);
    await settle();
    expect(bodies(services.sends)).toEqual(['text']);
    expect(seen.sent.map((m) => m.body)).toEqual(['text']);
    expect(outbox.entries).toEqual([]);
    expect(services.storedOutbox()).toEqual([]);
  });

  test('an object that completes as its entry is discarded is removed too', async () => {
    services.uploadScript = () => 'hang';
    const { outbox } = open();
    await outbox.send(C, 'pic', [file('f1', 'a.png', 5)]);
    await settle();
    const hanging = services.hanging.get(`${C}/m1/f1.png`)!;
    hanging.finish({ kind: 'done' });
    outbox.discard('m1'); // before the drain saw the upload end
    await settle();
    expect(services.removed).toEqual([[`${C}/m1/f1.png`]]);
  });

  test.each<[string, SendOutcome, string[][]]>([
    [
      'the call under way stores it: its files stay',
      { kind: 'sent', message: stored({ id: 'm1' }) },
      [],
    ],
    ['the call under way fails: its files go', { kind: 'retry' }, [[`${C}/m1/f1.png`]]],
  ])('during send_message, %s', async (_name, outcome, removed) => {
    const answer = deferred<SendOutcome>();
    services.sendScript = () => answer.promise;
    const { outbox, seen } = open();
    await outbox.send(C, 'pic', [file('f1', 'a.png', 5)]);
    await settle();
    expect(services.sends).toHaveLength(1);
    outbox.discard('m1');
    expect(outbox.entries).toEqual([]);
    expect(services.removed).toEqual([]);
    answer.resolve(outcome);
    await settle();
    expect(services.removed).toEqual(removed);
    expect(outbox.entries).toEqual([]);
    expect(services.storedOutbox()).toEqual([]);
    // A message that did get stored still shows as sent.
    expect(seen.sent.map((m) => m.id)).toEqual(outcome.kind === 'sent' ? ['m1'] : []);
  });

  test('of an unknown id does nothing', () => {
    const { outbox } = open();
    outbox.discard('nope');
    expect(services.removed).toEqual([]);
    expect(services.deleted).toEqual([]);
  });
});

describe('dispose', () => {
  test('no callback afterwards; a send_message under way is still recorded, without overwriting a newer outbox', async () => {
    const answer = deferred<SendOutcome>();
    services.sendScript = (entry) => (entry.body === 'slow' ? answer.promise : { kind: 'retry' });
    const first = open();
    await first.outbox.send(C, 'slow', []);
    await settle();
    first.outbox.dispose();
    const changesBefore = first.seen.changes.length;
    const progressBefore = first.seen.progress.length;

    // The screen is mounted again and the user writes a new message meanwhile.
    const second = open();
    await second.outbox.send(C, 'new', []);
    await settle();
    expect(bodies(services.storedOutbox())).toEqual(['slow', 'new']);

    answer.resolve({ kind: 'sent', message: stored({ id: 'm1' }) });
    await settle();
    expect(first.seen.changes).toHaveLength(changesBefore);
    expect(first.seen.sent).toEqual([]);
    expect(first.seen.progress).toHaveLength(progressBefore);
    // The old outbox removed its own entry from the stored copy and nothing else.
    expect(bodies(services.storedOutbox())).toEqual(['new']);
  });

  test('the online event and the poll no longer start anything', async () => {
    vi.useFakeTimers();
    services.sendScript = () => ({ kind: 'retry' });
    const { outbox } = open();
    await outbox.send(C, 'x', []);
    await vi.advanceTimersByTimeAsync(0);
    outbox.dispose();
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(OUTBOX_POLL_MS * 3);
    expect(services.sends).toHaveLength(1);
    expect(await outbox.send(C, 'late', [])).toBe(false);
  });
});

describe('integrity', () => {
  test.each<[string, keyof Recorded]>([
    ['onChange', 'changes'],
    ['onSent', 'sent'],
    ['onProgress', 'progress'],
  ])('an owner whose %s throws cannot leave an entry sending or hold the queue', async (name) => {
    const outbox = new Outbox(
      U,
      {
        onChange: () => {
          if (name === 'onChange') throw new Error('render failed');
        },
        onSent: () => {
          if (name === 'onSent') throw new Error('render failed');
        },
        onProgress: () => {
          if (name === 'onProgress') throw new Error('render failed');
        },
      },
      services,
    );
    outboxes.push(outbox);
    await outbox.send(C, 'one', [file('f1', 'a.png', 5)]);
    await outbox.send(C, 'two', []);
    await settle();
    expect(bodies(services.sends)).toEqual(['one', 'two']);
    expect(outbox.entries).toEqual([]);
    expect(services.storedOutbox()).toEqual([]);
    expect(vi.mocked(console.error)).toHaveBeenCalledWith(
      '[tessivo] messages.callback',
      expect.any(Error),
    );
  });

  test('a fault of its own puts the entry back in the queue, never leaves it sending', async () => {
    services.uploadScript = () => {
      throw new Error('upload engine broke');
    };
    const { outbox } = open();
    await outbox.send(C, 'pic', [file('f1', 'a.png', 5)]);
    await settle();
    expect(outbox.entries.map((e) => e.state)).toEqual(['queued']);
    expect(services.storedOutbox().map((e) => e.state)).toEqual(['queued']);
    services.uploadScript = () => ({ kind: 'done' });
    outbox.flush();
    await settle();
    expect(bodies(services.sends)).toEqual(['pic']);
  });

  test('when the outbox cannot be written to the device, send says so and nothing is queued', async () => {
    services.writeWorks = false;
    const { outbox, seen } = open();
    expect(await outbox.send(C, 'kept by the writer', [file('f1', 'a.png', 5)])).toBe(false);
    await settle();
    expect(outbox.entries).toEqual([]);
    expect(seen.changes).toEqual([]);
    expect(services.queued.size).toBe(0);
    expect(services.sends).toEqual([]);
  });

  test('a failed read of the queued files is not "no longer on this device": it waits', async () => {
    services.getQueuedWorks = false;
    const { outbox } = open();
    await outbox.send(C, 'pic', [file('f1', 'a.png', 5)]);
    await settle();
    expect(outbox.entries.map((e) => [e.state, e.error])).toEqual([['queued', null]]);
    services.getQueuedWorks = true;
    outbox.flush();
    await settle();
    expect(bodies(services.sends)).toEqual(['pic']);
  });

  test('two windows of one user never overwrite each other’s entries', async () => {
    services.sendScript = () => ({ kind: 'retry' });
    const a = open();
    const b = open();
    await a.outbox.send(C, 'from a', []);
    await b.outbox.send(C, 'from b', []);
    await a.outbox.send(C, 'from a again', []);
    await settle();
    expect(bodies(services.storedOutbox())).toEqual(['from a', 'from b', 'from a again']);
    // Each window takes the other's entries in at its next write.
    expect(bodies(a.outbox.entries)).toEqual(['from a', 'from b', 'from a again']);

    // One window sends everything; the other lets go of what was sent at its next write.
    services.sendScript = (entry) => ({ kind: 'sent', message: stored({ id: entry.id }) });
    a.outbox.flush();
    await settle();
    expect(services.storedOutbox()).toEqual([]);
    services.sendScript = () => ({ kind: 'retry' });
    await b.outbox.send(C, 'from b again', []);
    await settle();
    expect(bodies(services.storedOutbox())).toEqual(['from b again']);
    expect(bodies(b.outbox.entries)).toEqual(['from b again']);
  });
});

describe('the stored outbox', () => {
  test('a malformed entry is dropped alone; "sending" comes back as "queued"', async () => {
    const entry = (id: string, extra: Record<string, unknown> = {}) => ({
      id,
      conversationId: C,
      senderId: U,
      body: id,
      clientSentAt: '2026-01-01T00:00:00Z',
      state: 'queued',
      error: null,
      files: [],
      ...extra,
    });
    services.sendScript = () => ({ kind: 'retry' });
    services.writeStored(outboxKey(U), [
      entry('a', { state: 'sending' }),
      entry('b', {
        files: [
          {
            id: 'f',
            name: 'n',
            type: 't',
            size: '5',
            path: 'p',
            previewPath: null,
            uploaded: false,
            previewUploaded: false,
          },
        ],
      }),
      entry('c', { state: 'failed', error: 'why' }),
      { ...entry('d'), files: undefined },
    ]);
    const { outbox } = open();
    expect(outbox.entries.map((e) => [e.id, e.state, e.files])).toEqual([
      ['a', 'queued', []],
      ['c', 'failed', []],
      ['d', 'queued', []],
    ]);
    await settle();
    expect(bodies(services.sends)).toEqual(['a']);
  });
});

test('an entry cut off while sending by a stop goes out after the ones before it', async () => {
  const entry = (id: string, state: string) => ({
    id,
    conversationId: C,
    senderId: U,
    body: id,
    clientSentAt: '2026-01-01T00:00:00Z',
    state,
    error: null,
    files: [],
  });
  services.writeStored(outboxKey(U), [entry('before', 'queued'), entry('cut off', 'sending')]);
  const { outbox } = open();
  await settle();
  expect(bodies(services.sends)).toEqual(['before', 'cut off']);
  expect(outbox.entries).toEqual([]);
});

test('a trigger is never lost, whenever it comes while a drain finishes', async () => {
  // The second message is written at every point of the first one's drain in turn,
  // down to the single promise step, the moment the drain finds the queue empty included.
  const microtasks = async (n: number) => {
    for (let k = 0; k < n; k++) await Promise.resolve();
  };
  for (let offset = 0; offset < 80; offset++) {
    services = new Scripted();
    const { outbox, seen } = open();
    await microtasks(5); // the opening drain has found nothing
    void outbox.send(C, 'first', []);
    await microtasks(offset);
    void outbox.send(C, 'second', []);
    await microtasks(200);
    expect(
      seen.sent.map((m) => m.body),
      `second message at step ${offset}`,
    ).toEqual(['first', 'second']);
    outbox.dispose();
  }
});
