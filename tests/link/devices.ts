// Users' devices behind an emulated link: the device test page (tests/e2e/pages/device.ts:
// the program's chat screen with everything it wires, written to through its composer) in
// a browser context of its own, in a Chromium that runs in the link's client namespace, so
// every byte it exchanges with the backend crosses the link. Accounts and the conversation
// are made on this side, straight at the backend and its database, before the devices sign
// in through the link.

import {
  chromium,
  type Browser,
  type BrowserContext,
  type Page,
  type Request,
  type WebSocket,
} from '@playwright/test';
import { randomUUID } from 'node:crypto';
import { deflateRawSync, gzipSync } from 'node:zlib';
import { baseURL, chromiumLaunchOptions } from '../e2e/env';
import type { DeviceHarness } from '../e2e/pages/device';
import { serveTestPage } from '../e2e/testPages';
import type { EmulatedLink } from './link';
import { publishableKey, query } from './servers';

const PASSWORD = 'long enough passphrase 42';

export interface Account {
  userId: string;
  email: string;
  name: string;
}

/** A confirmed account, signed up at the backend and confirmed in its database. */
export async function makeAccount(backendUrl: string, name: string): Promise<Account> {
  const email = `${name.toLowerCase()}-${randomUUID().slice(0, 8)}@link.test`;
  const answer = await fetch(`${backendUrl}/auth/v1/signup`, {
    method: 'POST',
    headers: { apikey: publishableKey(), 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, data: { display_name: name } }),
  });
  if (!answer.ok) throw new Error(`sign-up of ${email}: ${answer.status} ${await answer.text()}`);
  const rows = await query<{ id: string }>(
    'update auth.users set email_confirmed_at = now() where email = $1 returning id::text',
    [email],
  );
  if (rows.length !== 1) throw new Error(`no account ${email} after sign-up`);
  return { userId: rows[0]!.id, email, name };
}

/** A channel owned by the first account with the others as members; its id. */
export async function makeChannel(name: string, members: readonly Account[]): Promise<string> {
  const id = randomUUID();
  const owner = members[0]!;
  await query(
    `insert into public.conversations (id, kind, name, created_by) values ($1, 'channel', $2, $3)`,
    [id, name, owner.userId],
  );
  for (const [i, member] of members.entries()) {
    await query(
      `insert into public.conversation_members (conversation_id, user_id, role)
       values ($1, $2, $3) on conflict do nothing`,
      [id, member.userId, i === 0 ? 'owner' : 'member'],
    );
  }
  return id;
}

/** Chromium in the link's client namespace. */
export function launchBehind(link: EmulatedLink): Promise<Browser> {
  return chromium.launch({ ...chromiumLaunchOptions, executablePath: link.chromium });
}

/** One HTTP exchange or WebSocket frame a page made, with its bytes. */
export interface Exchange {
  /** "GET /rest/v1/messages", "POST /rest/v1/rpc/send_message", "ws ↑ heartbeat" … */
  what: string;
  /** When the request was made or the frame went (ms since the epoch). */
  at: number;
  /** Request headers and body, or a frame from the page. */
  up: number;
  /** Response headers and body, or a frame to the page. */
  down: number;
  /**
   * The same up and down bytes as they are or would be with compression on the wire:
   * answers as sent (an answer the backend sent plain is gzipped here when it is text or
   * JSON of 1 KiB or more), and frames deflated with the socket's earlier frames as
   * context (permessage-deflate with context takeover). The page sees frames only after
   * they are inflated, so for frames this is an estimate made from the real payloads; the
   * link's own byte count is the measure.
   */
  squeezed: number;
}

/** What a WebSocket frame carries, from its Phoenix message. */
function frameKind(payload: string | Buffer): string {
  if (typeof payload !== 'string') return 'broadcast (binary)';
  try {
    const [, , topic, event, body] = JSON.parse(payload) as unknown[];
    if (topic === 'phoenix') return 'heartbeat';
    if (event === 'postgres_changes') {
      const data = (body as { data?: { table?: unknown; type?: unknown } } | null)?.data;
      if (data && typeof data.table === 'string') return `${event} ${data.type} ${data.table}`;
    }
    return String(event);
  } catch {
    return 'other';
  }
}

/** Bytes of a frame's header on the socket (frames from the page are masked). */
function frameHeader(length: number, fromPage: boolean): number {
  return (length < 126 ? 2 : length < 65536 ? 4 : 10) + (fromPage ? 4 : 0);
}

/**
 * Deflates with the last 32 KiB of a socket direction's frames as the window, as a
 * compressor that keeps its context between messages would; less the 4-byte tail the
 * extension drops.
 */
class FrameDeflater {
  private window = Buffer.alloc(0);

  size(payload: Buffer): number {
    const options = this.window.length > 0 ? { dictionary: this.window } : {};
    const squeezed = Math.max(1, deflateRawSync(payload, options).length - 4);
    this.window = Buffer.concat([this.window, payload]).subarray(-32768);
    // A frame is sent as it is when deflating does not make it smaller.
    return Math.min(squeezed, payload.length);
  }
}

const COMPRESSIBLE = /^(application\/(json|vnd\.pgrst[^;]*|javascript)|text\/)/i;

/** Writes every request of `page` to the backend, and every WebSocket frame, into `exchanges`. */
function recordTraffic(page: Page, backendUrl: string, exchanges: Exchange[]): void {
  const onRequest = async (request: Request) => {
    if (!request.url().startsWith(backendUrl)) return;
    const at = Date.now();
    const url = new URL(request.url());
    const what = `${request.method()} ${url.pathname}`;
    const response = await request.response().catch(() => null);
    if (!response) return;
    await response.finished().catch(() => null);
    const sizes = await request.sizes().catch(() => null);
    if (!sizes) return;
    const up = sizes.requestHeadersSize + sizes.requestBodySize;
    const down = sizes.responseHeadersSize + sizes.responseBodySize;
    let squeezedBody = sizes.responseBodySize;
    const type = response.headers()['content-type'] ?? '';
    const encoded = Boolean(response.headers()['content-encoding']);
    if (!encoded && sizes.responseBodySize >= 1024 && COMPRESSIBLE.test(type)) {
      const body = await response.body().catch(() => null);
      // "Content-Encoding: gzip" and "Vary: Accept-Encoding" come with a gzipped answer.
      if (body) squeezedBody = Math.min(body.length, gzipSync(body).length + 48);
    }
    exchanges.push({
      what,
      at,
      up,
      down,
      squeezed: up + sizes.responseHeadersSize + squeezedBody,
    });
  };
  const onSocket = (ws: WebSocket) => {
    const deflaters = { up: new FrameDeflater(), down: new FrameDeflater() };
    const frame = (payload: string | Buffer, fromPage: boolean) => {
      const bytes = typeof payload === 'string' ? Buffer.from(payload) : payload;
      const size = bytes.length + frameHeader(bytes.length, fromPage);
      const squeezed = (fromPage ? deflaters.up : deflaters.down).size(bytes);
      exchanges.push({
        what: `ws ${fromPage ? '↑' : '↓'} ${frameKind(payload)}`,
        at: Date.now(),
        up: fromPage ? size : 0,
        down: fromPage ? 0 : size,
        squeezed: squeezed + frameHeader(squeezed, fromPage),
      });
    };
    ws.on('framesent', ({ payload }) => frame(payload, true));
    ws.on('framereceived', ({ payload }) => frame(payload, false));
  };
  page.on('request', onRequest);
  page.on('websocket', onSocket);
}

export class Device {
  /** Every request and frame between the device and the backend, in order, across restarts. */
  readonly traffic: Exchange[] = [];

  private constructor(
    readonly name: string,
    readonly account: Account,
    readonly conversationId: string,
    private readonly context: BrowserContext,
    private readonly path: string,
    private readonly backendUrl: string,
    private current: Page,
  ) {
    recordTraffic(current, backendUrl, this.traffic);
  }

  /**
   * Opens the device page in a context of its own in `browser`, signs `account` in through
   * the link and opens the conversation.
   */
  static async open(
    browser: Browser,
    backendUrl: string,
    name: string,
    account: Account,
    conversationId: string,
  ): Promise<Device> {
    const context = await browser.newContext({ baseURL });
    const path = await serveTestPage(context, 'device', { url: backendUrl, key: publishableKey() });
    const page = await context.newPage();
    const device = new Device(name, account, conversationId, context, path, backendUrl, page);
    await device.load();
    const refused = await device.call((h, a) => h.signIn(a.email, a.password), {
      email: account.email,
      password: PASSWORD,
    });
    if (refused) throw new Error(`${name}: sign-in refused: ${refused}`);
    await device.call((h, a) => h.start(a.userId, a.email, a.conversationId), {
      userId: account.userId,
      email: account.email,
      conversationId,
    });
    return device;
  }

  get page(): Page {
    return this.current;
  }

  /** Runs `fn` with the page's harness, inside the page. */
  call<A, R>(fn: (h: DeviceHarness, arg: A) => R | Promise<R>, arg: A): Promise<R> {
    return this.current.evaluate(
      // The function travels as text and is rebuilt in the page.
      ([source, a]) => {
        const f = new Function(`return (${source})`)() as (h: unknown, arg: unknown) => unknown;
        return f(window.deviceHarness, a);
      },
      [fn.toString(), arg] as const,
    ) as Promise<R>;
  }

  /**
   * Closes the program and starts it again on the same device storage, whatever it was
   * doing (an upload, a send), and opens the conversation again.
   */
  async restart(): Promise<void> {
    await this.current.close();
    this.current = await this.context.newPage();
    recordTraffic(this.current, this.backendUrl, this.traffic);
    await this.load();
    await this.call((h, a) => h.start(a.userId, a.email, a.conversationId), {
      userId: this.account.userId,
      email: this.account.email,
      conversationId: this.conversationId,
    });
  }

  async close(): Promise<void> {
    await this.context.close();
  }

  private async load(): Promise<void> {
    await this.current.goto(this.path);
    await this.current.waitForFunction(() => 'deviceHarness' in window);
  }
}
