// How the realtime connection comes back after the link did. The backend client reconnects
// by itself, but on a link that drops every packet a WebSocket's opening waits on TCP's
// own retries, which back off to tens of seconds: when the link returns, the next try may
// be half a minute away. So an opening that has not succeeded within 8 s is given up and
// tried again after at most 2 s; a try then runs at least every 10 s while the link is
// down, and the connection is back within seconds of the link. A real handshake over a
// 600 ms satellite hop (TCP, TLS, upgrade) takes about 2 s, so 8 s leaves room for a lost
// packet or two. While the link is down this costs one connection attempt (a few small
// packets) every 10 s.

export const CONNECT_TIMEOUT_MS = 8000;

/** Waits between reconnection tries (the last one repeats). */
export const RECONNECT_STEPS_MS = [1000, 2000] as const;

/** The wait before reconnection try `tries` (from 1). */
export function reconnectAfterMs(tries: number): number {
  return RECONNECT_STEPS_MS[Math.max(0, Math.min(tries, RECONNECT_STEPS_MS.length) - 1)]!;
}

type WebSocketClass = typeof WebSocket;

/** A WebSocket class whose openings give up after `ms` instead of waiting on TCP. */
export function timedWebSocket(Base: WebSocketClass, ms = CONNECT_TIMEOUT_MS): WebSocketClass {
  return class TimedWebSocket extends Base {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      const timer = setTimeout(() => {
        // Closing a socket that is still opening fails it: error and close events follow,
        // and the backend client schedules its next try.
        if (this.readyState === Base.CONNECTING) this.close();
      }, ms);
      const stop = () => clearTimeout(timer);
      this.addEventListener('open', stop);
      this.addEventListener('close', stop);
    }
  };
}
