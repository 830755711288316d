// Shows exactly one screen in the mount element, chosen from the authentication status and
// the remembered routes, and wipes a user's device data when that user leaves the device.

import { SIGNED_OUT, type AuthStatus } from './authStatus';
import { DeviceCache, type DeviceCacheStore } from './deviceCache';
import { h } from './dom';
import { logError } from './log';
import type { Navigation, Registry, View } from './registry';
import { chooseRoute, initialRouteMemory, type Route, type RouteMemory } from './routes';

export class Router {
  private view: View | null = null;
  private started = false;
  private status: AuthStatus = SIGNED_OUT;
  private memory: RouteMemory = initialRouteMemory();
  // Raised on every mount; navigation handed to an older screen is stale.
  private generation = 0;

  constructor(
    private readonly mount: HTMLElement,
    private readonly registry: Registry,
    private readonly cache: DeviceCacheStore = DeviceCache,
  ) {}

  /** The status input: the status source calls it with every status it derives. */
  readonly applyStatus = (next: AuthStatus): void => {
    const previous = this.status;
    const first = !this.started;
    if (previous.kind === 'signed-in') {
      if (next.kind === 'signed-out' || next.account.userId !== previous.account.userId) {
        this.userLeft(previous.account.userId, next);
      }
    }
    if (first && next.kind === 'signed-out') {
      // Whatever earlier users left behind (the program may have been quit before a
      // sign-out finished its clean-up), except messages kept for a user's return.
      this.cache.clearAll();
      const wipe = { keptOutboxes: this.cache.keptOutboxes() };
      this.runHooks('app.firstSignedOut', this.registry.firstSignedOutHooks, (hook) => hook(wipe));
    }
    if (next.kind === 'signed-in') {
      const { userId } = next.account;
      this.cache.welcome(userId);
      this.runHooks('app.userArrived', this.registry.userArrivedHooks, (hook) => hook(userId));
    }
    this.started = true;
    if (previous.kind === 'signed-in' && next.kind === 'signed-out') {
      this.memory = initialRouteMemory(previous.account.email);
    }
    this.status = next;
    this.render();
  };

  /** The route on screen, or null before the first status. */
  get route(): Route | null {
    return this.started ? chooseRoute(this.status, this.memory) : null;
  }

  dispose(): void {
    this.generation++;
    this.unmountView();
  }

  // The leaving user's screen goes first, so nothing of it runs on after their data is
  // gone. A session that was lost (not ended by the user) leaves their unsent messages.
  private userLeft(userId: string, next: AuthStatus): void {
    this.generation++;
    this.unmountView();
    const departure = { keepOutbox: next.kind === 'signed-out' && next.ended === 'lost' };
    this.cache.clear(userId, departure);
    this.runHooks('app.userGone', this.registry.userGoneHooks, (hook) => hook(userId, departure));
  }

  // Hooks are started in the order added; one that fails or rejects does not keep the
  // others from running nor stop the routing. Their owners log their own failures; what
  // still escapes is a fault worth seeing.
  private runHooks<H>(
    context: string,
    hooks: readonly H[],
    run: (hook: H) => void | Promise<void>,
  ): void {
    for (const hook of hooks) {
      try {
        const pending = run(hook);
        if (pending) pending.catch((error: unknown) => logError(context, error));
      } catch (error) {
        logError(context, error);
      }
    }
  }

  private render(): void {
    if (!this.started) return;
    const route = chooseRoute(this.status, this.memory);
    // Built again, a screen would start over, every read of its data included.
    if (this.view && takesInPlace(this.view, route)) return;
    this.unmountView();
    const generation = ++this.generation;
    const current = () => generation === this.generation;
    const nav: Navigation = {
      signedOut: (signedOutRoute) => {
        if (!current()) return;
        this.memory = { ...this.memory, signedOut: signedOutRoute };
        this.render();
      },
      signedIn: ({ name }) => {
        if (!current()) return;
        this.memory = { ...this.memory, signedIn: name };
        this.render();
      },
    };
    const view = this.buildView(route, nav);
    // A screen that navigated while it was being built has already been replaced.
    if (!current()) {
      safeUnmount(view);
      return;
    }
    this.view = view;
    // The route's name on the mount element lets tests and the style sheet tell screens apart.
    this.mount.dataset.route = route.name;
    this.mount.replaceChildren(view.root);
    view.root.querySelector('h1')?.focus({ preventScroll: true });
  }

  private buildView(route: Route, nav: Navigation): View {
    const provider = this.registry.screenFor(route.name);
    if (!provider) return placeholderView(route);
    try {
      return provider(route, nav);
    } catch (error) {
      logError('app.render', error);
      return failedView();
    }
  }

  private unmountView(): void {
    const view = this.view;
    this.view = null;
    if (view) safeUnmount(view);
  }
}

function takesInPlace(view: View, route: Route): boolean {
  try {
    return view.update?.(route) === true;
  } catch (error) {
    logError('app.render', error);
    return false;
  }
}

function safeUnmount(view: View): void {
  try {
    view.unmount();
  } catch (error) {
    logError('app.unmount', error);
  }
}

const TITLES: Record<Route['name'], string> = {
  'sign-in': 'Sign in',
  'sign-up': 'Create your account',
  'verify-sign-up': 'Confirm your email',
  'forgot-password': 'Reset your password',
  'verify-reset': 'Enter your reset code',
  chat: 'Chat',
  profile: 'Settings',
  'join-invite': 'Join a channel',
  'new-password': 'Choose a new password',
};

function simpleView(title: string, text: string): View {
  const root = h(
    'main',
    { class: 'app-placeholder' },
    h('h1', { class: 'app-placeholder__title', tabindex: -1 }, title),
    h('p', { class: 'app-placeholder__text' }, text),
  );
  return { root, unmount: () => {} };
}

/** What a route shows until the module that owns its screen registers it. */
export function placeholderView(route: Route): View {
  const view = simpleView(TITLES[route.name], 'This screen is not built yet.');
  view.root.dataset.route = route.name;
  return view;
}

function failedView(): View {
  return simpleView(
    'Something went wrong',
    'This screen could not be shown. Restart the program and try again.',
  );
}
