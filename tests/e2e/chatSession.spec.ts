// The chat screen when the device or the session lets the user down, in Chromium against
// the real backend: a message the device cannot store is not sent and stays in the field
// with a notice; a message queued when the server ends the session stays on the device
// and goes out, once, when the same person signs in again; a session read back from the
// device is not shown as connected until the server has answered for it.

import type { Page } from '@playwright/test';
import { route, signIn } from './accountSteps';
import {
  channel,
  composerField,
  messageRow,
  openConversation,
  send,
  signUpPerson,
} from './chatSteps';
import { expect, test } from './fixtures';
import { query } from './support/database';

const SEND_MESSAGE = '**/rest/v1/rpc/send_message';
const USER = '**/auth/v1/user';
const BAD_GATEWAY = '<html><body><h1>502 Bad Gateway</h1></body></html>';

const delivery = (page: Page, text: string) =>
  messageRow(page, text).locator('.message-row__delivery');

const storedBodies = async (conversationId: string) =>
  (
    await query<{ body: string }>(
      'select body from public.messages where conversation_id = $1 order by created_at',
      [conversationId],
    )
  ).map((row) => row.body);

/** The user's outbox as the device keeps it. */
async function storedOutbox(page: Page, userId: string): Promise<{ id: string; body: string }[]> {
  const text = await page.evaluate((id) => localStorage.getItem(`tessivo.outbox.${id}`), userId);
  return JSON.parse(text ?? '[]') as { id: string; body: string }[];
}

/** Fills the origin's local storage to the last character; gives the keys it used. */
function fillLocalStorage(): string[] {
  const keys: string[] = [];
  for (let size = 1 << 20; size >= 1; size >>= 1) {
    for (;;) {
      const key = `test-fill.${keys.length}`;
      try {
        localStorage.setItem(key, 'x'.repeat(size));
      } catch {
        break;
      }
      keys.push(key);
    }
  }
  return keys;
}

test('a message the device cannot store is not sent: a notice says so and the text stays', async ({
  app,
  mailbox,
}) => {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const deck = await channel(ann, 'deck', []);
  await ann.page.reload();
  await openConversation(ann.page, '# deck');

  const filler = await ann.page.evaluate(fillLocalStorage);
  expect(filler.length).toBeGreaterThan(0);
  const text = 'Soundings at the bar: four fathoms';
  const field = composerField(ann.page);
  await field.fill(text);
  await field.press('Enter');
  await expect(
    ann.page.locator('.toast', {
      hasText:
        "Couldn't keep the message on this device, so nothing was sent. Free some disk space and try again.",
    }),
  ).toBeVisible();
  await expect(field).toHaveValue(text);
  await expect(messageRow(ann.page, text)).toHaveCount(0);
  expect(await storedOutbox(ann.page, ann.userId)).toEqual([]);

  // With room again the same text goes out, once.
  await ann.page.evaluate((keys) => keys.forEach((key) => localStorage.removeItem(key)), filler);
  await field.press('Enter');
  await expect(field).toHaveValue('');
  await expect(delivery(ann.page, text)).toHaveText(/^ · (Sent|Delivered)$/);
  expect(await storedBodies(deck)).toEqual([text]);
});

test('a message queued when the server ends the session stays on the device and goes out once after signing in again', async ({
  app,
  mailbox,
}) => {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const deck = await channel(ann, 'deck', []);
  await ann.page.reload();
  await openConversation(ann.page, '# deck');

  // A gateway on the way answers for the server with a page of its own: the message waits.
  let gatewayAnswers = 0;
  await ann.page.route(SEND_MESSAGE, (request) => {
    gatewayAnswers++;
    return request.fulfill({
      status: 503,
      contentType: 'text/html',
      body: '<html><body><h1>503 Service Unavailable</h1></body></html>',
    });
  });
  const text = 'Anchor watch from midnight, two hands';
  await send(ann.page, text);
  await expect.poll(() => gatewayAnswers).toBeGreaterThan(0);
  await expect(delivery(ann.page, text)).toHaveText(' · Queued');
  const [entry] = await storedOutbox(ann.page, ann.userId);
  expect(entry).toMatchObject({ body: text });

  // The server ends the session. The client learns it when its access token has run out
  // and the refresh is refused: here at the next start.
  await query('delete from auth.sessions where user_id = $1', [ann.userId]);
  await ann.page.evaluate(() => {
    const key = Object.keys(localStorage).find((name) => /^sb-.+-auth-token$/.test(name));
    if (!key) throw new Error('no session on the device');
    const session = JSON.parse(localStorage.getItem(key)!) as { expires_at: number };
    session.expires_at = Math.floor(Date.now() / 1000) - 60;
    localStorage.setItem(key, JSON.stringify(session));
  });
  await ann.page.reload();
  await expect(route(ann.page)).toHaveAttribute('data-route', 'sign-in');
  // Signed out without choosing it: the message is still on the device.
  expect(await storedOutbox(ann.page, ann.userId)).toEqual([entry]);
  expect(await storedBodies(deck)).toEqual([]);

  // The link is clear again and Ann signs in: the message goes out, once.
  await ann.page.unroute(SEND_MESSAGE);
  await signIn(ann.page, ann.email);
  await expect(route(ann.page)).toHaveAttribute('data-route', 'chat');
  await expect.poll(() => storedBodies(deck)).toEqual([text]);
  await expect.poll(() => storedOutbox(ann.page, ann.userId)).toEqual([]);
  await openConversation(ann.page, '# deck');
  await expect(messageRow(ann.page, text)).toHaveCount(1);
  await expect(delivery(ann.page, text)).toHaveText(/^ · (Sent|Delivered)$/);
  const [row] = await query<{ id: string }>(
    'select id::text from public.messages where conversation_id = $1',
    [deck],
  );
  expect(row?.id).toBe(entry!.id);
});

test('a session read back from the device shows "Connecting…" until the server has answered for it', async ({
  app,
  mailbox,
}) => {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const line = ann.page.locator('.app-header__connection');
  await expect(line).toHaveText('Connected');

  // A restart behind a gateway whose uplink is down: the session is on the device, the
  // server cannot be asked about it.
  let checks = 0;
  await ann.page.route(USER, (request) => {
    checks++;
    return request.fulfill({ status: 502, contentType: 'text/html', body: BAD_GATEWAY });
  });
  await ann.page.reload();
  await expect(route(ann.page)).toHaveAttribute('data-route', 'chat');
  await expect.poll(() => checks).toBeGreaterThan(0);
  await expect(line).toHaveText('Connecting…');
  // It stays so, whatever else the screen reaches meanwhile.
  await ann.page.waitForTimeout(2000);
  await expect(line).toHaveText('Connecting…');

  // The link is back: the next check is answered.
  await ann.page.unroute(USER);
  await ann.page.evaluate(() => window.dispatchEvent(new Event('online')));
  await expect(line).toHaveText('Connected');
});
