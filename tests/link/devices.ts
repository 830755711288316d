// Users' devices behind an emulated link: the device test page (tests/e2e/pages/device.ts:
// the program's chat screen with everything it wires, written to through its composer) in
// a browser context of its own, in a Chromium that runs in the link's client namespace, so
// every byte it exchanges with the backend crosses the link. Accounts and the conversation are made on this side,
// straight at the backend and its database, before the devices sign in through the link.

import { chromium, type Browser, type BrowserContext, type Page } from '@playwright/test';
import { randomUUID } from 'node:crypto';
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
  /** Request headers and body, or a frame from the page. */
  up: number;
  /** Response headers and body, or a frame to the page. */
  down: number;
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

/** Bytes of a frame on the socket: payload and header (frames from the page are masked). */
function frameBytes(payload: string | Buffer, fromPage: boolean): number {
  const length = typeof payload === 'string' ? Buffer.byteLength(payload) : payload.length;
  return length + (length < 126 ? 2 : length < 65536 ? 4 : 10) + (fromPage ? 4 : 0);
}

/** Writes every request of `page` to the backend, and every WebSocket frame, into `exchanges`. */
function recordTraffic(page: Page, backendUrl: string, exchanges: Exchange[]): void {
  const onRequest = async (request: import('@playwright/test').Request) => {
    if (!request.url().startsWith(backendUrl)) return;
    const url = new URL(request.url());
    const what = `${request.method()} ${url.pathname}`;
    const response = await request.response().catch(() => null);
    if (!response) return;
    await response.finished().catch(() => null);
    const sizes = await request.sizes().catch(() => null);
    if (!sizes) return;
    exchanges.push({
      what,
      up: sizes.requestHeadersSize + sizes.requestBodySize,
      down: sizes.responseHeadersSize + sizes.responseBodySize,
    });
  };
  const onSocket = (ws: import('@playwright/test').WebSocket) => {
    ws.on('framesent', ({ payload }) =>
      exchanges.push({
        what: `ws ↑ ${frameKind(payload)}`,
        up: frameBytes(payload, true),
        down: 0,
      }),
    );
    ws.on('framereceived', ({ payload }) =>
      exchanges.push({
        what: `ws ↓ ${frameKind(payload)}`,
        up: 0,
        down: frameBytes(payload, false),
      }),
    );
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
