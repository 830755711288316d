// The operations on files that were sent: a conversation's shared files, downloads through
// the device's cache, deleting, checking whether a file is gone, and saving to disk. None
// of them throws; each answers with its value, null, or an OpResult with the sentence.

import { FunctionsError, FunctionsRelayError } from '@supabase/supabase-js';
import { DELETE_FILE_TEXTS, functionFailureText } from '../backend/codes';
import { classifyFunctionFailure, deleteFile as deleteFileFunction } from '../backend/functions';
import { downloadAttachment } from '../backend/storage';
import { logFailure, resultOf, valueOf } from '../backend/request';
import { fileStillThere, sharedFiles } from '../backend/tables';
import { ErrorText } from '../core/errorText';
import { isTimeout } from '../core/failures';
import { logError } from '../core/log';
import { fail, ok, type OpResult } from '../core/opResult';
import { inShell } from '../core/shell';
import {
  SAVE_LINK_LIFE_MS,
  sharedFileFromRow,
  type Attachment,
  type SharedFile,
} from './attachments';
import { fileStore } from './fileStore';

// ---------------------------------------------------------------------------------------
// Shared files

export interface SharedPage {
  /** Up to 30 files, newest first. */
  files: SharedFile[];
  /** More files exist before the last of these. */
  hasMore: boolean;
}

/**
 * A page of the conversation's files whose message is not deleted, newest first; with
 * `last` (the last file shown), the page before it.
 */
export async function listShared(
  conversationId: string,
  last?: SharedFile,
): Promise<OpResult<SharedPage>> {
  const result = resultOf(
    'attachment.shared',
    await sharedFiles(
      conversationId,
      last ? { createdAt: last.createdAt, id: last.id } : undefined,
    ),
  );
  if (!result.ok) return result;
  const { rows, hasMore } = result.value;
  return ok({ files: rows.map(sharedFileFromRow), hasMore });
}

// ---------------------------------------------------------------------------------------
// Downloads

// Downloads under way, per user and path, so that two views of one file share a request.
const inFlight = new Map<string, Promise<Blob | null>>();

/**
 * A sent file, its full picture or its preview (by `previewPath`): from the device when it
 * was downloaded before, else from the server, keeping a copy on the device. Null when it
 * could not be had.
 */
export function download(userId: string, path: string): Promise<Blob | null> {
  const key = `${userId}\n${path}`;
  const running = inFlight.get(key);
  if (running) return running;
  const pending = fetchThroughCache(userId, path).finally(() => inFlight.delete(key));
  inFlight.set(key, pending);
  return pending;
}

async function fetchThroughCache(userId: string, path: string): Promise<Blob | null> {
  const kept = await fileStore.readDownload(userId, path);
  if (kept) return kept;
  // No time-out: a large file takes long on a slow link.
  const blob = valueOf('attachment.download', await downloadAttachment(path));
  if (blob === null) return null;
  // The cache may turn it away by size; the caller gets the file either way.
  await fileStore.storeDownload(userId, path, blob);
  return blob;
}

// ---------------------------------------------------------------------------------------
// Deleting

export interface FileDeletion {
  /** Deleting the file also deleted the message that carried it. */
  messageDeleted: boolean;
}

const NEEDS_CONNECTION = 'Deleting needs a connection. ';

/**
 * Deletes a sent file for everyone (only its sender may), and the device's copies of it
 * and its preview.
 */
export async function deleteFile(
  userId: string,
  attachment: Attachment,
): Promise<OpResult<FileDeletion>> {
  const answer = await deleteFileFunction(attachment.id);
  if (answer.error === null) {
    const keys = [attachment.path];
    if (attachment.previewPath !== null) keys.push(attachment.previewPath);
    await fileStore.forgetDownloads(userId, keys);
    return ok({ messageDeleted: answer.data.messageDeleted });
  }
  const failure = answer.error;
  // The time-out and anything thrown on the way: worded by the general rule, and logged
  // whatever they are (a time-out here leaves the user unsure whether the file went).
  if (isTimeout(failure) || !(failure instanceof FunctionsError)) {
    logError('attachment.delete', failure);
    return fail(ErrorText(failure));
  }
  // The request did not reach the function: a connection matter.
  if (failure instanceof FunctionsRelayError) return fail(NEEDS_CONNECTION + ErrorText(failure));
  const kind = await classifyFunctionFailure(failure);
  if (kind === 'connection') return fail(NEEDS_CONNECTION + ErrorText(failure));
  if (kind !== 'forbidden') logError('attachment.delete', failure);
  return fail(functionFailureText(kind, DELETE_FILE_TEXTS) ?? DELETE_FILE_TEXTS.failed);
}

// ---------------------------------------------------------------------------------------
// Checking

export interface DeletedCheck {
  /** The file is no longer attached to its message (or the message is gone). */
  gone: boolean;
  /** When the message itself was deleted, or null. */
  messageDeletedAt: string | null;
}

/**
 * Whether the file at `path` is still attached to its message, after an announcement that
 * it was deleted; null when the answer is unknown, and then nothing should change.
 */
export async function checkDeleted(messageId: string, path: string): Promise<DeletedCheck | null> {
  const answer = await fileStillThere(messageId);
  if (answer.error !== null) {
    logFailure('attachment.checkDeleted', answer);
    return null;
  }
  const row = answer.data;
  if (row === null) return { gone: true, messageDeletedAt: null };
  return {
    gone: !row.message_attachments.some((file) => file.storage_path === path),
    messageDeletedAt: row.deleted_at,
  };
}

// ---------------------------------------------------------------------------------------
// Saving

/**
 * Saves a file the way the web view saves a download: through a link with a download
 * name. Inside the desktop host it lands in the Downloads folder and the sentence for the
 * user is given; a plain browser shows its own download and nothing is given.
 */
export function saveToDisk(blob: Blob, name: string): string | null {
  const address = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  link.rel = 'noopener';
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The save reads the blob after the click returns; give it a minute.
  setTimeout(() => URL.revokeObjectURL(address), SAVE_LINK_LIFE_MS);
  return inShell() ? `${name} was saved to your Downloads folder.` : null;
}
