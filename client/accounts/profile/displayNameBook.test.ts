import { beforeEach, describe, expect, test } from 'vitest';
import { DeviceCacheStore } from '../../core/deviceCache';
import { ProfileCopies } from './deviceCopies';
import { DisplayNameBook } from './displayNameBook';

const U = 'u1';

describe('DisplayNameBook', () => {
  let storage: Map<string, string>;
  let copies: ProfileCopies;
  let asked: string[][];
  let answers: (Map<string, string> | null)[];
  let renders: number;
  const book = () =>
    new DisplayNameBook(U, {
      copies,
      onChange: () => renders++,
      fetch: async (ids) => {
        asked.push([...ids]);
        return answers.shift() ?? null;
      },
    });

  beforeEach(() => {
    storage = new Map();
    const fake = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
      removeItem: (k: string) => void storage.delete(k),
    } as Storage;
    copies = new ProfileCopies(U, new DeviceCacheStore(() => fake));
    asked = [];
    answers = [];
    renders = 0;
  });

  test('starts from the names the device kept', () => {
    copies.setNames(new Map([['a', 'Ann']]));
    expect(book().nameOf('a')).toBe('Ann');
  });

  test('asks only for names it does not know, once each, and keeps what comes', async () => {
    copies.setNames(new Map([['a', 'Ann']]));
    const names = book();
    answers.push(new Map([['b', 'Bo']]));
    await names.fetchMissing(['a', 'b', 'b', 'c']);
    expect(asked).toEqual([['b', 'c']]);
    expect([...names.names]).toEqual([
      ['a', 'Ann'],
      ['b', 'Bo'],
    ]);
    expect(copies.names()).toEqual(
      new Map([
        ['a', 'Ann'],
        ['b', 'Bo'],
      ]),
    );
    expect(renders).toBe(1);
    await names.fetchMissing(['a', 'b']);
    expect(asked).toEqual([['b', 'c']]);
  });

  test('a failure keeps what is known, and a later call asks again', async () => {
    copies.setNames(new Map([['a', 'Ann']]));
    const names = book();
    answers.push(null);
    await names.fetchMissing(['b']);
    expect(renders).toBe(0);
    expect(copies.names()).toEqual(new Map([['a', 'Ann']]));
    answers.push(new Map([['b', 'Bo']]));
    await names.fetchMissing(['b']);
    expect(asked).toEqual([['b'], ['b']]);
    expect(names.nameOf('b')).toBe('Bo');
  });

  test('names already asked for are not asked for again while the answer is on its way', async () => {
    const names = book();
    answers.push(new Map([['b', 'Bo']]));
    const first = names.fetchMissing(['b']);
    await names.fetchMissing(['b']);
    await first;
    expect(asked).toEqual([['b']]);
  });

  test('after dispose an answer is dropped', async () => {
    const names = book();
    answers.push(new Map([['b', 'Bo']]));
    const pending = names.fetchMissing(['b']);
    names.dispose();
    await pending;
    expect(renders).toBe(0);
    expect(copies.names().size).toBe(0);
  });
});
