// A small HTTP proxy between a test page and the local backend that passes everything
// through, writes down what went by, and on request answers in the backend's place, holds
// a request body part-way, or lets the backend answer and loses the answer, so a test can
// show what the client does when the link or the server misbehaves — with the real client
// library and the real backend, and no mock of either.
//
//   const proxy = await FaultProxy.start(backendUrl);
//   proxy.answer({ method: 'POST', path: /upload\/resumable$/ }, 503, 4);
//   proxy.drop({ method: 'POST', path: /\/rpc\/send_message$/ });
//   … the page talks to proxy.url …
//   proxy.log   // what went by, with statuses, body sizes and short answers
//   await proxy.stop();
//
// WebSocket connections (the realtime feed) pass through as raw bytes, counted both ways;
// `cutWebSockets()` breaks the open ones the way a dropped link does, and
// `refuseWebSockets(true)` turns new ones away until it is switched off.

import http from 'node:http';
import net, { type AddressInfo } from 'node:net';
import type { Duplex } from 'node:stream';

export interface Match {
  method?: string;
  /** Matched against the path and query. */
  path?: RegExp;
}

export interface Exchange {
  method: string;
  path: string;
  /** Request headers the client sent (lower-case names). */
  headers: http.IncomingHttpHeaders;
  /** Bytes of request body that reached the backend (or the proxy, when it answered). */
  bodyBytes: number;
  /** The answer's status; 0 while none came (or never will). */
  status: number;
  /** The answer's Upload-Offset header, if any. */
  responseOffset: string | null;
  /** The answer's body as text when it is short (an error, a row), else null. */
  responseBody: string | null;
  /** Answered by the proxy instead of the backend. */
  injected: boolean;
  /** The backend answered, but the proxy cut the connection instead of passing it on. */
  dropped: boolean;
  /** Milliseconds since the epoch when the request arrived. */
  at: number;
}

interface Rule {
  match: Match;
  /** How many more requests it takes; Infinity for all. */
  left: number;
  act:
    | { kind: 'answer'; status: number; body: string }
    | { kind: 'hold'; afterBytes: number }
    | { kind: 'cut'; afterBytes: number }
    | { kind: 'stall' }
    | { kind: 'drop' }
    | { kind: 'repeat' }
    | { kind: 'pass' };
}

/** Answers longer than this are not kept in the log: they are files, not outcomes. */
const KEPT_BODY = 16384;

function matches(match: Match, req: http.IncomingMessage): boolean {
  if (match.method && match.method !== req.method) return false;
  if (match.path && !match.path.test(req.url ?? '')) return false;
  return true;
}

// What a browser needs to read an answer across origins: the backend's own answers carry
// these, so the proxy's must too, or the page would see a network failure instead.
function corsHeaders(req: http.IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  if (!origin) return {};
  return {
    'access-control-allow-origin': origin,
    'access-control-expose-headers':
      'Upload-Offset, Upload-Length, Location, Tus-Resumable, Content-Range',
    vary: 'Origin',
  };
}

/** Bytes that crossed the proxy's WebSocket connections, counted at the client's socket. */
export interface WebSocketBytes {
  /** From the client to the backend. */
  up: number;
  /** From the backend to the client. */
  down: number;
  /** Connections opened so far. */
  connections: number;
}

export class FaultProxy {
  readonly log: Exchange[] = [];
  readonly webSocketBytes: WebSocketBytes = { up: 0, down: 0, connections: 0 };
  private rules: Rule[] = [];
  private readonly held = new Set<http.IncomingMessage>();
  private readonly webSockets = new Set<Duplex>();
  private webSocketsRefused = false;

  private constructor(
    private readonly server: http.Server,
    private readonly target: URL,
  ) {}

  /** Listens on a free loopback port and forwards to `backend` (an origin). */
  static async start(backend: string): Promise<FaultProxy> {
    const server = http.createServer();
    // Every test run gets a port of its own from the system: no setting, no collisions.
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const proxy = new FaultProxy(server, new URL(backend));
    server.on('request', (req, res) => proxy.handle(req, res));
    server.on('upgrade', (req, socket, head) => proxy.upgrade(req, socket, head));
    return proxy;
  }

  get url(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  /**
   * Answers the next `times` matching requests with `status` and a JSON `body` (empty
   * unless given; an earlier exchange's `responseBody` repeats the backend's own words).
   */
  answer(match: Match, status: number, times = Infinity, body = '{}'): void {
    this.rules.push({ match, left: times, act: { kind: 'answer', status, body } });
  }

  /**
   * Passes the next `times` matching requests on and lets the backend answer, then passes
   * only the answer's status and headers and cuts the connection: the backend did the
   * work, the client never reads what came of it (a link that breaks on the way back).
   * The headers go through because a browser that gets nothing at all on a reused
   * connection takes it for one the server had closed, and sends the request again.
   */
  drop(match: Match, times = 1): void {
    this.rules.push({ match, left: times, act: { kind: 'drop' } });
  }

  /**
   * Answers the next `times` matching requests the way the backend answered the last one
   * that matched (status and body): the same refusal again, in the backend's own words.
   */
  repeat(match: Match, times = 1): void {
    this.rules.push({ match, left: times, act: { kind: 'repeat' } });
  }

  /**
   * Passes the next matching request on, but stops its body after `afterBytes` bytes and
   * holds it there until the client goes away (a page reload, a killed client).
   */
  hold(match: Match, afterBytes: number): void {
    this.rules.push({ match, left: 1, act: { kind: 'hold', afterBytes } });
  }

  /**
   * Passes the next matching request on, but after `afterBytes` bytes of its body breaks
   * both connections, the client's and the backend's: a link that goes down in the
   * middle of a piece, with the client still running.
   */
  cut(match: Match, afterBytes: number): void {
    this.rules.push({ match, left: 1, act: { kind: 'cut', afterBytes } });
  }

  /**
   * Takes the next `times` matching requests and never answers them, until the client
   * goes away: a link that accepts a request and then goes silent.
   */
  stall(match: Match, times = 1): void {
    this.rules.push({ match, left: times, act: { kind: 'stall' } });
  }

  /**
   * Lets the next `times` matching requests through untouched. Rules apply in the order
   * given, so this puts a gap between two faults.
   */
  pass(match: Match, times = 1): void {
    this.rules.push({ match, left: times, act: { kind: 'pass' } });
  }

  /** Forgets every rule: from now on everything passes. */
  clear(): void {
    this.rules = [];
  }

  /** Requests still held part-way. */
  get holding(): number {
    return this.held.size;
  }

  /** What went by that matches, in order. */
  seen(match: Match = {}): Exchange[] {
    return this.log.filter(
      (e) =>
        (!match.method || match.method === e.method) && (!match.path || match.path.test(e.path)),
    );
  }

  /** Breaks every open WebSocket connection at once, as a dropped link would. Gives how many. */
  cutWebSockets(): number {
    const open = [...this.webSockets];
    for (const socket of open) socket.destroy();
    this.webSockets.clear();
    return open.length;
  }

  /** While on, new WebSocket connections are closed before they reach the backend. */
  refuseWebSockets(refuse: boolean): void {
    this.webSocketsRefused = refuse;
  }

  async stop(): Promise<void> {
    this.cutWebSockets();
    for (const req of this.held) req.destroy();
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private lastAnswer(match: Match): { status: number; body: string } {
    const answered = this.seen(match).filter((e) => !e.injected && e.responseBody !== null);
    const last = answered[answered.length - 1];
    // A spec that asks for a repeat too early gets an answer no backend gives, and fails.
    if (!last) return { status: 502, body: '{"message":"the proxy had nothing to repeat"}' };
    return { status: last.status, body: last.responseBody! };
  }

  private take(req: http.IncomingMessage): Rule | null {
    // Preflights always pass: they are the browser's, not the client library's.
    if (req.method === 'OPTIONS') return null;
    const rule = this.rules.find((r) => r.left > 0 && matches(r.match, req));
    if (!rule) return null;
    rule.left -= 1;
    return rule;
  }

  private upgrade(req: http.IncomingMessage, client: Duplex, head: Buffer): void {
    if (this.webSocketsRefused) {
      client.destroy();
      return;
    }
    const upstream = net.connect(Number(this.target.port), this.target.hostname);
    this.webSockets.add(client);
    this.webSocketBytes.connections += 1;
    const close = () => {
      this.webSockets.delete(client);
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close).on('close', close);
    upstream.on('error', close).on('close', close);
    upstream.on('connect', () => {
      // The request line and headers again, as the client sent them but for the host.
      const lines = [`${req.method} ${req.url} HTTP/${req.httpVersion}`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        const name = req.rawHeaders[i]!;
        lines.push(
          `${name}: ${name.toLowerCase() === 'host' ? this.target.host : req.rawHeaders[i + 1]}`,
        );
      }
      const request = Buffer.from(`${lines.join('\r\n')}\r\n\r\n`);
      this.webSocketBytes.up += request.length + head.length;
      upstream.write(request);
      if (head.length > 0) upstream.write(head);
      client.on('data', (chunk: Buffer) => (this.webSocketBytes.up += chunk.length));
      client.pipe(upstream);
      upstream.on('data', (chunk: Buffer) => {
        this.webSocketBytes.down += chunk.length;
        client.write(chunk);
      });
    });
  }

  private handle(req: http.IncomingMessage, res: http.ServerResponse): void {
    const exchange: Exchange = {
      method: req.method ?? '',
      path: req.url ?? '',
      headers: req.headers,
      bodyBytes: 0,
      status: 0,
      responseOffset: null,
      responseBody: null,
      injected: false,
      dropped: false,
      at: Date.now(),
    };
    if (req.method !== 'OPTIONS') this.log.push(exchange);
    const rule = this.take(req);

    if (rule?.act.kind === 'answer' || rule?.act.kind === 'repeat') {
      this.answerInPlace(req, res, exchange, rule);
      return;
    }
    if (rule?.act.kind === 'stall') {
      exchange.injected = true;
      req.on('data', (chunk: Buffer) => (exchange.bodyBytes += chunk.length));
      this.held.add(req);
      res.on('close', () => this.held.delete(req));
      return;
    }
    this.forward(req, res, exchange, rule);
  }

  private answerInPlace(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    exchange: Exchange,
    rule: Rule,
  ): void {
    const { status, body } = rule.act.kind === 'answer' ? rule.act : this.lastAnswer(rule.match);
    exchange.injected = true;
    req.on('data', (chunk: Buffer) => (exchange.bodyBytes += chunk.length));
    req.on('end', () => {
      exchange.status = status;
      exchange.responseBody = body;
      res.writeHead(status, {
        ...corsHeaders(req),
        'content-type': 'application/json',
        'tus-resumable': '1.0.0',
      });
      res.end(body);
    });
  }

  // Passes the request to the backend and its answer back, applying a drop, hold or cut.
  private forward(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    exchange: Exchange,
    rule: Rule | null,
  ): void {
    const drop = rule?.act.kind === 'drop';

    const upstream = http.request(
      {
        host: this.target.hostname,
        port: this.target.port,
        method: req.method,
        path: req.url,
        headers: { ...req.headers, host: this.target.host },
      },
      (answer) => {
        exchange.status = answer.statusCode ?? 0;
        const offset = answer.headers['upload-offset'];
        exchange.responseOffset = typeof offset === 'string' ? offset : null;
        const kept: Buffer[] = [];
        let keptBytes = 0;
        answer.on('data', (chunk: Buffer) => {
          keptBytes += chunk.length;
          if (keptBytes <= KEPT_BODY) kept.push(chunk);
        });
        answer.on('end', () => {
          if (keptBytes <= KEPT_BODY) exchange.responseBody = Buffer.concat(kept).toString('utf8');
          if (drop) {
            // Only now, with the backend's work done and its whole answer here.
            exchange.dropped = true;
            res.destroy();
          }
        });
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        if (drop) res.flushHeaders();
        else answer.pipe(res);
      },
    );
    upstream.on('error', () => res.destroy());
    // The client went away (a reload): so does its request to the backend, the way a
    // broken link would end it.
    res.on('close', () => {
      this.held.delete(req);
      if (!res.writableFinished) upstream.destroy();
    });

    const stopAfter =
      rule?.act.kind === 'hold' || rule?.act.kind === 'cut' ? rule.act.afterBytes : Infinity;
    const cut = rule?.act.kind === 'cut';
    req.on('data', (chunk: Buffer) => {
      const room = stopAfter - exchange.bodyBytes;
      if (room <= 0) return;
      const part = chunk.length > room ? chunk.subarray(0, room) : chunk;
      exchange.bodyBytes += part.length;
      upstream.write(part);
      if (exchange.bodyBytes < stopAfter) return;
      if (cut) {
        // Whatever reached the backend stays there; neither side hears from the other again.
        upstream.destroy();
        res.destroy();
        return;
      }
      this.held.add(req);
      // Keep the rest in the client's socket: the backend waits for bytes that never come.
      req.pause();
    });
    req.on('end', () => upstream.end());
  }
}
