// Attachments: the record of a sent file, the rules that decide which picked files a
// message may carry, how their objects are named, and how sizes read. Everything here is
// pure; the operations on sent files are in attachmentService.ts.

import type { EmbeddedAttachmentRow, SharedFileRow } from '../backend/rows';
import { PICTURE_EXTENSION, attachmentPath, attachmentPreviewPath } from '../backend/storage';
import { dayLabel, timeLabel, type Instant } from '../core/dates';
import { isRecord, isString, isStringOrNull } from '../core/guards';

/** One file of a message. */
export interface Attachment {
  /**
   * The `message_attachments` row id for a file read from the backend (the key for
   * deleting); the file id chosen on pick for a message this device has just sent.
   */
  id: string;
  name: string;
  /** MIME type as sent. */
  type: string;
  /** Bytes. */
  size: number;
  /** Object path in bucket `attachments`. */
  path: string;
  /** Object path of the preview picture, or null when there is none. */
  previewPath: string | null;
}

/** One row of a conversation's shared-files list. */
export interface SharedFile extends Attachment {
  messageId: string;
  /** The message's sender: the uploader. */
  senderId: string;
  /** When the attachment row was created, as the backend wrote it. */
  createdAt: string;
}

/** 25 MiB; a file of exactly this size is accepted. */
export const LARGEST_FILE = 26214400;
export const FILES_PER_MESSAGE = 10;
/** The type given to a picked file that comes without one. */
export const UNKNOWN_TYPE = 'application/octet-stream';
/** How long a save link's object address lives. */
export const SAVE_LINK_LIFE_MS = 60000;

/** Shown with a preview and prepared on pick. */
export const PICTURE_TYPES: ReadonlySet<string> = new Set([
  'image/png',
  'image/jpeg',
  'image/webp',
  'image/gif',
]);

/** Pictures the image pipeline can shrink. */
export const SHRINKABLE_TYPES: ReadonlySet<string> = new Set([
  'image/jpeg',
  'image/png',
  'image/webp',
]);

export function isPicture(type: string): boolean {
  return PICTURE_TYPES.has(type);
}

export function isShrinkable(type: string): boolean {
  return SHRINKABLE_TYPES.has(type);
}

// ---------------------------------------------------------------------------------------
// Records

/** Whether a value read back from the device is a whole `Attachment`. */
export function isAttachment(value: unknown): value is Attachment {
  if (!isRecord(value)) return false;
  const { id, name, type, size, path, previewPath } = value;
  return (
    isString(id) &&
    isString(name) &&
    isString(type) &&
    typeof size === 'number' &&
    isString(path) &&
    isStringOrNull(previewPath)
  );
}

/** A copy of the `Attachment` fields of a value read back from the device, or null. */
export function parseAttachment(value: unknown): Attachment | null {
  if (!isAttachment(value)) return null;
  const { id, name, type, size, path, previewPath } = value;
  return { id, name, type, size, path, previewPath };
}

/** A file as a message read embeds it. */
export function attachmentFromRow(row: EmbeddedAttachmentRow): Attachment {
  return {
    id: row.id,
    name: row.file_name,
    type: row.mime_type,
    size: row.size_bytes,
    path: row.storage_path,
    previewPath: row.preview_path,
  };
}

export function sharedFileFromRow(row: SharedFileRow): SharedFile {
  return {
    ...attachmentFromRow(row),
    messageId: row.message_id,
    senderId: row.messages.sender_id,
    createdAt: row.created_at,
  };
}

// ---------------------------------------------------------------------------------------
// Picking

export interface PickedFile {
  readonly name: string;
  readonly size: number;
}

export interface Acceptance {
  /** Indexes into the picked files, in pick order. */
  accepted: number[];
  /** One sentence per file turned away, in pick order. */
  problems: string[];
}

/**
 * Which of the picked (or dropped) files may join a draft that already carries
 * `attachedCount` files. An empty or oversized file is turned away for what it is even
 * when the draft is full.
 */
export function acceptFiles(attachedCount: number, files: readonly PickedFile[]): Acceptance {
  const accepted: number[] = [];
  const problems: string[] = [];
  files.forEach((file, index) => {
    if (file.size > LARGEST_FILE) {
      problems.push(`${file.name} is ${sizeText(file.size)}; the limit is 25 MB.`);
    } else if (file.size === 0) {
      problems.push(`${file.name} is empty.`);
    } else if (attachedCount + accepted.length >= FILES_PER_MESSAGE) {
      problems.push(`${file.name} wasn't added: at most ${FILES_PER_MESSAGE} files per message.`);
    } else {
      accepted.push(index);
    }
  });
  return { accepted, problems };
}

// ---------------------------------------------------------------------------------------
// Names and paths

const USABLE_EXTENSION = /^[a-z0-9]{1,10}$/;

/**
 * The extension an object path may carry: what follows the last dot, lower-cased, when
 * it is 1 to 10 letters a-z or digits and the dot is neither first nor last; else "".
 */
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return '';
  const extension = name.slice(dot + 1).toLowerCase();
  return USABLE_EXTENSION.test(extension) ? extension : '';
}

/** The name a picture sent in another type goes by: its extension swapped for the type's. */
export function renameForType(name: string, type: string): string {
  const extension = PICTURE_EXTENSION[type];
  if (extension === undefined) return name;
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${stem}.${extension}`;
}

export interface ObjectPaths {
  path: string;
  /** Null when there is no preview, or its type has no preview form. */
  previewPath: string | null;
}

/**
 * Where a file and its preview are stored: conversation, message and file id, the
 * extension of the name that is sent, and "-preview" with the preview type's extension.
 */
export function objectPaths(
  conversationId: string,
  messageId: string,
  fileId: string,
  name: string,
  previewType: string | null,
): ObjectPaths {
  return {
    path: attachmentPath(conversationId, messageId, fileId, fileExtension(name)),
    previewPath: attachmentPreviewPath(conversationId, messageId, fileId, previewType),
  };
}

// ---------------------------------------------------------------------------------------
// Wording

const KiB = 1024;
const MiB = 1048576;

/** "512 B", "2 KB", "1.0 MB", "25 MB": whole numbers except one decimal below 10 MB. */
export function sizeText(bytes: number): string {
  if (bytes < KiB) return `${bytes} B`;
  if (bytes < MiB) return `${Math.round(bytes / KiB)} KB`;
  const megabytes = bytes / MiB;
  if (megabytes >= 10) return `${Math.round(megabytes)} MB`;
  // Counting in tenths keeps the digit exact: bytes / 2^20 times ten is exact in a double.
  const tenths = Math.round(megabytes * 10);
  return `${Math.floor(tenths / 10)}.${tenths % 10} MB`;
}

/**
 * "Uploaded by Ann · Today 09:05": who shared a file and when. `uploader` is null for
 * the user's own files.
 */
export function uploaderCaption(
  uploader: string | null,
  createdAt: Instant,
  now: Instant,
  timeZone?: string,
): string {
  const when = `${dayLabel(createdAt, now, timeZone)} ${timeLabel(createdAt, timeZone)}`;
  return `Uploaded by ${uploader ?? 'you'} · ${when}`;
}

// ---------------------------------------------------------------------------------------
// The shared-files list

/** Puts a newly shared file first, unless the list has it already. */
export function addShared(list: readonly SharedFile[], file: SharedFile): SharedFile[] {
  return list.some((f) => f.path === file.path) ? [...list] : [file, ...list];
}

/** Adds a further page at the end, without files the list has already. */
export function appendShared(
  list: readonly SharedFile[],
  more: readonly SharedFile[],
): SharedFile[] {
  const seen = new Set(list.map((f) => f.path));
  const out = [...list];
  for (const file of more) {
    if (seen.has(file.path)) continue;
    seen.add(file.path);
    out.push(file);
  }
  return out;
}

export function removeShared(list: readonly SharedFile[], path: string): SharedFile[] {
  return list.filter((f) => f.path !== path);
}
