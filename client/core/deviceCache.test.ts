import { beforeEach, describe, expect, test, vi } from 'vitest';
import { DeviceCache, DeviceCacheStore, globalKey, userKey } from './deviceCache';

const U = 'a1b2';

// A device on which two users (U and one whose id merely begins with U's) and a foreign
// program left keys.
const seeded: Record<string, string> = {
  'tessivo.account': '{"userId":"a1b2","email":"u@example.com"}',
  'tessivo.theme': 'light',
  [`tessivo.outbox.${U}`]: '[]',
  [`tessivo.messages.c-1.${U}`]: '[]',
  [`tessivo.messages.c-2.${U}`]: '[]',
  [`tessivo.myName.${U}`]: 'Una',
  [`tessivo.outbox.${U}x`]: '[]',
  [`tessivo.overview.x${U}`]: '[]',
  'tus::fingerprint-1::1': '{}',
  'tus::fingerprint-2::1': '{}',
  'sb-127-auth-token': '{"access_token":"…"}',
  'other.app': 'x',
  [`other.outbox.${U}`]: 'x',
};

function seed(): void {
  localStorage.clear();
  for (const [k, v] of Object.entries(seeded)) localStorage.setItem(k, v);
}

function keys(): string[] {
  return Object.keys(seeded).filter((k) => localStorage.getItem(k) !== null);
}

describe('DeviceCache clear rules', () => {
  beforeEach(seed);

  test('clear(U) removes U’s keys of every name and all upload records, nothing else', () => {
    DeviceCache.clear(U);
    expect(keys().sort()).toEqual(
      [
        'tessivo.account',
        'tessivo.theme',
        `tessivo.outbox.${U}x`,
        `tessivo.overview.x${U}`,
        'sb-127-auth-token',
        'other.app',
        `other.outbox.${U}`,
      ].sort(),
    );
  });

  test('clearAll keeps the account snapshot, the theme and foreign keys', () => {
    DeviceCache.clearAll();
    expect(keys().sort()).toEqual(
      [
        'tessivo.account',
        'tessivo.theme',
        'sb-127-auth-token',
        'other.app',
        `other.outbox.${U}`,
      ].sort(),
    );
  });

  test.each([
    ['an empty user id', ''],
    ['a user id that is a global key name', 'account'],
  ])('clear with %s leaves the program’s keys alone but drops upload records', (_, id) => {
    DeviceCache.clear(id);
    expect(keys()).toContain('tessivo.account');
    expect(keys()).toContain(`tessivo.outbox.${U}`);
    expect(keys().some((k) => k.startsWith('tus::'))).toBe(false);
  });
});

describe('DeviceCache keys', () => {
  test.each([
    [userKey('outbox', 'U'), 'tessivo.outbox.U'],
    [userKey('messages.c-9', 'U'), 'tessivo.messages.c-9.U'],
    [globalKey('theme'), 'tessivo.theme'],
  ])('%s', (key, want) => expect(key).toBe(want));
});

describe('DeviceCache JSON values', () => {
  test.each([
    ['{"a":1}', { a: 1 }],
    ['[1,2]', [1, 2]],
    ['not json', undefined],
    ['', undefined],
    [null, undefined],
  ])('readJson of %j', (stored, want) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem('tessivo.names.U', stored);
    expect(DeviceCache.readJson('tessivo.names.U')).toEqual(want);
  });

  test('writeJson of a value that cannot be written as JSON is logged and stores nothing', () => {
    localStorage.clear();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    DeviceCache.writeJson('tessivo.names.U', cyclic);
    expect(localStorage.getItem('tessivo.names.U')).toBeNull();
    expect(log).toHaveBeenCalledWith('[tessivo] deviceCache.write', expect.any(TypeError));
    DeviceCache.writeJson('tessivo.names.U', { a: 'b' });
    expect(localStorage.getItem('tessivo.names.U')).toBe('{"a":"b"}');
  });
});

describe('DeviceCache on failing storage', () => {
  const unavailable = () => {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  };

  test.each([
    ['read', (c: DeviceCacheStore) => expect(c.read('tessivo.theme')).toBeUndefined()],
    ['write', (c: DeviceCacheStore) => c.write('tessivo.theme', 'dark')],
    ['remove', (c: DeviceCacheStore) => c.remove('tessivo.theme')],
    ['clear', (c: DeviceCacheStore) => c.clear(U)],
    ['clearAll', (c: DeviceCacheStore) => c.clearAll()],
  ])('%s with storage unavailable logs deviceCache.%s and does not throw', (op, run) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    run(new DeviceCacheStore(unavailable));
    expect(log).toHaveBeenCalledWith(`[tessivo] deviceCache.${op}`, expect.any(DOMException));
  });

  // localStorage with some operations made to fail.
  function failing(fail: { setItem?: boolean; removeKey?: string }): DeviceCacheStore {
    const store: Storage = {
      get length() {
        return localStorage.length;
      },
      key: (i) => localStorage.key(i),
      getItem: (k) => localStorage.getItem(k),
      setItem: (k, v) => {
        if (fail.setItem) throw new DOMException('quota', 'QuotaExceededError');
        localStorage.setItem(k, v);
      },
      removeItem: (k) => {
        if (k === fail.removeKey) throw new Error('stuck');
        localStorage.removeItem(k);
      },
      clear: () => localStorage.clear(),
    };
    return new DeviceCacheStore(() => store);
  }

  test('a full store loses that write only', () => {
    seed();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const cache = failing({ setItem: true });
    cache.write(`tessivo.outbox.${U}`, '[1]');
    expect(log).toHaveBeenCalledWith('[tessivo] deviceCache.write', expect.any(DOMException));
    expect(cache.read(`tessivo.outbox.${U}`)).toBe('[]');
  });

  test('one key that refuses removal does not stop the others', () => {
    seed();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    failing({ removeKey: `tessivo.outbox.${U}` }).clear(U);
    expect(log).toHaveBeenCalledWith('[tessivo] deviceCache.clear', expect.any(Error));
    expect(keys()).toContain(`tessivo.outbox.${U}`);
    expect(keys()).not.toContain(`tessivo.myName.${U}`);
    expect(keys()).not.toContain(`tessivo.messages.c-2.${U}`);
  });
});
