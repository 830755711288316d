// How the feature modules plug into the program. Each feature folder may have a
// `register.ts` exporting `register(app: AppRegistry)`; the entry calls them all, in the
// order of their folder names, before the first screen is shown. There they register the
// screens they own, their clean-ups for a user who leaves the device, the status source
// (the authentication service) and anything placed beside the mount element at boot.

import type { StatusSource } from './authStatus';
import type { RouteName, RouteOf, SignedInRouteName, SignedOutRoute } from './routes';

/** A mounted screen: its root element and the operation that takes it down. */
export interface View {
  readonly root: HTMLElement;
  /** Removes its listeners, stops its timers and makes its pending work ignore results. */
  unmount(): void;
}

/** The navigation each screen is built with. Calls from a screen no longer shown are ignored. */
export interface Navigation {
  /** Replaces the remembered signed-out route and shows it (when signed out). */
  signedOut(route: SignedOutRoute): void;
  /** Replaces the remembered signed-in route and shows it (when signed in). */
  signedIn(route: { name: SignedInRouteName }): void;
}

export type ScreenProvider<K extends RouteName> = (route: RouteOf<K>, nav: Navigation) => View;

export type UserGoneHook = (userId: string) => void | Promise<void>;
export type FirstSignedOutHook = () => void | Promise<void>;
export type BootDecoration = (mount: HTMLElement) => void;

export interface AppRegistry {
  screen<K extends RouteName>(name: K, provider: ScreenProvider<K>): void;
  /** Runs, in the order added, after the router cleared the user's device cache. */
  onUserGone(hook: UserGoneHook): void;
  /** Runs, in the order added, after the first status of a run, when it is signed-out. */
  onFirstSignedOut(hook: FirstSignedOutHook): void;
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
  readonly bootDecorations: BootDecoration[] = [];
  private source: StatusSource | null = null;

  screen<K extends RouteName>(name: K, provider: ScreenProvider<K>): void {
    if (this.screens.has(name)) throw new Error(`Two screens registered for route "${name}"`);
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
