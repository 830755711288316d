// Message bodies in Chromium: links never navigate the web view nor open a window, whether
// clicked, middle-clicked or opened with the keyboard, but reach the owner's callback; the
// copy button puts the whole code on the clipboard, also when the asynchronous clipboard
// refuses.

import type { BrowserContext, Page } from '@playwright/test';
import { baseURL, onHost } from './env';
import { test as base, expect } from './fixtures';
import type {} from './pages/format';
import { serveTestPage } from './testPages';

const test = base.extend<{ harness: { context: BrowserContext; page: Page } }>({
  harness: async ({ appBrowser }, use) => {
    const context = await appBrowser.newContext({ baseURL });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: baseURL });
    const path = await serveTestPage(context, 'format');
    const page = await context.newPage();
    await page.goto(path);
    await page.waitForFunction(() => window.formatHarness !== undefined);
    await use({ context, page });
    await context.close();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

test('links call back and never navigate', async ({ harness: { context, page } }) => {
  const popups: string[] = [];
  context.on('page', (p) => popups.push(p.url()));
  const start = page.url();
  await page.evaluate(() => window.formatHarness.show('see (https://example.com/a?b=1) now'));

  const link = page.locator('a.formatted__link');
  await expect(link).toHaveText('https://example.com/a?b=1');
  await link.click();
  await link.click({ button: 'middle' });
  await link.click({ modifiers: ['Control'] });
  await link.focus();
  await page.keyboard.press('Enter');

  await expect.poll(() => page.evaluate(() => window.formatHarness.calls.length)).toBe(4);
  expect(await page.evaluate(() => window.formatHarness.calls)).toEqual(
    Array(4).fill({ kind: 'link', value: 'https://example.com/a?b=1' }),
  );
  expect(page.url()).toBe(start);
  expect(popups).toEqual([]);
});

const lines = Array.from({ length: 16 }, (_, k) => `line ${k + 1}\twith a tab`).join('\n');

test('the copy button copies the whole code of a folded block', async ({ harness: { page } }) => {
  await page.evaluate((code) => window.formatHarness.show('```sh\n' + code + '\n```'), lines);
  await expect(page.locator('.code-block__fold')).toHaveText('Show all 16 lines');
  await page.getByRole('button', { name: 'Copy sh code' }).click();
  await expect
    .poll(() => page.evaluate(() => window.formatHarness.calls))
    .toEqual([{ kind: 'copy', value: lines, copied: true }]);
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(lines);
});

test('copying falls back to a selection when the clipboard refuses', async ({
  harness: { page },
}) => {
  await page.evaluate(() => {
    Object.defineProperty(navigator.clipboard, 'writeText', {
      value: () => Promise.reject(new DOMException('refused', 'NotAllowedError')),
    });
  });
  await page.evaluate(() => window.formatHarness.show('```\nfirst\nsecond\n```'));
  await page.getByRole('button', { name: 'Copy code' }).click();
  await expect
    .poll(() => page.evaluate(() => window.formatHarness.calls))
    .toEqual([{ kind: 'copy', value: 'first\nsecond', copied: true }]);
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('first\nsecond');
  // The helper field is gone again.
  await expect(page.locator('textarea')).toHaveCount(0);
});

test('the app style sheet lays message bodies out', async ({ harness: { page } }) => {
  // The built page's own style sheet, whatever its hashed name.
  const html = await (await page.request.get('/')).text();
  const sheet = /<link rel="stylesheet"[^>]*href="([^"]+)"/.exec(html)?.[1];
  expect(sheet).toBeDefined();
  await page.addStyleTag({ url: sheet! });
  await page.evaluate(() =>
    window.formatHarness.show(
      'a `b` https://example.com/' +
        'x'.repeat(300) +
        '\n\n> q\n\n```\n\tx' +
        ' y'.repeat(400) +
        '\n```',
    ),
  );
  const look = await page.evaluate(() => {
    const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
    const quote = style('.formatted__quote');
    const pre = document.querySelector<HTMLElement>('.code-block__code')!;
    const body = document.querySelector<HTMLElement>('.message-row__body')!;
    return {
      paragraphMargin: style('.formatted__paragraph').marginTop,
      quoteMargin: quote.marginTop,
      quoteRule: quote.borderLeftWidth,
      quotePadding: quote.paddingLeft,
      codeSpanSize:
        parseFloat(style('.formatted__code').fontSize) /
        parseFloat(style('.formatted__paragraph').fontSize),
      codeSpacing: getComputedStyle(pre).whiteSpace,
      tabSize: getComputedStyle(pre).tabSize,
      scrollsSideways: pre.scrollWidth > pre.clientWidth && body.scrollWidth <= body.clientWidth,
      linkUnderline: style('.formatted__link').textDecorationLine,
    };
  });
  expect(look).toEqual({
    paragraphMargin: '0px',
    quoteMargin: '6px',
    quoteRule: '3px',
    quotePadding: '10px',
    codeSpanSize: expect.closeTo(0.9, 2),
    codeSpacing: 'pre',
    tabSize: '4',
    scrollsSideways: true,
    linkUnderline: 'underline',
  });
});
