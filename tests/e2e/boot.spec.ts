import { expect, test } from './fixtures';

test.describe('the built interface boots @host', () => {
  test('first screen mounted, its title focused, dark theme, no console errors', async ({
    app,
  }) => {
    const { page } = app;
    // A fresh device has no account snapshot: the program starts signed out.
    await expect(page.locator('#app')).toHaveAttribute('data-route', 'sign-in');
    const title = page.locator('#app h1').first();
    await expect(title).toBeFocused();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
    await expect(page.locator('#app .app-shell__status')).toHaveCount(0);
    expect(app.consoleErrors).toEqual([]);
  });

  test('a stored theme is applied and a deep link is served the page', async ({ openApp }) => {
    const app = await openApp({ path: '/chat', storage: { 'tessivo.theme': 'light' } });
    await expect(app.page.locator('html')).toHaveAttribute('data-theme', 'light');
    // Routes are not taken from the address: a restart always lands on the first screen.
    await expect(app.page.locator('#app')).toHaveAttribute('data-route', 'sign-in');
    await expect(app.page.locator('#app h1').first()).toBeFocused();
    expect(app.consoleErrors).toEqual([]);
  });

  test('the page carries the host’s content security policy; inline script is blocked', async ({
    app,
  }) => {
    // Fetched from here: a desktop host's page has its own origin, no base URL and no
    // cookie store Playwright can read.
    const response = await fetch(new URL('/chat', app.page.url()));
    expect(response.headers.get('content-type')).toContain('text/html');
    expect(response.headers.get('content-security-policy')).toContain(
      "script-src 'self' 'wasm-unsafe-eval'",
    );
    const ran = await app.page.evaluate(() => {
      const w = window as unknown as { inlineRan?: boolean };
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.head.append(script);
      return w.inlineRan === true;
    });
    expect(ran).toBe(false);
  });
});
