import { expect, test, vi } from 'vitest';
import { SIGNED_OUT, type AuthStatus } from '../core/authStatus';
import { h } from '../core/dom';
import { Registry } from '../core/registry';
import { Router } from '../core/router';
import { fileStore } from './fileStore';
import { register } from './register';

const signedIn = (userId: string): AuthStatus => ({
  kind: 'signed-in',
  account: { userId, email: `${userId}@example.com` },
  confirmed: true,
  resettingPassword: false,
});

function routerWithFileStore() {
  const calls: string[] = [];
  vi.spyOn(fileStore, 'clearUser').mockImplementation(async (id) => void calls.push(`user:${id}`));
  vi.spyOn(fileStore, 'clearAll').mockImplementation(async () => void calls.push('all'));
  const registry = new Registry();
  register(registry);
  return { router: new Router(h('div'), registry), calls };
}

test.each<[string, AuthStatus[], string[]]>([
  ['a start signed out removes every store', [SIGNED_OUT], ['all']],
  ['a start signed in removes nothing', [signedIn('a')], []],
  ['signing out removes that user’s store', [signedIn('a'), SIGNED_OUT], ['user:a']],
  ['another user signing in removes the first one’s', [signedIn('a'), signedIn('b')], ['user:a']],
  [
    'a later signed-out start state is not a first one',
    [SIGNED_OUT, signedIn('a'), SIGNED_OUT],
    ['all', 'user:a'],
  ],
])('%s', (_name, statuses, want) => {
  const { router, calls } = routerWithFileStore();
  for (const status of statuses) router.applyStatus(status);
  expect(calls).toEqual(want);
  router.dispose();
});
