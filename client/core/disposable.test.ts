import { describe, expect, test, vi } from 'vitest';
import { DisposableStore, interval, listen, timeout, toDisposable } from './disposable';

describe('DisposableStore', () => {
  test('dispose undoes every item once, even after one of them fails', () => {
    const store = new DisposableStore();
    const calls: string[] = [];
    store.add(toDisposable(() => calls.push('a')));
    store.add(
      toDisposable(() => {
        throw new Error('boom');
      }),
    );
    store.add(toDisposable(() => calls.push('c')));
    expect(() => store.dispose()).toThrow('boom');
    expect(calls).toEqual(['a', 'c']);
    store.dispose();
    expect(calls).toEqual(['a', 'c']);
  });

  test('an item added after dispose is disposed at once', () => {
    const store = new DisposableStore();
    store.dispose();
    const fn = vi.fn();
    store.add(toDisposable(fn));
    expect(fn).toHaveBeenCalledOnce();
  });

  test('delete disposes one item early; clear keeps the store usable', () => {
    const store = new DisposableStore();
    const a = vi.fn();
    const b = vi.fn();
    const itemA = store.add(toDisposable(a));
    store.add(toDisposable(b));
    store.delete(itemA);
    expect(a).toHaveBeenCalledOnce();
    store.clear();
    expect(b).toHaveBeenCalledOnce();
    const c = vi.fn();
    store.add(toDisposable(c));
    expect(c).not.toHaveBeenCalled();
    store.dispose();
    expect(c).toHaveBeenCalledOnce();
    expect(a).toHaveBeenCalledOnce();
  });
});

describe('listen, timeout, interval', () => {
  test('listen removes its handler on dispose', () => {
    const button = document.createElement('button');
    const onClick = vi.fn();
    const sub = listen(button, 'click', onClick);
    button.click();
    sub.dispose();
    button.click();
    expect(onClick).toHaveBeenCalledOnce();
  });

  test('timers stop on dispose', () => {
    vi.useFakeTimers();
    try {
      const once = vi.fn();
      const tick = vi.fn();
      const t = timeout(once, 100);
      const i = interval(tick, 100);
      vi.advanceTimersByTime(250);
      t.dispose();
      i.dispose();
      vi.advanceTimersByTime(1000);
      expect(once).toHaveBeenCalledOnce();
      expect(tick).toHaveBeenCalledTimes(2);
      const never = vi.fn();
      timeout(never, 100).dispose();
      vi.advanceTimersByTime(200);
      expect(never).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
