// Storage buckets, the object-path rules and the storage requests. Avatar requests are
// bounded by the request time-out; attachment downloads and removals are not (a large file
// may take long on a slow link), and neither are the two requests built by hand: the
// resumable upload and the ranged model download, whose addresses and headers are here.

import { backendClient } from './client';
import { projectEndpoint } from '../core/config';
import { request, nothing, type Answer } from './request';
import { BUCKET } from './names';

// ---------------------------------------------------------------------------------------
// Object paths

/** Extensions of the picture types that previews and avatars are stored as. */
export const PICTURE_EXTENSION: Readonly<Record<string, string>> = {
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/png': 'png',
};

/**
 * The file's object in bucket `attachments`: conversation, message and file id joined by
 * slashes, then "." and the extension when the file name has a usable one (an empty
 * `extension` means none).
 */
export function attachmentPath(
  conversationId: string,
  messageId: string,
  fileId: string,
  extension: string,
): string {
  const base = `${conversationId}/${messageId}/${fileId}`;
  return extension === '' ? base : `${base}.${extension}`;
}

/**
 * The preview's object beside it: "-preview." and the extension of the preview's type, or
 * null when the type has none (then there is no preview object).
 */
export function attachmentPreviewPath(
  conversationId: string,
  messageId: string,
  fileId: string,
  previewType: string | null,
): string | null {
  const extension = previewType === null ? undefined : PICTURE_EXTENSION[previewType];
  if (extension === undefined) return null;
  return `${conversationId}/${messageId}/${fileId}-preview.${extension}`;
}

/**
 * A new object path for the user's picture in bucket `avatars`: the user's folder, a new
 * random name, and the extension of the picture's type (`webp` for any other type).
 */
export function avatarPath(
  userId: string,
  mediaType: string,
  name: string = crypto.randomUUID(),
): string {
  return `${userId}/${name}.${PICTURE_EXTENSION[mediaType] ?? 'webp'}`;
}

// ---------------------------------------------------------------------------------------
// Avatars (bounded)

/** Uploads a picture; never overwrites an existing object. */
export function uploadAvatar(
  path: string,
  picture: Blob,
  contentType: string,
): Promise<Answer<true>> {
  return request(
    'avatar upload answer',
    () =>
      backendClient()
        .storage.from(BUCKET.avatars)
        .upload(path, picture, { contentType, upsert: false }),
    nothing,
  );
}

export function downloadAvatar(path: string): Promise<Answer<Blob>> {
  return request(
    'avatar download',
    () => backendClient().storage.from(BUCKET.avatars).download(path),
    (data) => (data instanceof Blob ? data : null),
  );
}

export function removeAvatar(path: string): Promise<Answer<true>> {
  return request(
    'avatar removal answer',
    () => backendClient().storage.from(BUCKET.avatars).remove([path]),
    nothing,
  );
}

// ---------------------------------------------------------------------------------------
// Attachments (not bounded)

export function downloadAttachment(path: string): Promise<Answer<Blob>> {
  return request(
    'attachment download',
    () => backendClient().storage.from(BUCKET.attachments).download(path),
    (data) => (data instanceof Blob ? data : null),
    { bounded: false },
  );
}

/** Removes uploaded objects of a message that was discarded before it was sent, in one request. */
export function removeAttachments(paths: readonly string[]): Promise<Answer<true>> {
  if (paths.length === 0) return Promise.resolve({ data: true, error: null });
  return request(
    'attachment removal answer',
    () =>
      backendClient()
        .storage.from(BUCKET.attachments)
        .remove([...paths]),
    nothing,
    { bounded: false },
  );
}

// ---------------------------------------------------------------------------------------
// Requests built by hand

/**
 * The signed-in user's current access token, or null when signed out (or when no session
 * can be had). The backend client refreshes a token that is about to expire before it
 * gives it, so a hand-built request reads it just before it goes out.
 */
export async function accessToken(): Promise<string | null> {
  try {
    const { data } = await backendClient().auth.getSession();
    return data.session?.access_token ?? null;
  } catch {
    return null;
  }
}

/**
 * The credentials of a hand-built request: the publishable key, and the signed-in user's
 * current access token (or the key when signed out).
 */
export async function credentialHeaders(): Promise<{ apikey: string; Authorization: string }> {
  const { key } = projectEndpoint('');
  // Without a session the request goes out with the key, and the server says no.
  const token = (await accessToken()) ?? key;
  return { apikey: key, Authorization: `Bearer ${token}` };
}

/** The tus endpoint of resumable uploads. */
export const RESUMABLE_UPLOAD_PATH = '/storage/v1/upload/resumable';

export function resumableUploadUrl(): string {
  return projectEndpoint(RESUMABLE_UPLOAD_PATH).url;
}

/** Headers of every resumable-upload request besides the credentials: never overwrite. */
export const RESUMABLE_UPLOAD_HEADERS = { 'x-upsert': 'false' } as const;

/** The upload metadata of an attachment object. */
export function resumableUploadMetadata(
  objectName: string,
  contentType: string,
): Record<string, string> {
  return {
    bucketName: BUCKET.attachments,
    objectName,
    contentType,
    cacheControl: '3600',
  };
}

/** Upload statuses with a meaning of their own. */
export const UPLOAD_STATUS = {
  /** The object exists already: the upload counts as done. */
  exists: 409,
  forbidden: 403,
  tooLarge: 413,
  /** Another request still holds the upload: not a refusal, try again. */
  locked: 423,
} as const;

/**
 * The address path of one file of a model in bucket `ml-models` (the model's folder, then
 * the file's path inside it), fetched by hand with a Range header and the credentials.
 */
export function modelFilePath(folder: string, path: string): string {
  return `/storage/v1/object/authenticated/${BUCKET.mlModels}/${folder}/${path}`;
}

/** Statuses of a model download after which trying again cannot help. */
export const MODEL_PERMANENT_STATUSES: ReadonlySet<number> = new Set([400, 401, 403, 404]);
