// Test-only entry page: the user's outbox, made the way the chat screen makes it (the
// program's own device storage, local file store, upload engine and backend), on
// `window.outboxHarness`, with what its callbacks reported and a way to put a stored
// outbox on the device as another run (or another version) left it. Bundled by
// testPages.ts with the backend address the test gives; never part of dist/.

import { objectPaths } from '../../../client/files/attachments';
import { fileStore } from '../../../client/files/fileStore';
import type { Message } from '../../../client/messaging/message';
import { Outbox, type OutgoingFile } from '../../../client/messaging/outbox';
import { outboxKey, type OutboxEntry } from '../../../client/messaging/outboxFormat';
import { backendSteps, captureLogs, patterned, type BackendSteps, type LogLines } from './common';

/** A file to make in the page: `seed` decides its bytes, `preview` a preview picture. */
export interface MadeFile {
  id: string;
  name: string;
  type: string;
  size: number;
  seed: number;
  preview: { size: number; type: string } | null;
}

export interface OutboxHarness extends BackendSteps {
  /** Writes the stored outbox of `userId` as given, before an outbox reads it. */
  store(userId: string, value: unknown): void;
  /** The stored outbox of `userId`, parsed as JSON but not checked. */
  stored(userId: string): unknown;
  /** Keeps a message's files on the device, as queuing does. */
  keepFiles(userId: string, messageId: string, files: MadeFile[]): Promise<boolean>;
  paths: typeof objectPaths;
  /** Ids of the files of a message still kept on the device. */
  keptFiles(userId: string, messageId: string): Promise<string[]>;
  /** Makes the user's outbox (which starts a drain when an entry waits). */
  open(userId: string): void;
  send(conversationId: string, body: string, files: MadeFile[]): Promise<boolean>;
  entries(): readonly OutboxEntry[];
  flush(): void;
  retry(entryId: string): void;
  dispose(): void;
  /** What the outbox reported: every change as entry id and state, and the sent messages. */
  changes: { id: string; state: string }[][];
  sent: Message[];
  logs: LogLines;
}

declare global {
  interface Window {
    outboxHarness?: OutboxHarness;
  }
}

const logs = captureLogs();
let outbox: Outbox | null = null;

function current(): Outbox {
  if (!outbox) throw new Error('no outbox: call open first');
  return outbox;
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

const harness: OutboxHarness = {
  ...backendSteps,
  store: (userId, value) => localStorage.setItem(outboxKey(userId), JSON.stringify(value)),
  stored(userId) {
    const text = localStorage.getItem(outboxKey(userId));
    return text === null ? null : (JSON.parse(text) as unknown);
  },
  keepFiles: (userId, messageId, files) =>
    fileStore.putQueued(
      userId,
      files.map((f) => {
        const { file, preview } = made(f);
        return { id: f.id, messageId, name: f.name, type: f.type, size: f.size, file, preview };
      }),
    ),
  paths: objectPaths,
  keptFiles: async (userId, messageId) =>
    ((await fileStore.getQueued(userId, messageId)) ?? []).map((f) => f.id),
  open(userId) {
    outbox?.dispose();
    outbox = new Outbox(userId, {
      onChange: (entries) =>
        harness.changes.push(entries.map((e) => ({ id: e.id, state: e.state }))),
      onSent: (message) => harness.sent.push(message),
      onProgress: () => {},
    });
  },
  send: (conversationId, body, files) => current().send(conversationId, body, files.map(made)),
  entries: () => current().entries,
  flush: () => current().flush(),
  retry: (entryId) => current().retry(entryId),
  dispose: () => current().dispose(),
  changes: [],
  sent: [],
  logs,
};

window.outboxHarness = harness;
