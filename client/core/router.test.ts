import { beforeEach, describe, expect, test, vi } from 'vitest';
import { SIGNED_OUT, type Account, type AuthStatus } from './authStatus';
import { DeviceCacheStore, userKey } from './deviceCache';
import { h } from './dom';
import { Registry, type Navigation, type View } from './registry';
import { Router } from './router';
import { chooseRoute, initialRouteMemory, type Route, type RouteMemory } from './routes';

const A: Account = { userId: 'user-a', email: 'a@example.com' };
const B: Account = { userId: 'user-b', email: 'b@example.com' };

function signedIn(
  account: Account,
  flags: { confirmed?: boolean; resettingPassword?: boolean } = {},
): AuthStatus {
  return {
    kind: 'signed-in',
    account,
    confirmed: flags.confirmed ?? true,
    resettingPassword: flags.resettingPassword ?? false,
  };
}

// A router on a fresh mount element with every route served by a recording screen.
function fixture() {
  const mount = h('div', { id: 'app' });
  document.body.replaceChildren(mount);
  const registry = new Registry();
  const built: { route: Route; nav: Navigation; unmounted: boolean }[] = [];
  const names: Route['name'][] = [
    'sign-in',
    'sign-up',
    'verify-sign-up',
    'forgot-password',
    'verify-reset',
    'chat',
    'profile',
    'join-invite',
    'new-password',
  ];
  for (const name of names) {
    registry.screen(name, (route, nav): View => {
      const record = { route: route as Route, nav, unmounted: false };
      built.push(record);
      return {
        root: h('section', h('p', 'before the title'), h('h1', { tabindex: -1 }, name)),
        unmount: () => {
          record.unmounted = true;
          // What a screen still sees of its user's data while it is taken down.
          events.push(`unmount:${name}:${keysOf(A.userId).length}`);
        },
      };
    });
  }
  const events: string[] = [];
  registry.onUserGone((id, { keepOutbox }) => {
    events.push(`gone:${id}:${keysOf(id).length}${keepOutbox ? ':kept' : ''}`);
  });
  registry.onUserGone((id) => void events.push(`gone2:${id}`));
  registry.onFirstSignedOut(({ keptOutboxes }) => {
    events.push(`firstOut:${localStorage.length}:${[...keptOutboxes].join(',')}`);
  });
  registry.onUserArrived((id) => void events.push(`arrived:${id}`));
  const cache = new DeviceCacheStore(() => localStorage);
  const router = new Router(mount, registry, cache);
  const last = () => built[built.length - 1]!;
  return { mount, registry, router, built, events, last, cache };
}

function keysOf(userId: string): string[] {
  const out: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i)!;
    if (k.endsWith(`.${userId}`)) out.push(k);
  }
  return out;
}

beforeEach(() => {
  localStorage.clear();
  for (const id of [A.userId, B.userId]) {
    localStorage.setItem(`tessivo.outbox.${id}`, '[]');
    localStorage.setItem(`tessivo.messages.c1.${id}`, '[]');
  }
  localStorage.setItem('tessivo.account', JSON.stringify(A));
  localStorage.setItem('tessivo.theme', 'light');
  localStorage.setItem('tus::fp::1', '{}');
});

describe('first status', () => {
  test('signed-out wipes what earlier users left, keeps snapshot and theme, then shows sign-in', () => {
    const { router, events, last, mount } = fixture();
    expect(mount.children).toHaveLength(0);
    router.applyStatus(SIGNED_OUT);
    expect([...Array(localStorage.length)].map((_, i) => localStorage.key(i)).sort()).toEqual([
      'tessivo.account',
      'tessivo.theme',
    ]);
    // The hook ran after the wipe (it saw only the two kept keys).
    expect(events).toEqual(['firstOut:2:']);
    expect(last().route).toEqual({ name: 'sign-in', email: '' });
    expect(document.activeElement?.textContent).toBe('sign-in');
    expect(document.getElementById('app')?.dataset.route).toBe('sign-in');
  });

  test('signed-in from the snapshot shows chat at once, unconfirmed, and wipes nothing', () => {
    const { router, events, last } = fixture();
    router.applyStatus(signedIn(A, { confirmed: false }));
    expect(last().route).toEqual({ name: 'chat', account: A, confirmed: false });
    expect(events).toEqual([`arrived:${A.userId}`]);
    expect(keysOf(A.userId)).toHaveLength(2);

    const first = last();
    router.applyStatus(signedIn(A, { confirmed: true }));
    expect(first.unmounted).toBe(true);
    expect(last().route).toEqual({ name: 'chat', account: A, confirmed: true });
  });

  test('a later signed-out status does not wipe again', () => {
    const { router, events } = fixture();
    router.applyStatus(SIGNED_OUT);
    localStorage.setItem('tessivo.outbox.user-c', '[]');
    router.applyStatus(SIGNED_OUT);
    expect(events).toEqual(['firstOut:2:', 'unmount:sign-in:0']);
    expect(localStorage.getItem('tessivo.outbox.user-c')).toBe('[]');
  });
});

describe('a user leaving the device', () => {
  test('signing out clears that user’s data, runs the hooks in order after it, returns to sign-in with the email', () => {
    const { router, events, last, built } = fixture();
    router.applyStatus(signedIn(A));
    last().nav.signedIn({ name: 'profile' });
    expect(last().route.name).toBe('profile');

    events.length = 0;
    router.applyStatus(SIGNED_OUT);
    expect(keysOf(A.userId)).toEqual([]);
    expect(keysOf(B.userId)).toHaveLength(2);
    expect(localStorage.getItem('tus::fp::1')).toBeNull();
    expect(localStorage.getItem('tessivo.account')).not.toBeNull();
    // The screen went while the user's data was still there; the hooks came after the wipe.
    expect(events).toEqual(['unmount:profile:2', `gone:${A.userId}:0`, `gone2:${A.userId}`]);
    expect(last().route).toEqual({ name: 'sign-in', email: A.email });
    expect(built.every((b) => b === last() || b.unmounted)).toBe(true);

    // The remembered signed-in route went back to chat.
    router.applyStatus(signedIn(A));
    expect(last().route.name).toBe('chat');
  });

  test('another user signing in clears the previous user and keeps the remembered route', () => {
    const { router, events, last } = fixture();
    router.applyStatus(signedIn(A, { confirmed: false }));
    last().nav.signedIn({ name: 'join-invite' });
    events.length = 0;
    router.applyStatus(signedIn(B));
    expect(keysOf(A.userId)).toEqual([]);
    expect(keysOf(B.userId)).toHaveLength(2);
    expect(events).toEqual([
      'unmount:join-invite:2',
      `gone:${A.userId}:0`,
      `gone2:${A.userId}`,
      `arrived:${B.userId}`,
    ]);
    expect(last().route).toEqual({ name: 'join-invite' });
  });

  test('the same user with other flags is no departure', () => {
    const { router, events } = fixture();
    router.applyStatus(signedIn(A, { confirmed: false }));
    router.applyStatus(signedIn(A, { resettingPassword: true }));
    expect(events.filter((e) => e.startsWith('gone'))).toEqual([]);
    expect(keysOf(A.userId)).toHaveLength(2);
  });

  test('failing hooks are logged and neither stop the others nor the routing', async () => {
    const { registry, router, events, last } = fixture();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    registry.onUserGone(() => {
      throw new Error('sync');
    });
    registry.onUserGone(() => Promise.reject(new Error('async')));
    registry.onUserGone((id) => void events.push(`gone3:${id}`));
    router.applyStatus(signedIn(A));
    router.applyStatus(SIGNED_OUT);
    expect(events.filter((e) => e.startsWith('gone'))).toEqual([
      `gone:${A.userId}:0`,
      `gone2:${A.userId}`,
      `gone3:${A.userId}`,
    ]);
    expect(last().route.name).toBe('sign-in');
    await Promise.resolve();
    expect(log).toHaveBeenCalledWith(
      '[tessivo] app.userGone',
      expect.objectContaining({ message: 'sync' }),
    );
    expect(log).toHaveBeenCalledWith(
      '[tessivo] app.userGone',
      expect.objectContaining({ message: 'async' }),
    );
  });
});

describe('a session lost without the user choosing it', () => {
  const queued = JSON.stringify([{ id: 'm1' }]);

  test.each<[string, AuthStatus, boolean]>([
    [
      'lost (refused, revoked, ended elsewhere): the outbox stays',
      { kind: 'signed-out', ended: 'lost' },
      true,
    ],
    ['chosen by the user: everything goes', { kind: 'signed-out', ended: 'chosen' }, false],
    ['replaced by another user: everything goes', signedIn(B), false],
  ])('%s', (_name, next, kept) => {
    const { router, events } = fixture();
    localStorage.setItem(userKey('outbox', A.userId), queued);
    router.applyStatus(signedIn(A));
    router.applyStatus(next);
    expect(localStorage.getItem(userKey('outbox', A.userId))).toBe(kept ? queued : null);
    expect(keysOf(A.userId)).toEqual(kept ? [userKey('outbox', A.userId)] : []);
    expect(events).toContain(`gone:${A.userId}:${kept ? '1:kept' : '0'}`);
  });

  test('a start after it keeps the outbox that holds messages, and names its user to the hooks', () => {
    localStorage.setItem(userKey('outbox', A.userId), queued);
    const { router, events } = fixture();
    router.applyStatus(SIGNED_OUT);
    expect(localStorage.getItem(userKey('outbox', A.userId))).toBe(queued);
    // B's empty outbox is nothing to keep.
    expect(localStorage.getItem(userKey('outbox', B.userId))).toBeNull();
    expect(events).toEqual([`firstOut:3:${A.userId}`]);
  });
});

describe('late work of a user who left', () => {
  test.each<[string, AuthStatus, string[]]>([
    ['signed out', { kind: 'signed-out', ended: 'chosen' }, []],
    [
      'session lost: only the kept outbox may still change',
      { kind: 'signed-out', ended: 'lost' },
      ['outbox'],
    ],
  ])('%s: their keys are not written again until they come back', (_name, next, writable) => {
    const { router, cache } = fixture();
    router.applyStatus(signedIn(A));
    router.applyStatus(next);
    const late = (['outbox', 'messages.c1', 'names'] as const).filter((name) =>
      cache.write(userKey(name, A.userId), '["late"]'),
    );
    expect(late).toEqual(writable);
    expect(cache.write(userKey('names', B.userId), '{}')).toBe(true);
    router.applyStatus(signedIn(A));
    expect(cache.write(userKey('names', A.userId), '{}')).toBe(true);
  });
});

describe('registration', () => {
  test('a second screen for a route is logged, not thrown, and the first one stays', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const registry = new Registry();
    const view = (title: string) => (): View => ({ root: h('h1', title), unmount: () => {} });
    registry.screen('chat', view('own'));
    expect(() => registry.screen('chat', view('second'))).not.toThrow();
    const mount = h('div');
    new Router(mount, registry).applyStatus(signedIn(A));
    expect(mount.textContent).toBe('own');
    expect(log).toHaveBeenCalledWith('[tessivo] app.register', expect.any(Error));
  });
});

describe('navigation', () => {
  test('signed-out routes follow the screens; a screen no longer shown cannot navigate', () => {
    const { router, last } = fixture();
    router.applyStatus(SIGNED_OUT);
    const signIn = last();
    signIn.nav.signedOut({ name: 'verify-sign-up', email: 'x@example.com', resendAvailableAt: 5 });
    expect(last().route).toEqual({
      name: 'verify-sign-up',
      email: 'x@example.com',
      resendAvailableAt: 5,
    });
    signIn.nav.signedOut({ name: 'forgot-password', email: 'late@example.com' });
    expect(last().route.name).toBe('verify-sign-up');
    expect(router.route?.name).toBe('verify-sign-up');
  });

  test('every render builds a new screen and focuses its first h1', () => {
    const { router, built, last, mount } = fixture();
    router.applyStatus(signedIn(A));
    last().nav.signedIn({ name: 'chat' });
    expect(built).toHaveLength(2);
    expect(built[0]!.unmounted).toBe(true);
    expect(mount.children).toHaveLength(1);
    expect(document.activeElement).toBe(mount.querySelector('h1'));
  });

  test('a screen that takes the new route in place is not built again', () => {
    const mount = h('div');
    const registry = new Registry();
    const taken: Route[] = [];
    let builds = 0;
    registry.screen('chat', (first): View => {
      builds++;
      return {
        root: h('section', h('h1', 'chat')),
        unmount: () => {},
        update: (route) => {
          taken.push(route);
          return route.name === 'chat' && route.account.userId === first.account.userId;
        },
      };
    });
    const router = new Router(mount, registry, new DeviceCacheStore(() => localStorage));
    router.applyStatus(signedIn(A, { confirmed: false }));
    const shown = mount.firstElementChild;
    router.applyStatus(signedIn(A));
    expect([builds, taken, mount.firstElementChild]).toEqual([
      1,
      [{ name: 'chat', account: A, confirmed: true }],
      shown,
    ]);
    router.applyStatus(signedIn(B));
    expect(builds).toBe(2);
  });

  test('a route without a screen shows the placeholder, focused on its title', () => {
    const mount = h('div');
    document.body.replaceChildren(mount);
    const router = new Router(mount, new Registry());
    router.applyStatus(signedIn(A));
    expect(mount.querySelector('h1')?.textContent).toBe('Chat');
    expect(mount.textContent).toContain('not built yet');
    expect(document.activeElement).toBe(mount.querySelector('h1'));
  });

  test('a screen that fails to build is logged and replaced by an error view', () => {
    const mount = h('div');
    const registry = new Registry();
    registry.screen('sign-in', () => {
      throw new Error('broken');
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    new Router(mount, registry).applyStatus(SIGNED_OUT);
    expect(mount.querySelector('h1')?.textContent).toBe('Something went wrong');
    expect(log).toHaveBeenCalledWith('[tessivo] app.render', expect.any(Error));
  });
});

describe('chooseRoute', () => {
  const memory = (signedIn: RouteMemory['signedIn']): RouteMemory => ({
    ...initialRouteMemory('m@example.com'),
    signedIn,
  });
  test.each<[string, AuthStatus, RouteMemory, Route]>([
    [
      'signed out: the remembered signed-out route',
      SIGNED_OUT,
      memory('profile'),
      { name: 'sign-in', email: 'm@example.com' },
    ],
    [
      'resetting the password wins over the remembered route',
      signedIn(A, { resettingPassword: true }),
      memory('profile'),
      { name: 'new-password', account: A },
    ],
    ['profile', signedIn(A), memory('profile'), { name: 'profile', account: A }],
    ['join-invite', signedIn(A), memory('join-invite'), { name: 'join-invite' }],
    [
      'chat carries the confirmed flag',
      signedIn(A, { confirmed: false }),
      memory('chat'),
      { name: 'chat', account: A, confirmed: false },
    ],
  ])('%s', (_, status, mem, want) => expect(chooseRoute(status, mem)).toEqual(want));
});
