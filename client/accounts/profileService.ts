// The operations on the signed-in user's own profile (name and picture) and on the names
// of the people they talk to. None of them throws: each answers with an OpResult carrying
// the sentence to show, or with nothing when the caller simply keeps what it has.

import { resultOf, valueOf, type Answer } from '../backend/request';
import type { ProfileRow } from '../backend/rows';
import { avatarPath, downloadAvatar, removeAvatar, uploadAvatar } from '../backend/storage';
import { displayNames, ownProfile, renameProfile, setAvatarPath } from '../backend/tables';
import { ErrorText, type ErrorTexts } from '../core/errorText';
import { errorCode } from '../core/failures';
import { fail, ok, type OpResult } from '../core/opResult';
import { fileStore, type FileStore } from '../files/fileStore';
import { isObjectPath } from './profile/deviceCopies';

/** `id`, `display_name` (1 to 80 characters on the server) and `avatar_path` (or null). */
export type ProfileRecord = ProfileRow;

/** The server's check on the name's length. */
export const PROFILE_TEXTS: ErrorTexts = { '23514': 'Use 1 to 80 characters.' };

/** Where the device's download cache keeps a picture of bucket "avatars". */
export function avatarCacheKey(path: string): string {
  return `avatars/${path}`;
}

/** The download cache as the picture operations use it. */
export type PictureCache = Pick<FileStore, 'readDownload' | 'storeDownload'>;

/**
 * A profile answer as a result. A refusal the table words is the user's to fix, not a
 * fault, so it is not logged; anything else is, unless the server was out of reach.
 */
function profileResult(
  context: string,
  answer: Answer<ProfileRow>,
  texts: ErrorTexts = {},
): OpResult<ProfileRecord> {
  if (answer.error !== null) {
    const code = errorCode(answer.error);
    if (code !== undefined && Object.hasOwn(texts, code))
      return fail(ErrorText(answer.error, texts));
  }
  return resultOf(context, answer, { texts });
}

export async function getProfile(userId: string): Promise<OpResult<ProfileRecord>> {
  return profileResult('profile.get', await ownProfile(userId), PROFILE_TEXTS);
}

/** Saves the name, trimmed; the answer holds the name as the server stored it. */
export async function updateDisplayName(
  userId: string,
  name: string,
): Promise<OpResult<ProfileRecord>> {
  return profileResult(
    'profile.updateDisplayName',
    await renameProfile(userId, name),
    PROFILE_TEXTS,
  );
}

export async function updateAvatarPath(
  userId: string,
  path: string | null,
): Promise<OpResult<ProfileRecord>> {
  return profileResult('profile.updateAvatarPath', await setAvatarPath(userId, path));
}

/** Names by user id; null when they could not be had (the caller keeps what it has). */
export async function fetchDisplayNames(
  userIds: readonly string[],
): Promise<Map<string, string> | null> {
  if (userIds.length === 0) return new Map();
  return valueOf('profile.displayNames', await displayNames(userIds));
}

/** Deletes a picture object; a failure only leaves the object behind, so it is logged and let be. */
export async function removePictureObject(path: string): Promise<void> {
  valueOf('avatar.remove', await removeAvatar(path));
}

export interface UploadedPicture {
  /** The picture's object path in bucket "avatars", now on the profile. */
  path: string;
  picture: Blob;
}

/**
 * Makes `picture` (already prepared) the user's profile picture: uploads it under a new
 * path, never overwriting, and points the profile at it. When the profile cannot be
 * pointed at it, the new object is removed again, so a failure leaves the previous
 * picture in place and nothing behind. On success the picture is kept on the device and
 * the previous object, if any, is removed.
 */
export async function uploadPicture(
  userId: string,
  picture: Blob,
  previousPath: string | null,
  cache: PictureCache = fileStore,
): Promise<OpResult<UploadedPicture>> {
  const type = picture.type || 'image/webp';
  const path = avatarPath(userId, type);
  const uploaded = resultOf('avatar.upload', await uploadAvatar(path, picture, type));
  if (!uploaded.ok) return uploaded;
  const updated = await updateAvatarPath(userId, path);
  if (!updated.ok) {
    await removePictureObject(path);
    return updated;
  }
  await cache.storeDownload(userId, avatarCacheKey(path), picture);
  if (previousPath !== null && previousPath !== path) await removePictureObject(previousPath);
  return ok({ path, picture });
}

/**
 * A profile picture's bytes: from the device's download cache, else downloaded (within
 * the request time-out) and kept there. Null when it cannot be had.
 */
export async function pictureForDisplay(
  userId: string,
  path: string,
  cache: PictureCache = fileStore,
): Promise<Blob | null> {
  if (!isObjectPath(path)) return null;
  const key = avatarCacheKey(path);
  const kept = await cache.readDownload(userId, key);
  if (kept) return kept;
  const blob = valueOf('avatar.download', await downloadAvatar(path));
  if (blob === null) return null;
  await cache.storeDownload(userId, key, blob);
  return blob;
}
