// Test-only entry page: the upload engine and the attachment operations on
// `window.filesHarness`, with the few backend steps a test needs around them (an account,
// a channel and its invite, storing a message that names uploaded files). Bundled by
// testPages.ts with the backend address the test gives; never part of dist/.

import { sendMessage } from '../../../client/backend/rpc';
import {
  checkDeleted,
  deleteFile,
  download,
  listShared,
  saveToDisk,
} from '../../../client/files/attachmentService';
import { objectPaths, type Attachment, type SharedFile } from '../../../client/files/attachments';
import { fileStore } from '../../../client/files/fileStore';
import {
  removeUploads,
  start,
  type UploadHandle,
  type UploadOutcome,
} from '../../../client/files/upload';
import {
  backendSteps,
  captureLogs,
  digest,
  failure,
  patterned,
  type BackendSteps,
  type LogLines,
} from './common';

export interface BlobSummary {
  size: number;
  type: string;
  sha256: string;
}

async function summary(blob: Blob | null): Promise<BlobSummary | null> {
  if (blob === null) return null;
  return { size: blob.size, type: blob.type, sha256: (await digest(blob))! };
}

export interface UploadRun {
  outcome: UploadOutcome | null;
  progress: number[];
}

export interface FilesHarness extends BackendSteps {
  sha256(size: number, seed: number): Promise<string>;
  /** Keeps a message's file (and a preview) on the device, as the outbox does when queuing. */
  queue(
    userId: string,
    file: { id: string; messageId: string; name: string; type: string; size: number; seed: number },
    preview: { size: number; type: string } | null,
  ): Promise<boolean>;
  /** Starts uploading a queued file (or its preview) from the device; `key` names the run. */
  uploadQueued(
    key: string,
    userId: string,
    messageId: string,
    fileId: string,
    part: 'file' | 'preview',
    path: string,
  ): Promise<boolean>;
  /** Starts uploading a patterned blob made in the page. */
  uploadMade(key: string, path: string, size: number, seed: number, type: string): void;
  /** The run's outcome, once it has one. */
  outcome(key: string): Promise<UploadOutcome>;
  run(key: string): UploadRun;
  stop(key: string): void;
  /** The resume records in local storage: key and parsed value. */
  resumeRecords(): { key: string; value: unknown }[];
  removeUploads(paths: string[]): Promise<void>;
  paths: typeof objectPaths;
  send(
    messageId: string,
    conversationId: string,
    body: string,
    files: { storage_path: string; preview_path: string | null; file_name: string }[],
  ): Promise<string | null>;
  listShared(conversationId: string, last?: SharedFile): ReturnType<typeof listShared>;
  download(userId: string, path: string): Promise<BlobSummary | null>;
  cached(userId: string, path: string): Promise<BlobSummary | null>;
  deleteFile(userId: string, attachment: Attachment): ReturnType<typeof deleteFile>;
  checkDeleted: typeof checkDeleted;
  saveToDisk(size: number, seed: number, name: string): string | null;
  logs: LogLines;
}

declare global {
  interface Window {
    filesHarness?: FilesHarness;
  }
}

const logs = captureLogs();

const runs = new Map<string, { handle: UploadHandle; run: UploadRun }>();

function track(key: string, handle: UploadHandle, run: UploadRun): void {
  runs.set(key, { handle, run });
  void handle.result.then((outcome) => (run.outcome = outcome));
}

function launch(key: string, path: string, blob: Blob, type: string): void {
  const run: UploadRun = { outcome: null, progress: [] };
  track(
    key,
    start(path, blob, type, (sent) => run.progress.push(sent)),
    run,
  );
}

window.filesHarness = {
  ...backendSteps,
  sha256: async (size, seed) => (await digest(patterned(size, seed, '')))!,
  queue: (userId, file, preview) =>
    fileStore.putQueued(userId, [
      {
        id: file.id,
        messageId: file.messageId,
        name: file.name,
        type: file.type,
        size: file.size,
        file: patterned(file.size, file.seed, file.type),
        preview: preview ? patterned(preview.size, file.seed + 1, preview.type) : null,
      },
    ]),
  async uploadQueued(key, userId, messageId, fileId, part, path) {
    const record = ((await fileStore.getQueued(userId, messageId)) ?? []).find(
      (f) => f.id === fileId,
    );
    const blob = part === 'file' ? record?.file : record?.preview;
    if (!blob) return false;
    launch(key, path, blob, part === 'file' ? record!.type : blob.type);
    return true;
  },
  uploadMade: (key, path, size, seed, type) => launch(key, path, patterned(size, seed, type), type),
  outcome: (key) => runs.get(key)!.handle.result,
  run: (key) => runs.get(key)!.run,
  stop: (key) => runs.get(key)!.handle.stop(),
  resumeRecords() {
    const out: { key: string; value: unknown }[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i)!;
      if (key.startsWith('tus::')) out.push({ key, value: JSON.parse(localStorage.getItem(key)!) });
    }
    return out;
  },
  removeUploads: (paths) => removeUploads(paths),
  paths: objectPaths,
  async send(id, conversationId, body, attachments) {
    const answer = await sendMessage({
      id,
      conversationId,
      body,
      clientSentAt: new Date().toISOString(),
      attachments,
    });
    return answer.error === null ? null : failure(answer.error);
  },
  listShared: (conversationId, last) => listShared(conversationId, last),
  download: async (userId, path) => summary(await download(userId, path)),
  cached: async (userId, path) => summary(await fileStore.readDownload(userId, path)),
  deleteFile: (userId, attachment) => deleteFile(userId, attachment),
  checkDeleted,
  saveToDisk: (size, seed, name) => saveToDisk(patterned(size, seed, 'application/pdf'), name),
  logs,
};
