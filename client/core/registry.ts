// How the feature modules plug into the program. Each feature folder may have a
// `register.ts` exporting `register(app: AppRegistry)`; the entry calls them all, in the
// order of their folder names, before the first screen is shown. There they register the
// screens they own, their clean-ups for a user who leaves the device, the status source
// (the authentication service) and anything placed beside the mount element at boot.

import type { StatusSource } from './authStatus';
import { logError } from './log';
import type { Route, RouteName, RouteOf, SignedInRouteName, SignedOutRoute } from './routes';

/** A mounted screen: its root element and the operation that takes it down. */
export interface View {
  readonly root: HTMLElement;
  /** Removes its listeners, stops its timers and makes its pending work ignore results. */
  unmount(): void;
  /**
   * Takes a new route in place, when it is this screen's with other facts (the session
   * now confirmed); false: the router builds the screen again.
   */
  update?(route: Route): boolean;
}

/** The navigation each screen is built with. Calls from a screen no longer shown are ignored. */
export interface Navigation {
  /** Replaces the remembered signed-out route and shows it (when signed out). */
  signedOut(route: SignedOutRoute): void;
  /** Replaces the remembered signed-in route and shows it (when signed in). */
  signedIn(route: { name: SignedInRouteName }): void;
}

export type ScreenProvider<K extends RouteName> = (route: RouteOf<K>, nav: Navigation) => View;

export interface Departure {
  /**
   * The session was lost rather than ended by the user: their unsent messages (the
   * outbox and the files it names) stay on the device for their next sign-in; the rest of
   * their data goes.
   */
  keepOutbox: boolean;
}

export interface FirstSignedOutWipe {
  /** Users whose unsent messages were kept on the device; their queued files stay too. */
  keptOutboxes: ReadonlySet<string>;
}

export type UserGoneHook = (userId: string, departure: Departure) => void | Promise<void>;
export type FirstSignedOutHook = (wipe: FirstSignedOutWipe) => void | Promise<void>;
export type UserArrivedHook = (userId: string) => void;
export type BootDecoration = (mount: HTMLElement) => void;

export interface AppRegistry {
  /** The screen of a route. A route has one; a second registration is logged and ignored. */
  screen<K extends RouteName>(name: K, provider: ScreenProvider<K>): void;
  /**
   * Runs, in the order added, after the router took the user's screen down and cleared
   * their device cache.
   */
  onUserGone(hook: UserGoneHook): void;
  /** Runs, in the order added, after the first status of a run, when it is signed-out. */
  onFirstSignedOut(hook: FirstSignedOutHook): void;
  /** Runs, in the order added, when a user is signed in, before their first screen. */
  onUserArrived(hook: UserArrivedHook): void;
  statusSource(source: StatusSource): void;
  /** Runs once at boot with the mount element, before the configuration check. */
  atBoot(decorate: BootDecoration): void;
}

export interface AppModule {
  register(app: AppRegistry): void;
}

export class Registry implements AppRegistry {
  private readonly screens = new Map<RouteName, ScreenProvider<RouteName>>();
  readonly userGoneHooks: UserGoneHook[] = [];
  readonly firstSignedOutHooks: FirstSignedOutHook[] = [];
  readonly userArrivedHooks: UserArrivedHook[] = [];
  readonly bootDecorations: BootDecoration[] = [];
  private source: StatusSource | null = null;

  // Never throws: a module whose registration threw would lose everything it registers
  // after the throw (its clean-ups among them).
  screen<K extends RouteName>(name: K, provider: ScreenProvider<K>): void {
    if (this.screens.has(name)) {
      logError('app.register', new Error(`Two screens registered for route "${name}"`));
      return;
    }
    this.screens.set(name, provider as unknown as ScreenProvider<RouteName>);
  }

  screenFor<K extends RouteName>(name: K): ScreenProvider<K> | undefined {
    return this.screens.get(name) as ScreenProvider<K> | undefined;
  }

  onUserGone(hook: UserGoneHook): void {
    this.userGoneHooks.push(hook);
  }

  onFirstSignedOut(hook: FirstSignedOutHook): void {
    this.firstSignedOutHooks.push(hook);
  }

  onUserArrived(hook: UserArrivedHook): void {
    this.userArrivedHooks.push(hook);
  }

  statusSource(source: StatusSource): void {
    if (this.source) throw new Error('Two status sources registered');
    this.source = source;
  }

  registeredStatusSource(): StatusSource | null {
    return this.source;
  }

  atBoot(decorate: BootDecoration): void {
    this.bootDecorations.push(decorate);
  }
}
