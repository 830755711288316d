// The own profile as the chat screen holds it, with its outside world scripted: what the
// device shows at once, when a picture is (and is not) downloaded, and every way a picked
// picture can go.

import { beforeEach, describe, expect, test } from 'vitest';
import { DeviceCacheStore } from '../../core/deviceCache';
import { fail, ok, type OpResult } from '../../core/opResult';
import { ProfileCopies } from '../profile/deviceCopies';
import type { ProfileRecord, UploadedPicture } from '../profileService';
import { OwnProfile, OWN_PROFILE_TEXT, type OwnProfileDeps } from './ownProfile';

const account = { userId: 'u1', email: 'ann@example.com' };

/** A promise with its resolve at hand, to hold an answer until the test lets it go. */
function later<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

interface World {
  copies: ProfileCopies;
  profiles: OpResult<ProfileRecord>[];
  downloads: string[];
  toasts: [string, string][];
  uploads: [Blob, string | null][];
  uploadAnswer: OpResult<UploadedPicture>;
  prepared: Blob | null;
  renders: number;
  deps: OwnProfileDeps;
}

let world: World;
const picture = (text: string) => new Blob([text], { type: 'image/webp' });
const profile = (name: string, path: string | null) =>
  ok({ id: account.userId, display_name: name, avatar_path: path });

beforeEach(() => {
  const storage = new Map<string, string>();
  const fake = {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => void storage.set(k, v),
    removeItem: (k: string) => void storage.delete(k),
  } as Storage;
  const w = {
    copies: new ProfileCopies(account.userId, new DeviceCacheStore(() => fake)),
    profiles: [],
    downloads: [],
    toasts: [],
    uploads: [],
    uploadAnswer: ok({ path: 'u1/new.webp', picture: picture('new') }),
    prepared: picture('prepared'),
    renders: 0,
  } as unknown as World;
  w.deps = {
    copies: w.copies,
    getProfile: async () => w.profiles.shift() ?? fail('no answer'),
    pictureForDisplay: async (_user, path) => {
      w.downloads.push(path);
      return picture(path);
    },
    prepareAvatar: async () => w.prepared,
    uploadPicture: async (_user, blob, previous) => {
      w.uploads.push([blob, previous]);
      return w.uploadAnswer;
    },
    toast: (message, type) => w.toasts.push([message, type]),
  };
  world = w;
});

const make = () => new OwnProfile(account, () => world.renders++, world.deps);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('loading', () => {
  test('the device copies show at once, then the server has its say', async () => {
    world.copies.setName('Ann (kept)');
    world.copies.setAvatarPath('u1/old.webp');
    world.profiles.push(profile('Ann Lee', 'u1/old.webp'));
    const own = make();
    expect(own.state).toMatchObject({
      name: 'Ann (kept)',
      avatarPath: 'u1/old.webp',
      pictureUrl: null,
    });
    await own.load();
    await settle();
    expect(own.state.name).toBe('Ann Lee');
    expect(world.copies.name()).toBe('Ann Lee');
    expect(own.state.pictureUrl).not.toBeNull();
    // The picture the server names is the one being fetched already: one download.
    expect(world.downloads).toEqual(['u1/old.webp']);
  });

  test('a second load naming the same picture downloads nothing', async () => {
    world.profiles.push(profile('Ann', 'u1/a.webp'), profile('Ann', 'u1/a.webp'));
    const own = make();
    await own.load();
    await settle();
    await own.load();
    await settle();
    expect(world.downloads).toEqual(['u1/a.webp']);
  });

  test('a new picture on the server replaces the one kept', async () => {
    world.copies.setAvatarPath('u1/old.webp');
    world.profiles.push(profile('Ann', 'u1/new.webp'));
    const own = make();
    await own.load();
    await settle();
    expect(world.downloads).toEqual(['u1/old.webp', 'u1/new.webp']);
    expect(own.state.avatarPath).toBe('u1/new.webp');
    expect(world.copies.avatarPath()).toBe('u1/new.webp');
  });

  test('no picture on the server: none kept and none shown', async () => {
    world.copies.setAvatarPath('u1/old.webp');
    world.profiles.push(profile('Ann', null));
    const own = make();
    await own.load();
    await settle();
    expect(own.state).toMatchObject({ avatarPath: null, pictureUrl: null });
    expect(world.copies.avatarPath()).toBeNull();
  });

  test('a failed load keeps the device copies, silently', async () => {
    world.copies.setName('Ann');
    world.copies.setAvatarPath('u1/a.webp');
    world.profiles.push(fail("Can't reach the server."));
    const own = make();
    await own.load();
    await settle();
    expect(own.state).toMatchObject({ name: 'Ann', avatarPath: 'u1/a.webp' });
    expect(world.toasts).toEqual([]);
  });

  test('a picture that arrives after its path changed is not shown', async () => {
    const held = later<Blob | null>();
    world.deps.pictureForDisplay = async (_u, path) => {
      world.downloads.push(path);
      return path === 'u1/old.webp' ? held.promise : picture(path);
    };
    world.copies.setAvatarPath('u1/old.webp');
    world.profiles.push(profile('Ann', null));
    const own = make();
    await own.load();
    held.resolve(picture('old'));
    await settle();
    expect(own.state.pictureUrl).toBeNull();
  });
});

describe('picking a picture', () => {
  const file = (size: number, type = 'image/jpeg') =>
    new File([new Uint8Array(Math.min(size, 16))], 'p', { type }) as File & { size: number };

  test.each([
    [
      'a type that is not a picture',
      'application/pdf',
      1000,
      'Choose a JPEG, PNG, WebP or GIF picture.',
    ],
    ['a picture of 30 MB', 'image/jpeg', 30 * 1024 * 1024, 'Choose a picture under 25 MB.'],
  ])('%s is refused and nothing happens', async (_, type, size, text) => {
    const own = make();
    const picked = file(16, type);
    Object.defineProperty(picked, 'size', { value: size });
    await own.pick(picked);
    expect(world.toasts).toEqual([[text, 'error']]);
    expect(world.uploads).toEqual([]);
    expect(world.renders).toBe(0);
  });

  test('a picture that cannot be read', async () => {
    world.prepared = null;
    const own = make();
    await own.pick(file(10));
    expect(world.toasts).toEqual([[OWN_PROFILE_TEXT.unreadable, 'error']]);
    expect(world.uploads).toEqual([]);
    expect(own.state.uploading).toBe(false);
  });

  test('an upload that fails leaves the picture as it was', async () => {
    world.copies.setAvatarPath('u1/old.webp');
    world.uploadAnswer = fail('Something went wrong. Try again.');
    const own = make();
    await own.pick(file(10));
    expect(world.toasts).toEqual([['Something went wrong. Try again.', 'error']]);
    expect(own.state).toMatchObject({ avatarPath: 'u1/old.webp', uploading: false });
    expect(world.copies.avatarPath()).toBe('u1/old.webp');
  });

  test('a picture that goes up is recorded, shown and announced; the old one is named for removal', async () => {
    world.copies.setAvatarPath('u1/old.webp');
    const own = make();
    const states: boolean[] = [];
    const seen = new OwnProfile(account, () => states.push(seen.state.uploading), world.deps);
    await seen.pick(file(10));
    expect(states).toEqual([true, false]);
    expect(world.uploads).toEqual([[world.prepared, 'u1/old.webp']]);
    expect(seen.state.avatarPath).toBe('u1/new.webp');
    expect(seen.state.pictureUrl).toMatch(/^blob:/);
    expect(world.copies.avatarPath()).toBe('u1/new.webp');
    expect(world.toasts).toEqual([[OWN_PROFILE_TEXT.updated, 'success']]);
    own.dispose();
  });

  test('a second pick while one is going up is ignored', async () => {
    const held = later<OpResult<UploadedPicture>>();
    world.deps.uploadPicture = async (_u, blob, previous) => {
      world.uploads.push([blob, previous]);
      return held.promise;
    };
    const own = make();
    const first = own.pick(file(10));
    await settle();
    await own.pick(file(10));
    held.resolve(ok({ path: 'u1/new.webp', picture: picture('new') }));
    await first;
    expect(world.uploads).toHaveLength(1);
  });

  test('a load during an upload leaves the path to the upload', async () => {
    const held = later<OpResult<UploadedPicture>>();
    world.deps.uploadPicture = async () => held.promise;
    world.profiles.push(profile('Ann', 'u1/server.webp'));
    const own = make();
    const picking = own.pick(file(10));
    await settle();
    await own.load();
    held.resolve(ok({ path: 'u1/new.webp', picture: picture('new') }));
    await picking;
    await settle();
    expect(own.state.avatarPath).toBe('u1/new.webp');
    expect(world.downloads).toEqual([]);
  });
});

test('the button while offline says the picture needs a connection; while uploading, nothing', () => {
  const own = make();
  own.pictureUnavailable(false);
  own.pictureUnavailable(true);
  expect(world.toasts).toEqual([[OWN_PROFILE_TEXT.needsConnection, 'info']]);
});
