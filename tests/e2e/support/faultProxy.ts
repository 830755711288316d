// A small HTTP proxy between a test page and the local backend that passes everything
// through, writes down what went by, and on request answers in the backend's place or
// holds a request body part-way, so a test can show what the client does when the link
// or the server misbehaves — with the real client library and the real backend, and no
// mock of either.
//
//   const proxy = await FaultProxy.start(backendUrl);
//   proxy.answer({ method: 'POST', path: /upload\/resumable$/ }, 503, 4);
//   … the page talks to proxy.url …
//   proxy.log   // what went by, with statuses and body sizes
//   await proxy.stop();

import http from 'node:http';
import type { AddressInfo } from 'node:net';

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
  /** Answered by the proxy instead of the backend. */
  injected: boolean;
  /** Milliseconds since the epoch when the request arrived. */
  at: number;
}

interface Rule {
  match: Match;
  /** How many more requests it takes; Infinity for all. */
  left: number;
  act: { kind: 'answer'; status: number } | { kind: 'hold'; afterBytes: number } | { kind: 'pass' };
}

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

export class FaultProxy {
  readonly log: Exchange[] = [];
  private rules: Rule[] = [];
  private readonly held = new Set<http.IncomingMessage>();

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
    return proxy;
  }

  get url(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  /** Answers the next `times` matching requests with `status` (and an empty JSON body). */
  answer(match: Match, status: number, times = Infinity): void {
    this.rules.push({ match, left: times, act: { kind: 'answer', status } });
  }

  /**
   * Passes the next matching request on, but stops its body after `afterBytes` bytes and
   * holds it there until the client goes away (a page reload, a killed client).
   */
  hold(match: Match, afterBytes: number): void {
    this.rules.push({ match, left: 1, act: { kind: 'hold', afterBytes } });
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

  async stop(): Promise<void> {
    for (const req of this.held) req.destroy();
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private take(req: http.IncomingMessage): Rule | null {
    // Preflights always pass: they are the browser's, not the client library's.
    if (req.method === 'OPTIONS') return null;
    const rule = this.rules.find((r) => r.left > 0 && matches(r.match, req));
    if (!rule) return null;
    rule.left -= 1;
    return rule;
  }

  private handle(req: http.IncomingMessage, res: http.ServerResponse): void {
    const exchange: Exchange = {
      method: req.method ?? '',
      path: req.url ?? '',
      headers: req.headers,
      bodyBytes: 0,
      status: 0,
      responseOffset: null,
      injected: false,
      at: Date.now(),
    };
    if (req.method !== 'OPTIONS') this.log.push(exchange);
    const rule = this.take(req);

    if (rule?.act.kind === 'answer') {
      const { status } = rule.act;
      exchange.injected = true;
      req.on('data', (chunk: Buffer) => (exchange.bodyBytes += chunk.length));
      req.on('end', () => {
        exchange.status = status;
        res.writeHead(status, {
          ...corsHeaders(req),
          'content-type': 'application/json',
          'tus-resumable': '1.0.0',
        });
        res.end('{}');
      });
      return;
    }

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
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on('error', () => res.destroy());
    // The client went away (a reload): so does its request to the backend, the way a
    // broken link would end it.
    res.on('close', () => {
      this.held.delete(req);
      if (!res.writableFinished) upstream.destroy();
    });

    const holdAfter = rule?.act.kind === 'hold' ? rule.act.afterBytes : Infinity;
    req.on('data', (chunk: Buffer) => {
      const room = holdAfter - exchange.bodyBytes;
      if (room <= 0) return;
      const part = chunk.length > room ? chunk.subarray(0, room) : chunk;
      exchange.bodyBytes += part.length;
      upstream.write(part);
      if (exchange.bodyBytes >= holdAfter) {
        this.held.add(req);
        // Keep the rest in the client's socket: the backend waits for bytes that never come.
        req.pause();
      }
    });
    req.on('end', () => upstream.end());
  }
}
