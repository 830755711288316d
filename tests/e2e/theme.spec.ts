// The visual theme and the interface kit in Chromium: the page is dark before the program
// runs, the kit gallery renders every block in both themes without console errors, the light
// theme re-colours only the conversation, and the chat frame's measures and breakpoints hold.
//
// The gallery is a development page that the program's build leaves out; this spec builds
// it into build/gallery and serves it with the host's content security policy. Screenshots
// land in build/screenshots/ for people to look at.

import { mkdirSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, BrowserContext, Page } from '@playwright/test';
import { build } from 'vite';
import { contentSecurityPolicy } from './csp';
import { distDir, onHost, repoRoot } from './env';
import { expect, test } from './fixtures';
import { startStaticServer, type StaticServer } from './static-server';

const galleryDir = resolve(repoRoot, 'build/gallery');
const shotsDir = resolve(repoRoot, 'build/screenshots');

test.skip(onHost, 'the gallery is served by the test server, not by the desktop host');

let server: StaticServer;

test.beforeAll(async () => {
  test.setTimeout(120_000);
  await build({
    configFile: resolve(repoRoot, 'vite.config.ts'),
    logLevel: 'warn',
    build: {
      outDir: galleryDir,
      emptyOutDir: true,
      rollupOptions: { input: resolve(repoRoot, 'assets/gallery.html') },
    },
  });
  server = await startStaticServer({
    root: galleryDir,
    port: 0,
    csp: contentSecurityPolicy({ backendOrigin: '', mediaDomain: '' }),
    log: () => {},
  });
  mkdirSync(shotsDir, { recursive: true });
});

test.afterAll(async () => {
  await server?.close();
});

interface Gallery {
  context: BrowserContext;
  page: Page;
  errors: string[];
}

/** Opens the gallery (or its chat frame alone, with `layout`) at a window size. */
async function openGallery(
  browser: Browser,
  { theme = 'dark', layout = false, width = 1280, height = 720 } = {},
): Promise<Gallery> {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(`uncaught: ${e.message}`));
  await page.goto(`${server.url}/gallery.html?theme=${theme}${layout ? '#layout' : ''}`);
  await page.waitForFunction(async () => {
    await document.fonts.ready;
    return [...document.images].every((img) => img.complete && img.naturalWidth > 0);
  });
  return { context, page, errors };
}

type Box = { x: number; y: number; width: number; height: number };

async function box(page: Page, selector: string): Promise<Box> {
  const found = await page.locator(selector).first().boundingBox();
  if (!found) throw new Error(`${selector} is not shown`);
  return found;
}

async function style(page: Page, selector: string, property: string): Promise<string> {
  return page
    .locator(selector)
    .first()
    .evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);
}

const BLACK = 'rgb(0, 0, 0)';
const WHITE = 'rgb(255, 255, 255)';
const TEXT = 'rgb(230, 235, 240)';
const SURFACE = 'rgb(18, 20, 23)';

test('the program build carries no gallery', () => {
  const files = readdirSync(distDir, { recursive: true }).map(String);
  expect(files).toContain('index.html');
  expect(files.filter((f) => /gallery/i.test(f))).toEqual([]);
});

test('before the program starts the page is dark, with its icon and fonts from the app', async ({
  appBrowser,
  baseURL,
}) => {
  const context = await appBrowser.newContext({ baseURL });
  const page = await context.newPage();
  // The program never runs: the page shows only what index.html and the style sheet give.
  await page.route('**/*.js', (route) => route.abort());
  await page.goto('/');
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'marine');
  expect(await style(page, 'html', 'background-color')).toBe(BLACK);
  expect(await style(page, 'body', 'background-color')).toBe(BLACK);
  expect(await style(page, 'html', 'color')).toBe(TEXT);
  expect(await style(page, 'html', 'font-size')).toBe('14px');

  const icon = page.locator('link[rel="icon"]');
  await expect(icon).toHaveAttribute('type', 'image/webp');
  const href = (await icon.getAttribute('href')) ?? '';
  expect(href).toMatch(/^\/assets\/compass-nav2-[\w-]+\.webp$/);
  const response = await page.request.get(href);
  expect(response.headers()['content-type']).toBe('image/webp');
  await context.close();
});

for (const theme of ['dark', 'light'] as const) {
  test(`the gallery shows every block in the ${theme} theme without console errors`, async ({
    appBrowser,
  }) => {
    const { context, page, errors } = await openGallery(appBrowser, { theme });
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    for (const selector of [
      '.auth-page .auth-card .auth-card__logo',
      '.auth-card__title',
      '.button--primary',
      '.button--secondary',
      '.button--quiet',
      '.button[aria-busy="true"]',
      '.form-alert',
      '.form-field__hint',
      '.form-field__error:not([hidden])',
      '.radio-group',
      '.toast--info',
      '.toast--success',
      '.toast--error',
      '.privacy-terms-button',
      '.chat-app .timeline',
    ]) {
      await expect(page.locator(selector).first(), selector).toBeVisible();
    }
    await expect(page.locator('.gallery__icon')).toHaveCount(26);
    await expect(page.locator('.gallery__icon svg')).toHaveCount(78);
    expect(await page.evaluate(() => document.fonts.check('600 14px Barlow'))).toBe(true);
    // The signed-out card stays dark in either theme.
    expect(await style(page, '.auth-card', 'background-color')).toBe(SURFACE);
    await page.screenshot({ path: resolve(shotsDir, `gallery-${theme}.png`), fullPage: true });
    expect(errors).toEqual([]);
    await context.close();
  });
}

test('dialogs: modal, titled in order, closed by Escape, confirm answers', async ({
  appBrowser,
}) => {
  const { context, page, errors } = await openGallery(appBrowser, { theme: 'light' });
  await page.getByRole('button', { name: 'Open a dialog' }).click();
  const dialog = page.getByRole('dialog', { name: 'Weather routing.pdf' });
  await expect(dialog).toBeVisible();
  await expect(dialog).toHaveAttribute('aria-labelledby', 'dialog-title-1');
  // Dialogs keep the dark palette in the light theme.
  expect(await style(page, 'dialog.app-dialog', 'background-color')).toBe(SURFACE);
  await page.screenshot({ path: resolve(shotsDir, 'gallery-dialog.png') });
  await page.keyboard.press('Escape');
  await expect(page.locator('dialog')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Open a dialog' })).toBeFocused();

  await page.getByRole('button', { name: 'Ask to confirm' }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete #galley?' });
  await expect(confirm.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await page.screenshot({ path: resolve(shotsDir, 'gallery-confirm.png') });
  await page.keyboard.press('Escape');
  await expect(page.locator('.gallery__answer')).toHaveText('Answered: cancel');
  await expect(page.locator('dialog')).toHaveCount(0);

  await page.getByRole('button', { name: 'Ask to confirm' }).click();
  await page.getByRole('button', { name: 'Delete channel' }).click();
  await expect(page.locator('.gallery__answer')).toHaveText('Answered: delete');
  await expect(page.locator('dialog')).toHaveCount(0);

  await page.getByRole('button', { name: 'Open a dialog' }).click();
  await expect(page.getByRole('dialog')).toHaveAttribute('aria-labelledby', 'dialog-title-2');
  expect(errors).toEqual([]);
  await context.close();
});

test('toasts stack in the corner, coloured by type, and the offline notice follows the link', async ({
  appBrowser,
}) => {
  const { context, page } = await openGallery(appBrowser, { width: 1200, height: 800 });
  await page.getByRole('button', { name: 'Show toasts' }).click();
  const toasts = page.locator('.toast-stack .toast');
  await expect(toasts).toHaveCount(3);
  // Toasts slide in; measure where they come to rest.
  await toasts.evaluateAll((els) => Promise.all(els.flatMap((el) => el.getAnimations().map((a) => a.finished))));
  const stack = await box(page, '.toast-stack');
  expect(stack.x + stack.width).toBe(1200 - 16);
  expect(stack.y + stack.height).toBe(800 - 16);
  expect(stack.width).toBe(420);
  const [first, second] = [await toasts.nth(0).boundingBox(), await toasts.nth(1).boundingBox()];
  expect(second!.y - (first!.y + first!.height)).toBe(8);
  const edges = await toasts.evaluateAll((els) =>
    els.map((el) => [getComputedStyle(el).borderLeftWidth, getComputedStyle(el).borderLeftColor]),
  );
  expect(edges).toEqual([
    ['4px', 'rgb(43, 176, 239)'],
    ['4px', 'rgb(63, 207, 122)'],
    ['4px', 'rgb(255, 123, 114)'],
  ]);
  await toasts.nth(1).getByRole('button', { name: 'Dismiss notification' }).click();
  await expect(toasts).toHaveCount(2);

  const notice = page.locator('.offline-notice');
  await expect(notice).toBeHidden();
  await context.setOffline(true);
  await expect(notice).toBeVisible();
  await context.setOffline(false);
  await expect(notice).toBeHidden();
  await context.close();
});

test('on a narrow window the toast stack keeps 16 px from each side', async ({ appBrowser }) => {
  const { context, page } = await openGallery(appBrowser, { width: 400, height: 700 });
  await page.getByRole('button', { name: 'Show toasts' }).click();
  const stack = await box(page, '.toast-stack');
  expect([stack.x, stack.width]).toEqual([16, 400 - 32]);
  await context.close();
});

/** Where the chat frame's parts are, in window pixels. */
async function frame(page: Page) {
  return {
    header: await box(page, '.app-header'),
    rail: await box(page, '.rail'),
    nav: await box(page, '.chat-app__nav-column'),
    chat: await box(page, '.chat-column'),
    details: await box(page, '.swap-column'),
    tile: await box(page, '.privacy-terms-button'),
  };
}

test('chat frame at 1280 x 720: columns, gaps, paddings and the corner tile', async ({
  appBrowser,
}) => {
  const { context, page, errors } = await openGallery(appBrowser, { layout: true });
  const f = await frame(page);
  expect(f.header.height).toBeLessThanOrEqual(55);
  expect([f.rail.x, f.rail.width, f.rail.y]).toEqual([16, 80, f.header.height + 16]);
  expect([f.nav.x, f.nav.width]).toEqual([16 + 80 + 24, 232]);
  expect(f.chat.x).toBe(f.nav.x + 232 + 24);
  expect(f.details.x).toBe(f.chat.x + f.chat.width + 24);
  expect([f.details.width, f.details.x + f.details.width]).toEqual([260, 1280 - 24]);
  expect(f.chat.y + f.chat.height).toBe(720 - 24);
  // The details column ends 76 px above the bottom so it never covers the tile.
  expect(f.details.y + f.details.height).toBe(720 - 76);
  expect(f.tile).toEqual({ x: 1280 - 12 - 52, y: 720 - 12 - 72, width: 52, height: 72 });
  expect(await style(page, '.privacy-terms-button', 'opacity')).toBe('0.85');
  expect(await style(page, '.privacy-terms-button', 'background-color')).toBe(TEXT);
  await page.hover('.privacy-terms-button');
  await expect.poll(() => style(page, '.privacy-terms-button', 'opacity')).toBe('1');
  // The tile is above the screen: it is what the pointer finds at its centre.
  const onTop = await page.evaluate(
    ({ x, y }) => document.elementFromPoint(x, y)?.closest('.privacy-terms-button') !== null,
    {
      x: f.tile.x + 26,
      y: f.tile.y + 36,
    },
  );
  expect(onTop).toBe(true);
  await expect(page.locator('.composer__note')).toBeVisible();
  expect(await page.evaluate(() => document.scrollingElement!.scrollHeight)).toBe(720);
  await page.screenshot({ path: resolve(shotsDir, 'layout-dark.png') });
  expect(errors).toEqual([]);
  await context.close();
});

test('chat frame below 720 px high: tighter columns and no low-bandwidth note', async ({
  appBrowser,
}) => {
  const { context, page } = await openGallery(appBrowser, {
    layout: true,
    height: 700,
    theme: 'light',
  });
  const f = await frame(page);
  expect([f.rail.x, f.rail.y]).toEqual([12, f.header.height + 12]);
  expect(f.nav.x).toBe(12 + 80 + 16);
  expect(f.details.x + f.details.width).toBe(1280 - 16);
  expect(f.chat.y + f.chat.height).toBe(700 - 16);
  expect(f.details.y + f.details.height).toBe(700 - 76);
  await expect(page.locator('.composer__note')).toBeHidden();
  // The dark strip behind the rail narrows with the margins: 12 + 80 + 8.
  expect(await style(page, '.chat-app', 'background-image')).toContain(
    `${BLACK} 100px, ${WHITE} 100px`,
  );
  await page.screenshot({ path: resolve(shotsDir, 'layout-light-short.png') });
  await context.close();
});

test('chat frame below 1100 px wide: the details column lies over the content', async ({
  appBrowser,
}) => {
  const { context, page } = await openGallery(appBrowser, {
    layout: true,
    width: 1024,
    height: 720,
  });
  const f = await frame(page);
  const strip = await box(page, '.chat-app__strip--details');
  expect([strip.width, strip.x + strip.width, strip.y + strip.height]).toEqual([
    48,
    1024 - 24,
    720 - 76,
  ]);
  expect(await style(page, '.swap-column', 'position')).toBe('absolute');
  expect([f.details.width, f.details.x + f.details.width]).toEqual([260, 1024 - 24]);
  expect(f.details.y + f.details.height).toBe(720 - 76);
  // The chat keeps its width; the panel covers its right edge.
  expect(f.chat.x + f.chat.width).toBe(strip.x - 24);
  expect(f.details.x).toBeLessThan(f.chat.x + f.chat.width);
  await page.screenshot({ path: resolve(shotsDir, 'layout-narrow.png') });
  await context.close();
});

test('light theme: only the conversation turns white; panels keep their colours', async ({
  appBrowser,
}) => {
  const { context, page, errors } = await openGallery(appBrowser, { layout: true, theme: 'light' });
  for (const selector of ['.timeline', '.conversation-header', '.chat-column__typing']) {
    expect(await style(page, selector, 'background-color'), selector).toBe(WHITE);
  }
  expect(await style(page, '.timeline', 'color')).toBe(BLACK);
  expect(await style(page, '.message-row__body', 'color')).toBe(BLACK);
  // The rail, the side columns, the composer and the header stay dark.
  for (const selector of ['.rail', '.chat-app__nav-column .side-card', '.swap-column .side-card']) {
    expect(await style(page, selector, 'background-color'), selector).toBe(SURFACE);
    expect(await style(page, selector, 'color'), selector).toBe(TEXT);
  }
  expect(await style(page, '.composer', 'background-color')).toBe('rgb(16, 32, 46)');
  expect(await style(page, '.composer', 'color')).toBe(TEXT);
  expect(await style(page, '.app-header', 'background-color')).toBe(BLACK);
  // The screen is white except a strip of 16 + 80 + 12 px on the left behind the rail.
  expect(await style(page, '.chat-app', 'background-image')).toContain(
    `${BLACK} 108px, ${WHITE} 108px`,
  );
  await page.screenshot({ path: resolve(shotsDir, 'layout-light.png') });

  // The same frame in the dark theme has a dark conversation.
  await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
  expect(await style(page, '.timeline', 'background-color')).toBe(BLACK);
  expect(await style(page, '.timeline', 'color')).toBe(TEXT);
  expect(await style(page, '.chat-app', 'background-image')).toBe('none');
  expect(errors).toEqual([]);
  await context.close();
});
