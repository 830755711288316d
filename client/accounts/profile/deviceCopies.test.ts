import { beforeEach, describe, expect, test } from 'vitest';
import { DeviceCacheStore } from '../../core/deviceCache';
import { ProfileCopies, isObjectPath, parseNames } from './deviceCopies';

const U = '6f1c2b1e-1111-4222-8333-944455556666';

describe('parseNames', () => {
  test.each<[string, unknown, [string, string][]]>([
    [
      'an object of names',
      { a: 'Ann', b: 'Bo' },
      [
        ['a', 'Ann'],
        ['b', 'Bo'],
      ],
    ],
    [
      'values that are not strings are left out',
      { a: 'Ann', b: 7, c: null, d: ['x'], e: '' },
      [
        ['a', 'Ann'],
        ['e', ''],
      ],
    ],
    ['an array', [['a', 'Ann']], []],
    ['a string', 'Ann', []],
    ['null', null, []],
    ['nothing stored', undefined, []],
  ])('%s', (_, stored, want) => expect([...parseNames(stored)]).toEqual(want));
});

test.each<[string, boolean]>([
  [`${U}/0b7d3c2e-1d5e-4f7a-9c1b-2a3b4c5d6e7f.webp`, true],
  ['a/b.jpg', true],
  ['', false],
  ['/leading', false],
  ['trailing/', false],
  ['a//b', false],
  ['../rest/v1/profiles', false],
  ['a/../../b', false],
  ['a/./b', false],
  ['a\\b', false],
  ['a\nb', false],
  ['x'.repeat(1025), false],
])('isObjectPath(%j) = %j', (path, want) => expect(isObjectPath(path)).toBe(want));

describe('ProfileCopies', () => {
  let storage: Map<string, string>;
  let copies: ProfileCopies;
  beforeEach(() => {
    storage = new Map();
    const fake = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
      removeItem: (k: string) => void storage.delete(k),
    } as Storage;
    copies = new ProfileCopies(U, new DeviceCacheStore(() => fake));
  });

  test('keys are per user', () => {
    copies.setName('Ann');
    copies.setAvatarPath('a/b.webp');
    copies.setNames(new Map([['b', 'Bo']]));
    expect(Object.fromEntries(storage)).toEqual({
      [`tessivo.myName.${U}`]: 'Ann',
      [`tessivo.myAvatar.${U}`]: 'a/b.webp',
      [`tessivo.names.${U}`]: '{"b":"Bo"}',
    });
  });

  test('names read back as written', () => {
    const names = new Map([
      ['a', 'Ann'],
      ['b', 'Bo Ek'],
    ]);
    copies.setNames(names);
    expect(copies.names()).toEqual(names);
  });

  test('no picture removes the path', () => {
    copies.setAvatarPath('a/b.webp');
    copies.setAvatarPath(null);
    expect(storage.has(`tessivo.myAvatar.${U}`)).toBe(false);
    expect(copies.avatarPath()).toBeNull();
  });

  test.each<[string, string | undefined, string | null]>([
    ['a stored path', 'a/b.webp', 'a/b.webp'],
    ['a path that climbs out', '../../rest/v1/profiles', null],
    ['an empty value', '', null],
    ['nothing', undefined, null],
  ])('the picture path from %s', (_, stored, want) => {
    if (stored !== undefined) storage.set(`tessivo.myAvatar.${U}`, stored);
    expect(copies.avatarPath()).toBe(want);
  });

  test.each<[string, string | undefined, string | null]>([
    ['a stored name', 'Ann Lee', 'Ann Lee'],
    ['spaces only', '   ', null],
    ['nothing', undefined, null],
  ])('the name from %s', (_, stored, want) => {
    if (stored !== undefined) storage.set(`tessivo.myName.${U}`, stored);
    expect(copies.name()).toBe(want);
  });

  test.each([
    ['not JSON', '{oops'],
    ['an array', '["Ann"]'],
    ['a number', '42'],
  ])('names stored as %s count as none', (_, text) => {
    storage.set(`tessivo.names.${U}`, text);
    expect(copies.names().size).toBe(0);
  });
});
