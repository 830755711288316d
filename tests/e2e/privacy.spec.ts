// The privacy and terms panel in Chromium: reachable before sign-in and with no
// connection, its text scrolled with the keyboard, closed by Escape or its button.

import { expect, test } from './fixtures';

test('the privacy panel opens without a connection before sign-in; Escape closes it', async ({
  openApp,
}) => {
  const app = await openApp({ offline: true });
  const { page } = app;
  await expect(page.locator('#app')).toHaveAttribute('data-route', 'sign-in');
  await expect(page.locator('.offline-notice')).toBeVisible();
  await page.getByLabel('Email').fill('someone@example.com');

  await page.getByRole('button', { name: 'Privacy & terms' }).click();
  const dialog = page.getByRole('dialog', { name: 'Privacy & terms' });
  await expect(dialog).toBeVisible();
  const text = dialog.getByRole('region', { name: 'Privacy and terms text' });
  await expect(text).toBeFocused();
  await expect(text.locator('.privacy-terms__updated')).toHaveText('Last updated 26 November 2026');
  await expect(text.locator('h3')).toHaveText(['Privacy', 'Terms of use']);
  await expect(text).toContainText('You are using version 0.1.2.');

  // The arrow keys scroll the text.
  expect(await text.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('PageDown');
  await expect.poll(() => text.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);

  await page.keyboard.press('Escape');
  await expect(page.locator('dialog')).toHaveCount(0);
  await expect(page.locator('#app')).toHaveAttribute('data-route', 'sign-in');
  await expect(page.getByLabel('Email')).toHaveValue('someone@example.com');

  // And again, closed with its button this time.
  await page.getByRole('button', { name: 'Privacy & terms' }).click();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(page.locator('dialog')).toHaveCount(0);
  expect(app.consoleErrors).toEqual([]);
});
