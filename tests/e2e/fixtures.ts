// What every spec starts from: `test` and `expect` with fixtures to open the app in a
// fresh browser context (as many users as a test needs), to read the backend's dev
// mailbox, and to cut a user's connection.
//
//   import { expect, test } from './fixtures';
//   test('…', async ({ app, openApp, mailbox }) => {
//     const bob = await openApp();                 // a second user, own storage
//     const code = await mailbox.waitForCode('bob@example.com');
//     await goOffline(app);
//   });

import {
  test as base,
  expect,
  type Browser,
  type BrowserContext,
  type Page,
  type TestInfo,
} from '@playwright/test';
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { connectToHost } from '../../host/tests/cdp_proxy';
import { freePort, launchHost, type RunningHost } from '../../host/tests/launch';
import {
  backendUrl,
  baseURL,
  cdpUrl,
  chromiumLaunchOptions,
  hostEngine,
  onHost,
  repoRoot,
} from './env';

export { expect };

export interface AppHandle {
  context: BrowserContext;
  page: Page;
  /** Console errors and uncaught exceptions of the page, in order. */
  consoleErrors: string[];
}

export interface OpenAppOptions {
  /** Path to open (the single-page fallback serves any path); default "/". */
  path?: string;
  /** Local-storage entries present before the program starts (a stored theme, a snapshot). */
  storage?: Record<string, string>;
  /** Start with the connection cut. */
  offline?: boolean;
}

export interface MailboxMessage {
  to: string;
  subject: string;
  text: string;
  code: string;
  sentAt: string;
}

export class Mailbox {
  constructor(readonly backend: string = backendUrl) {}

  /** The e-mails the backend "sent" to `to`, newest first. */
  async messages(to: string): Promise<MailboxMessage[]> {
    const url = `${this.backend}/mailbox/v1/messages?to=${encodeURIComponent(to)}`;
    let response: Response;
    try {
      response = await fetch(url);
    } catch (error) {
      throw new Error(
        `the backend at ${this.backend} is not answering (is stage 40 running?): ${String(error)}`,
      );
    }
    if (!response.ok) throw new Error(`mailbox answered ${response.status} for ${to}`);
    return (await response.json()) as MailboxMessage[];
  }

  /**
   * Waits for a new e-mail to `to` and gives its six-digit code. `seen` is how many
   * e-mails to that address there were before the action that sends one (take it with
   * `(await mailbox.messages(to)).length`); 0 for a fresh address.
   */
  async waitForCode(to: string, { seen = 0, timeoutMs = 15000 } = {}): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const messages = await this.messages(to);
      if (messages.length > seen) return messages[0]!.code;
      if (Date.now() > deadline) throw new Error(`no new e-mail to ${to} within ${timeoutMs} ms`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

let counter = 0;
/** An address no earlier run used, at the reserved example domain. */
export function uniqueEmail(name = 'user'): string {
  return `${name}-${Date.now().toString(36)}-${process.pid}-${counter++}@example.com`;
}

/**
 * Cuts the connection of one user: the page sees the offline event and requests to the
 * backend fail, while the app's own files still load (as they do in the desktop host).
 */
export async function goOffline(app: AppHandle): Promise<void> {
  await cutConnection(app.context);
}

export async function goOnline(app: AppHandle): Promise<void> {
  await app.context.setOffline(false);
  // Interception also upsets Chromium's cross-origin requests to the backend: it is on
  // only while the connection is cut.
  if (!onHost) await app.context.unroute(`${baseURL}/**`);
}

// The desktop host serves the interface from files inside the program, so a cut connection
// never keeps it from loading or reloading. In the browser the test runner fetches the
// app's own files instead, which the browser's offline switch does not stop.
async function cutConnection(context: BrowserContext): Promise<void> {
  if (!onHost) {
    await context.route(`${baseURL}/**`, async (route) =>
      route.fulfill({ response: await route.fetch() }),
    );
  }
  await context.setOffline(true);
}

function watchErrors(page: Page, into: string[]): void {
  page.on('console', (message) => {
    if (message.type() === 'error') into.push(message.text());
  });
  page.on('pageerror', (error) => into.push(`uncaught: ${error.message}`));
}

interface WorkerFixtures {
  appBrowser: Browser;
}

interface TestFixtures {
  openApp: (options?: OpenAppOptions) => Promise<AppHandle>;
  app: AppHandle;
  mailbox: Mailbox;
}

export const test = base.extend<TestFixtures, WorkerFixtures>({
  appBrowser: [
    async ({ playwright }, use) => {
      // Qt WebEngine's DevTools needs a relay in front of Playwright (host/tests/cdp_proxy.ts).
      const browser = onHost
        ? await connectToHost(playwright.chromium, cdpUrl)
        : await playwright.chromium.launch(chromiumLaunchOptions);
      await use(browser);
      await browser.close();
    },
    { scope: 'worker' },
  ],

  openApp: hostEngine ? openAppOnHosts : openAppInBrowser,

  app: async ({ openApp }, use) => {
    await use(await openApp());
  },

  // eslint-disable-next-line no-empty-pattern
  mailbox: async ({}, use) => {
    await use(new Mailbox());
  },
});

async function prepare(handle: AppHandle, options: OpenAppOptions, origin: string): Promise<void> {
  watchErrors(handle.page, handle.consoleErrors);
  if (options.storage) {
    // Written once, before the first page of this context runs, not on every reload.
    await handle.context.addInitScript((entries: Record<string, string>) => {
      if (localStorage.getItem('e2e.seeded') !== null) return;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      localStorage.setItem('e2e.seeded', '1');
    }, options.storage);
  }
  if (options.offline) await cutConnection(handle.context);
  await handle.page.goto(new URL(options.path ?? '/', origin).toString());
}

async function attachScreenshots(opened: AppHandle[], testInfo: TestInfo): Promise<void> {
  if (testInfo.status === testInfo.expectedStatus) return;
  for (const [i, handle] of opened.entries()) {
    const shot = await handle.page.screenshot().catch(() => null);
    if (shot) await testInfo.attach(`app-${i}`, { body: shot, contentType: 'image/png' });
  }
}

/** Ports for the hosts a test opens, in order, that the test backend allows as origins. */
const hostPorts = (process.env.TESSIVO_TEST_HOST_PORTS ?? '')
  .split(',')
  .map(Number)
  .filter((port) => Number.isInteger(port) && port > 0 && port < 65536);

/** Each app is a desktop host of its own: own process, window, origin and storage. */
async function openAppOnHosts(
  // eslint-disable-next-line no-empty-pattern
  {}: object,
  use: (open: (options?: OpenAppOptions) => Promise<AppHandle>) => Promise<void>,
  testInfo: TestInfo,
): Promise<void> {
  const hosts: { host: RunningHost; home: string }[] = [];
  const opened: AppHandle[] = [];
  await use(async (options = {}) => {
    const home = resolve(repoRoot, 'build/e2e-host', `${testInfo.testId}-${hosts.length}`);
    rmSync(home, { recursive: true, force: true });
    // The backend allows the pages of hosts on the ports it was told of (stage 40).
    const port = hostPorts[hosts.length] ?? (await freePort());
    const host = await launchHost({ home, port, debugPort: await freePort() });
    hosts.push({ host, home });
    const handle: AppHandle = {
      context: host.browser.contexts()[0]!,
      page: host.page,
      consoleErrors: [],
    };
    opened.push(handle);
    await prepare(handle, options, host.origin);
    return handle;
  });
  await attachScreenshots(opened, testInfo);
  for (const { host, home } of hosts) {
    await host.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function openAppInBrowser(
  { appBrowser }: { appBrowser: Browser },
  use: (open: (options?: OpenAppOptions) => Promise<AppHandle>) => Promise<void>,
  testInfo: TestInfo,
): Promise<void> {
  const opened: AppHandle[] = [];
  await use(async (options = {}) => {
    let context: BrowserContext;
    let page: Page;
    if (onHost) {
      // A running desktop host has exactly one window; it cannot give a second user.
      if (opened.length > 0)
        throw new Error('the desktop host has one window: this test needs the browser');
      context = appBrowser.contexts()[0]!;
      page = context.pages()[0] ?? (await context.newPage());
    } else {
      context = await appBrowser.newContext({ baseURL });
      page = await context.newPage();
    }
    const handle: AppHandle = { context, page, consoleErrors: [] };
    opened.push(handle);
    await prepare(handle, options, baseURL);
    return handle;
  });
  await attachScreenshots(opened, testInfo);
  if (!onHost) for (const handle of opened) await handle.context.close();
}
