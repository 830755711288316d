// Steps the account specs share: finding things on the signed-out screens, the test
// backend's e-mail limit, a slow link, and what the program itself logged.

import type { Locator, Page } from '@playwright/test';
import { expect, type AppHandle, type Mailbox } from './fixtures';

export const route = (page: Page) => page.locator('#app');
export const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
export const alert = (page: Page) => page.locator('#app .form-alert');
/** The account card of the signed-in home, which names the user. */
export const signedInAs = (page: Page) => page.getByRole('region', { name: 'Signed in as' });

export const PASSWORD = 'tide tables at dawn';

/** Creates and confirms an account through the screens; ends signed in on the home route. */
export async function createAccount(
  page: Page,
  mailbox: Mailbox,
  email: string,
  password = PASSWORD,
  name = 'Deck Officer Marrow',
): Promise<void> {
  await button(page, 'Create an account').click();
  await page.getByLabel('Your name').fill(name);
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await button(page, 'Create account').click();
  await expect(route(page)).toHaveAttribute('data-route', 'verify-sign-up');
  await page.getByLabel('6-digit code').fill(await mailbox.waitForCode(email));
  await button(page, 'Confirm').click();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
}

/** Signs out from the home screen, answering its question. */
export async function signOut(page: Page): Promise<void> {
  await button(page, 'Sign out').click();
  const dialog = page.getByRole('dialog', { name: 'Sign out?' });
  await expect(dialog).toContainText('Signing in again needs a connection.');
  await dialog.getByRole('button', { name: 'Sign out' }).click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
}

export async function signIn(page: Page, email: string, password = PASSWORD): Promise<void> {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await button(page, 'Sign in').click();
}

/**
 * What the program itself wrote to the console. Chromium adds a line of its own for every
 * answer with an error status and every request or WebSocket the cut connection stopped;
 * those are the server's answers and the links the tests provoke, not faults.
 */
export function programErrors(app: AppHandle): string[] {
  return app.consoleErrors.filter(
    (line) =>
      !line.startsWith('Failed to load resource:') && !line.startsWith('WebSocket connection to '),
  );
}

export const EMAIL_LIMIT_TEXT =
  'Too many emails sent. Wait a few minutes before asking for a new code.';

/**
 * The test backend sends one e-mail per address every 3 s, so an e-mail asked for right
 * after another is refused with the rate-limit sentence: `send` is repeated until `sent`
 * shows.
 */
export async function sendWithinEmailLimit(
  page: Page,
  send: () => Promise<void>,
  sent: Locator,
): Promise<void> {
  for (let attempt = 0; attempt < 10; attempt++) {
    await send();
    await expect(sent.or(page.locator('#app .form-alert:not([hidden])')).first()).toBeVisible();
    if (await sent.isVisible()) return;
    await expect(alert(page)).toHaveText(EMAIL_LIMIT_TEXT);
    await page.waitForTimeout(1000);
  }
  throw new Error('the e-mail was refused ten times');
}

/**
 * Every request of the page takes `latencyMs` longer from now on, as on a slow satellite
 * link, so what a screen shows while it waits can be seen. Gives the way back.
 */
export async function slowLink(app: AppHandle, latencyMs: number): Promise<() => Promise<void>> {
  const cdp = await app.context.newCDPSession(app.page);
  const conditions = { offline: false, downloadThroughput: -1, uploadThroughput: -1 };
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { ...conditions, latency: latencyMs });
  return async () => {
    await cdp.send('Network.emulateNetworkConditions', { ...conditions, latency: 0 });
    await cdp.detach();
  };
}
