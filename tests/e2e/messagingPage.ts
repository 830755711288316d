// The fixture of the timeline and composer specs: a fresh context with the test page of
// tests/e2e/pages/messaging.ts and the built program's own style sheet, so rows, scrolling
// and the composer are laid out as in the app.

import type { BrowserContext, Page } from '@playwright/test';
import { baseURL } from './env';
import { test as base } from './fixtures';
import type {} from './pages/messaging';
import { serveTestPage } from './testPages';

export interface MessagingPage {
  context: BrowserContext;
  page: Page;
}

export const test = base.extend<{ messaging: MessagingPage }>({
  messaging: async ({ appBrowser }, use) => {
    const context = await appBrowser.newContext({
      baseURL,
      viewport: { width: 1200, height: 800 },
    });
    const path = await serveTestPage(context, 'messaging');
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(path);
    await page.waitForFunction(() => window.messagingHarness !== undefined);
    // The built page's own style sheet, whatever its hashed name.
    const html = await (await page.request.get('/')).text();
    const sheet = /<link rel="stylesheet"[^>]*href="([^"]+)"/.exec(html)?.[1];
    if (!sheet) throw new Error('the built page names no style sheet (is dist/ built?)');
    await page.addStyleTag({ url: sheet });
    await page.evaluate(() => {
      document.documentElement.dataset.theme = 'dark';
      document.body.style.padding = '16px';
    });
    await use({ context, page });
    await context.close();
    if (errors.length > 0) throw new Error(`errors in the page: ${errors.join('; ')}`);
  },
});

export { expect } from './fixtures';
