// Everything a widget or screen registers (listeners, timers, subscriptions) goes into one
// DisposableStore, and its dispose() undoes all of it in one place. A store that has been
// disposed disposes whatever is added to it later at once, so work that finishes after a
// screen was unmounted cannot leave a listener or timer behind.

export interface Disposable {
  dispose(): void;
}

/** Wraps a clean-up function; the function runs at most once. */
export function toDisposable(fn: () => void): Disposable {
  let done = false;
  return {
    dispose() {
      if (done) return;
      done = true;
      fn();
    },
  };
}

export class DisposableStore implements Disposable {
  private readonly items = new Set<Disposable>();
  private disposed = false;

  get isDisposed(): boolean {
    return this.disposed;
  }

  /** Keeps `item` until the store is disposed; a store already disposed disposes it now. */
  add<T extends Disposable>(item: T): T {
    if (this.disposed) item.dispose();
    else this.items.add(item);
    return item;
  }

  /** Disposes one item early and forgets it. */
  delete(item: Disposable): void {
    if (this.items.delete(item)) item.dispose();
  }

  /** Disposes everything added so far (the store stays usable). */
  clear(): void {
    const items = [...this.items];
    this.items.clear();
    // Every item gets its chance even when one fails; the first failure is reported after.
    let failure: unknown = undefined;
    let failed = false;
    for (const item of items) {
      try {
        item.dispose();
      } catch (error) {
        if (!failed) failure = error;
        failed = true;
      }
    }
    if (failed) throw failure;
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.clear();
  }
}

type Handler<E> = (event: E) => void;
type Options = boolean | AddEventListenerOptions;

/** addEventListener with its removal as a Disposable. */
export function listen<K extends keyof WindowEventMap>(
  target: Window,
  type: K,
  handler: Handler<WindowEventMap[K]>,
  options?: Options,
): Disposable;
export function listen<K extends keyof DocumentEventMap>(
  target: Document,
  type: K,
  handler: Handler<DocumentEventMap[K]>,
  options?: Options,
): Disposable;
export function listen<K extends keyof HTMLElementEventMap>(
  target: HTMLElement,
  type: K,
  handler: Handler<HTMLElementEventMap[K]>,
  options?: Options,
): Disposable;
export function listen(
  target: EventTarget,
  type: string,
  handler: Handler<Event>,
  options?: Options,
): Disposable;
export function listen(
  target: EventTarget,
  type: string,
  handler: Handler<Event>,
  options?: Options,
): Disposable {
  target.addEventListener(type, handler, options);
  return toDisposable(() => target.removeEventListener(type, handler, options));
}

/** setTimeout that is cancelled on dispose. */
export function timeout(fn: () => void, ms: number): Disposable {
  const id = setTimeout(fn, ms);
  return toDisposable(() => clearTimeout(id));
}

/** setInterval that is cancelled on dispose. */
export function interval(fn: () => void, ms: number): Disposable {
  const id = setInterval(fn, ms);
  return toDisposable(() => clearInterval(id));
}
