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
  vi.spyOn(fileStore, 'clearUser').mockImplementation(
    async (id, options) => void calls.push(`user:${id}${options?.keepQueued ? ':keep' : ''}`),
  );
  vi.spyOn(fileStore, 'clearAll').mockImplementation(
    async (kept) => void calls.push(`all${kept?.size ? `:${[...kept].join(',')}` : ''}`),
  );
  vi.spyOn(fileStore, 'welcome').mockImplementation((id) => void calls.push(`welcome:${id}`));
  const registry = new Registry();
  register(registry);
  return { router: new Router(h('div'), registry), calls };
}

const chosen: AuthStatus = { kind: 'signed-out', ended: 'chosen' };
const lost: AuthStatus = { kind: 'signed-out', ended: 'lost' };

test.each<[string, AuthStatus[], string[]]>([
  ['a start signed out removes every store', [SIGNED_OUT], ['all']],
  ['a start signed in removes nothing', [signedIn('a')], ['welcome:a']],
  ['signing out removes that user’s store', [signedIn('a'), chosen], ['welcome:a', 'user:a']],
  ['a lost session keeps the queued files', [signedIn('a'), lost], ['welcome:a', 'user:a:keep']],
  [
    'another user signing in removes the first one’s',
    [signedIn('a'), signedIn('b')],
    ['welcome:a', 'user:a', 'welcome:b'],
  ],
  [
    'a later signed-out start state is not a first one',
    [SIGNED_OUT, signedIn('a'), chosen],
    ['all', 'welcome:a', 'user:a'],
  ],
])('%s', (_name, statuses, want) => {
  const { router, calls } = routerWithFileStore();
  for (const status of statuses) router.applyStatus(status);
  expect(calls).toEqual(want);
  router.dispose();
});

test('a start signed out keeps the queued files of users whose outbox waits', () => {
  localStorage.setItem('tessivo.outbox.a', JSON.stringify([{ id: 'm1' }]));
  const { router, calls } = routerWithFileStore();
  router.applyStatus(SIGNED_OUT);
  expect(calls).toEqual(['all:a']);
  router.dispose();
  localStorage.clear();
});
