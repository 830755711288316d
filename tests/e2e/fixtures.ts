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
} from '@playwright/test';
import { backendUrl, baseURL, cdpUrl, chromiumLaunchOptions, onHost } from './env';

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

/** Cuts the connection of one user (the page sees the offline event, requests fail). */
export async function goOffline(app: AppHandle): Promise<void> {
  await app.context.setOffline(true);
}

export async function goOnline(app: AppHandle): Promise<void> {
  await app.context.setOffline(false);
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
      const browser = onHost
        ? await playwright.chromium.connectOverCDP(cdpUrl)
        : await playwright.chromium.launch(chromiumLaunchOptions);
      await use(browser);
      await browser.close();
    },
    { scope: 'worker' },
  ],

  openApp: async ({ appBrowser }, use, testInfo) => {
    const opened: AppHandle[] = [];
    await use(async (options = {}) => {
      let context: BrowserContext;
      let page: Page;
      if (onHost) {
        // The desktop host has exactly one window; it cannot give a second user.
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
      watchErrors(page, handle.consoleErrors);
      if (options.storage) {
        // Written once, before the first page of this context runs, not on every reload.
        await context.addInitScript((entries: Record<string, string>) => {
          if (localStorage.getItem('e2e.seeded') !== null) return;
          for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
          localStorage.setItem('e2e.seeded', '1');
        }, options.storage);
      }
      if (options.offline) await context.setOffline(true);
      await page.goto(new URL(options.path ?? '/', baseURL).toString());
      return handle;
    });
    for (const [i, handle] of opened.entries()) {
      if (testInfo.status !== testInfo.expectedStatus) {
        const shot = await handle.page.screenshot().catch(() => null);
        if (shot) await testInfo.attach(`app-${i}`, { body: shot, contentType: 'image/png' });
      }
      if (!onHost) await handle.context.close();
    }
  },

  app: async ({ openApp }, use) => {
    await use(await openApp());
  },

  // eslint-disable-next-line no-empty-pattern
  mailbox: async ({}, use) => {
    await use(new Mailbox());
  },
});
