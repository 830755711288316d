import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { CONNECT_TIMEOUT_MS, reconnectAfterMs, timedWebSocket } from './realtimeTransport';

/** Stands in for the engine's WebSocket: it opens when the test says so. */
class FakeSocket extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 3;
  readyState = FakeSocket.CONNECTING;
  closed = 0;
  constructor(readonly url: string | URL) {
    super();
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.dispatchEvent(new Event('open'));
  }
  close() {
    this.closed++;
    this.readyState = FakeSocket.CLOSED;
    this.dispatchEvent(new Event('close'));
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const Timed = timedWebSocket(FakeSocket as unknown as typeof WebSocket) as unknown as new (
  url: string,
) => FakeSocket;

test('an opening that has not succeeded in time is given up', () => {
  const socket = new Timed('ws://backend/realtime');
  vi.advanceTimersByTime(CONNECT_TIMEOUT_MS - 1);
  expect(socket.closed).toBe(0);
  vi.advanceTimersByTime(1);
  expect([socket.closed, vi.getTimerCount()]).toEqual([1, 0]);
});

test('an open socket is left alone, however long it lives', () => {
  const socket = new Timed('ws://backend/realtime');
  vi.advanceTimersByTime(CONNECT_TIMEOUT_MS - 1);
  socket.open();
  vi.advanceTimersByTime(10 * CONNECT_TIMEOUT_MS);
  expect([socket.closed, vi.getTimerCount()]).toEqual([0, 0]);
});

test.each([
  [1, 1000],
  [2, 2000],
  [3, 2000],
  [50, 2000],
  [0, 1000],
])('try %i waits %i ms', (tries, ms) => expect(reconnectAfterMs(tries)).toBe(ms));
