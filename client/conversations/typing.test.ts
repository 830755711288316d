import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { TYPING_EXPIRY_MS, TypingMap, TypingThrottle, typingLine } from './typing';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

test('typing for 10 seconds sends four signals, at 0, 3, 6 and 9 s', () => {
  const throttle = new TypingThrottle();
  const sentAt: number[] = [];
  const start = Date.now();
  // A key press every 100 ms.
  for (let t = 0; t <= 10_000; t += 100) {
    if (throttle.pass()) sentAt.push(Date.now() - start);
    vi.advanceTimersByTime(100);
  }
  expect(sentAt).toEqual([0, 3000, 6000, 9000]);
});

describe('TypingMap', () => {
  test('an entry lasts 5 s after the last signal; the prune reports only real removals', () => {
    const map = new TypingMap();
    map.note('c', 'ann', 0);
    map.note('c', 'ann', 3000);
    expect(map.prune(TYPING_EXPIRY_MS + 2999)).toBe(false);
    expect(map.typists('c')).toEqual(['ann']);
    expect(map.prune(TYPING_EXPIRY_MS + 3000)).toBe(true);
    expect(map.typists('c')).toEqual([]);
    expect(map.prune(99_999)).toBe(false);
  });

  test('typists keep the order they started in; a renewed signal does not move them', () => {
    const map = new TypingMap();
    map.note('c', 'ann', 0);
    map.note('c', 'bo', 100);
    map.note('c', 'ann', 200);
    map.note('other', 'cy', 0);
    expect(map.typists('c')).toEqual(['ann', 'bo']);
  });

  test('a message from a typist ends their entry at once, in that conversation only', () => {
    const map = new TypingMap();
    map.note('c', 'ann', 0);
    map.note('d', 'ann', 0);
    expect(map.stop('c', 'ann')).toBe(true);
    expect(map.stop('c', 'ann')).toBe(false);
    expect([map.typists('c'), map.typists('d')]).toEqual([[], ['ann']]);
  });
});

test.each([
  [[], ''],
  [['ann'], 'Ann Kallio is typing…'],
  [['new'], 'Someone is typing…'],
  [['bo', 'ann'], 'Bo and Ann Kallio are typing…'],
  [['ann', 'bo', 'new'], 'Several people are typing…'],
])('typing line for %j: "%s"', (typists, line) => {
  const names = new Map([
    ['ann', 'Ann Kallio'],
    ['bo', 'Bo'],
  ]);
  expect(typingLine(typists, (id) => names.get(id))).toBe(line);
});
