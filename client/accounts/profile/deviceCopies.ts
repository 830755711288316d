// What the device keeps of the signed-in user's identity so the chat screen shows it at
// once and offline: the own display name, the own picture's object path, and the names of
// the people the user talks to. Stored by an earlier run, so every value is checked when
// read back; a value that cannot be written only loses the offline copy.

import { DeviceCache, userKey, type DeviceCacheStore } from '../../core/deviceCache';
import { isRecord, isString } from '../../core/guards';

/** Longest object path accepted from the device (the storage service's own bound). */
const MAX_PATH_LENGTH = 1024;

/**
 * Whether `path` is a plain object path inside a bucket: slash-separated names, none
 * empty, "." or "..", without backslashes or control characters. The path becomes part of
 * a request address, so nothing stored may steer that request elsewhere.
 */
export function isObjectPath(path: string): boolean {
  if (path === '' || path.length > MAX_PATH_LENGTH) return false;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f\\]/u.test(path)) return false;
  return path.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}

/**
 * A "names" copy as stored: a JSON object from user id to display name. Anything else (an
 * array, a string, bad JSON) counts as no names; entries whose value is not a string are
 * left out.
 */
export function parseNames(stored: unknown): Map<string, string> {
  const names = new Map<string, string>();
  if (!isRecord(stored)) return names;
  for (const [id, name] of Object.entries(stored)) {
    if (isString(name)) names.set(id, name);
  }
  return names;
}

export class ProfileCopies {
  constructor(
    private readonly userId: string,
    private readonly cache: DeviceCacheStore = DeviceCache,
  ) {}

  /** The own display name as last loaded, or null. */
  name(): string | null {
    const name = this.cache.read(userKey('myName', this.userId));
    return name === undefined || name.trim() === '' ? null : name;
  }

  setName(name: string): void {
    this.cache.write(userKey('myName', this.userId), name);
  }

  /** The own picture's object path, or null when there is none (or what is stored is not one). */
  avatarPath(): string | null {
    const path = this.cache.read(userKey('myAvatar', this.userId));
    return path !== undefined && isObjectPath(path) ? path : null;
  }

  /** Records the picture's path; null removes it. */
  setAvatarPath(path: string | null): void {
    const key = userKey('myAvatar', this.userId);
    if (path === null) this.cache.remove(key);
    else this.cache.write(key, path);
  }

  names(): Map<string, string> {
    return parseNames(this.cache.readJson(userKey('names', this.userId)));
  }

  setNames(names: ReadonlyMap<string, string>): void {
    this.cache.writeJson(userKey('names', this.userId), Object.fromEntries(names));
  }
}
