// The chat screen in Chromium against the real backend, two people in browser contexts of
// their own: writing both ways with sender groups and day rows, a message written offline
// that waits on the device and becomes the stored message when the link is back, pictures
// with previews and low-bandwidth mode, the shared files, folding and the narrow layout,
// starting with no connection at all, and signing out wiping the device.

import type { Page } from '@playwright/test';
import { programErrors } from './accountSteps';
import {
  attach,
  channel,
  composerField,
  directConversation,
  hasFileStore,
  messageRow,
  messageRows,
  openConversation,
  pictureFile,
  send,
  sidebarRow,
  signUpPerson,
  storedMessage,
  userKeys,
  type Person,
} from './chatSteps';
import { onHost } from './env';
import { expect, goOffline, goOnline, test, type AppHandle, type Mailbox } from './fixtures';
import { query } from './support/database';

const connection = (page: Page) => page.locator('.app-header__connection');
const delivery = (page: Page, text: string) =>
  messageRow(page, text).locator('.message-row__delivery');

/** Ann and Bob, each on the chat screen with their direct conversation open. */
async function pair(
  app: AppHandle,
  openApp: () => Promise<AppHandle>,
  mailbox: Mailbox,
): Promise<{ ann: Person; bob: Person; direct: string }> {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const bob = await signUpPerson(await openApp(), mailbox, 'Bob Keel');
  const direct = await directConversation(ann, bob);
  await openConversation(ann.page, 'Bob Keel');
  await openConversation(bob.page, 'Ann Harbour');
  return { ann, bob, direct };
}

/** Requests for objects of bucket "attachments" whose path contains `part`. */
function countRequests(page: Page, part: string): { count: number } {
  const seen = { count: 0 };
  page.on('request', (request) => {
    const url = request.url();
    if (url.includes('/storage/v1/object/attachments/') && url.includes(part)) seen.count++;
  });
  return seen;
}

test('two people write both ways: sender groups, day rows, delivery @host', async ({
  app,
  openApp,
  mailbox,
}) => {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const bob = await signUpPerson(await openApp(), mailbox, 'Bob Keel');
  const direct = await directConversation(ann, bob);
  // An older exchange from yesterday, as the server holds it.
  // Noon of the day before, so the row says "Yesterday" at any hour the test runs.
  const yesterday = new Date();
  yesterday.setDate(yesterday.getDate() - 1);
  yesterday.setHours(12, 0, 0, 0);
  await storedMessage(direct, bob, 'Yesterday’s weather report', yesterday);

  // The new conversation reaches both lists live (its member rows are new).
  await openConversation(ann.page, 'Bob Keel');
  await openConversation(bob.page, 'Ann Harbour');
  await expect(ann.page.locator('.conversation-header__title')).toHaveText('Bob Keel');
  await expect(composerField(ann.page)).toBeFocused();

  await send(ann.page, 'Morning Bob');
  await send(ann.page, 'Swell from the south-west');
  for (const person of [ann, bob]) {
    await expect(messageRow(person.page, 'Swell from the south-west')).toBeVisible();
  }
  // Bob sees Ann's two messages as one group under her name, after the day rows.
  const bobRows = messageRows(bob.page);
  await expect(bobRows).toHaveCount(3);
  await expect(bob.page.locator('.timeline__day')).toHaveText(['Yesterday', 'Today']);
  await expect(bobRows.nth(1).locator('.message-row__sender')).toHaveText('Ann Harbour');
  await expect(bobRows.nth(2)).toHaveClass(/message-row--follow-up/);
  await expect(bobRows.nth(0)).toHaveClass(/message-row--own/);

  await send(bob.page, 'Morning Ann, noted');
  await expect(messageRow(ann.page, 'Morning Ann, noted')).toBeVisible();
  // Stored once each, in the order written.
  await expect
    .poll(async () =>
      (
        await query<{ body: string }>(
          'select body from public.messages where conversation_id = $1 order by created_at',
          [direct],
        )
      ).map((m) => m.body),
    )
    .toEqual([
      'Yesterday’s weather report',
      'Morning Bob',
      'Swell from the south-west',
      'Morning Ann, noted',
    ]);
  await expect(
    messageRow(ann.page, 'Morning Ann, noted').locator('.message-row__sender'),
  ).toHaveText('Bob Keel');
  // Ann's newest own message is marked delivered once Bob has read past it.
  await expect(
    messageRow(ann.page, 'Swell from the south-west').locator('.message-row__delivery'),
  ).toHaveText(' · Delivered');
  await expect(messageRow(ann.page, 'Morning Bob').locator('.message-row__delivery')).toHaveCount(
    0,
  );

  expect(programErrors(ann.app)).toEqual([]);
  expect(programErrors(bob.app)).toEqual([]);
});

test('a message written offline waits on the device, then becomes the stored message @host', async ({
  app,
  openApp,
  mailbox,
}) => {
  const { ann, bob, direct } = await pair(app, openApp, mailbox);
  await expect(connection(ann.page)).toHaveText('Connected');

  await goOffline(ann.app);
  await expect(connection(ann.page)).toHaveText('Offline · messages wait on this device');
  await send(ann.page, 'Written with no link');
  await expect(delivery(ann.page, 'Written with no link')).toHaveText(
    ' · Queued · waiting for connection',
  );
  const stored = () =>
    query<{ id: string }>('select id from public.messages where conversation_id = $1', [direct]);
  expect(await stored()).toEqual([]);

  await goOnline(ann.app);
  // The pending row turns into the stored message: one row, now with the sent label.
  await expect(delivery(ann.page, 'Written with no link')).toHaveText(/^ · (Sent|Delivered)$/);
  await expect(messageRow(ann.page, 'Written with no link')).toHaveCount(1);
  await expect(messageRow(bob.page, 'Written with no link')).toBeVisible();
  expect(await stored()).toHaveLength(1);
  const outbox = await ann.page.evaluate(
    (id) => localStorage.getItem(`tessivo.outbox.${id}`),
    ann.userId,
  );
  expect(JSON.parse(outbox ?? '[]')).toEqual([]);
  expect(programErrors(bob.app)).toEqual([]);
});

test('a picture: a preview once stored; in low-bandwidth mode only on request', async ({
  app,
  openApp,
  mailbox,
}) => {
  test.skip(onHost, 'counts requests in a second browser context');
  const { ann, bob } = await pair(app, openApp, mailbox);
  const previewRequests = countRequests(bob.page, '-preview.');

  // Low-bandwidth mode is on for a new user: the box is ticked on both sides.
  for (const person of [ann, bob]) {
    await expect(person.page.getByLabel('Low-bandwidth mode')).toBeChecked();
  }
  await attach(ann.page, [await pictureFile(ann.page, 'lashing.png', 900, 600)]);
  await send(ann.page, 'Lashing points');
  const annRow = messageRow(ann.page, 'Lashing points');
  await expect(annRow.locator('.message-row__file-name')).toHaveText('lashing.png');

  // Bob's row offers the preview and fetches nothing by itself.
  const bobRow = messageRow(bob.page, 'Lashing points');
  const show = bobRow.getByRole('button', { name: 'Show preview' });
  await expect(show).toBeVisible();
  await bob.page.waitForTimeout(1500);
  expect(previewRequests.count).toBe(0);
  await show.click();
  const preview = bobRow.locator('.message-row__preview img');
  await expect(preview).toBeVisible();
  await expect.poll(() => preview.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(320);
  expect(previewRequests.count).toBe(1);

  // A click on the preview shows the full picture; another goes back.
  await bobRow.locator('.message-row__preview').click();
  await expect(bobRow.locator('.message-row__preview--large img')).toBeVisible();
  await expect
    .poll(() =>
      bobRow
        .locator('.message-row__preview img')
        .evaluate((img: HTMLImageElement) => img.naturalWidth),
    )
    .toBe(900);
  await bobRow.locator('.message-row__preview').click();
  await expect(bobRow.locator('.message-row__preview--large')).toHaveCount(0);

  // Ann turns the mode off: her preview comes by itself, and the choice is kept.
  await ann.page.getByLabel('Low-bandwidth mode').uncheck();
  await expect(annRow.locator('.message-row__preview img')).toBeVisible();
  expect(
    await ann.page.evaluate((id) => localStorage.getItem(`tessivo.lowBandwidth.${id}`), ann.userId),
  ).toBe('0');
  await ann.page.reload();
  await expect(ann.page.getByLabel('Low-bandwidth mode')).not.toBeChecked();
  await expect(
    messageRow(ann.page, 'Lashing points').locator('.message-row__preview img'),
  ).toBeVisible();
  expect(programErrors(ann.app)).toEqual([]);
  expect(programErrors(bob.app)).toEqual([]);
});

test('shared files: listed for both, previewed, deleted by their sender for everyone', async ({
  app,
  openApp,
  mailbox,
}) => {
  test.skip(onHost, 'needs two browser contexts');
  const { ann, bob } = await pair(app, openApp, mailbox);
  await attach(ann.page, [await pictureFile(ann.page, 'chart.png', 640, 480)]);
  await send(ann.page, 'Tomorrow’s approach');
  await expect(delivery(ann.page, 'Tomorrow’s approach')).toHaveText(/^ · (Sent|Delivered)$/);

  const file = (page: Page) => page.locator('.shared-files__item', { hasText: 'chart.png' });
  for (const [person, who] of [
    [ann, 'You'],
    [bob, 'Ann Harbour'],
  ] as const) {
    await expect(file(person.page)).toBeVisible();
    await expect(file(person.page).locator('.shared-files__detail')).toContainText(
      `Today · ${who}`,
    );
  }

  // Bob may look and download, not delete.
  await file(bob.page).click();
  await expect(file(bob.page)).toHaveAttribute('aria-pressed', 'true');
  await expect(bob.page.getByRole('button', { name: 'Delete chart.png' })).toBeHidden();
  await bob.page.getByRole('button', { name: 'Preview chart.png' }).click();
  const viewer = bob.page.getByRole('dialog', { name: 'chart.png' });
  await expect(viewer.getByRole('img', { name: 'chart.png' })).toBeVisible();
  await viewer.getByRole('button', { name: 'Close' }).click();
  await expect(viewer).toBeHidden();

  // Ann deletes it, after the question; it leaves both lists and both messages.
  await file(ann.page).click();
  await ann.page.getByRole('button', { name: 'Delete chart.png' }).click();
  const question = ann.page.getByRole('dialog', { name: 'Delete chart.png?' });
  await question.getByRole('button', { name: 'Delete file' }).click();
  await expect(ann.page.locator('.toast', { hasText: 'chart.png was deleted.' })).toBeVisible();
  for (const person of [ann, bob]) {
    await expect(file(person.page)).toHaveCount(0);
    await expect(
      messageRow(person.page, 'Tomorrow’s approach').locator('.message-row__file'),
    ).toHaveCount(0);
  }
  await expect(
    bob.page.locator('.shared-files .side-card__empty, .side-card__empty'),
  ).toContainText('No files shared yet.');
  expect(programErrors(ann.app)).toEqual([]);
  expect(programErrors(bob.app)).toEqual([]);
});

test('folded columns stay folded after a reload; a narrow window lays the details over', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 760 });
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const deck = await channel(ann, 'deck', []);
  const galley = await channel(ann, 'galley', []);
  await storedMessage(deck, ann, 'On deck', new Date());
  await storedMessage(galley, ann, 'In the galley', new Date());
  await page.reload();
  await openConversation(page, '# deck');

  const conversations = page.locator('#chat-conversations');
  const details = page.locator('#chat-details');
  const conversationsStrip = page.locator('.chat-app__strip--conversations');
  const detailsStrip = page.locator('.chat-app__strip--details');
  await page.getByRole('button', { name: 'Hide conversations' }).click();
  await page.getByRole('button', { name: 'Hide members and files' }).click();
  await expect(conversations).toBeHidden();
  await expect(details).toBeHidden();
  await expect(conversationsStrip).toHaveAttribute('aria-label', 'Show conversations');
  await expect(conversationsStrip.locator('.panel-strip__chip')).toHaveText('#de');

  await page.reload();
  await expect(messageRow(page, 'On deck')).toBeVisible();
  await expect(conversations).toBeHidden();
  await expect(details).toBeHidden();
  expect(
    JSON.parse(
      (await page.evaluate((id) => localStorage.getItem(`tessivo.panels.${id}`), ann.userId)) ?? '',
    ),
  ).toEqual({ conversationsOpen: false, detailsOpen: false });
  await conversationsStrip.click();
  await detailsStrip.click();
  await expect(conversations).toBeVisible();
  await expect(details).toBeVisible();

  // Narrower than 1100 px: the details are closed whatever is stored, and open over the
  // content from their strip, 260 px wide at the right edge.
  await page.setViewportSize({ width: 1000, height: 700 });
  await expect(details).toBeHidden();
  await detailsStrip.click();
  await expect(details).toBeVisible();
  const panel = (await details.boundingBox())!;
  expect(panel.width).toBe(260);
  const chat = (await page.locator('.chat-column').boundingBox())!;
  expect(panel.x).toBeLessThan(chat.x + chat.width);
  // Picking a conversation closes it again; so does crossing the width back.
  await sidebarRow(page, '# galley').click();
  await expect(messageRow(page, 'In the galley')).toBeVisible();
  await expect(details).toBeHidden();
  await detailsStrip.click();
  await expect(details).toBeVisible();
  await page.setViewportSize({ width: 1280, height: 760 });
  await expect(details).toBeVisible();
  await expect(detailsStrip).toBeHidden();
  await page.setViewportSize({ width: 1000, height: 700 });
  await expect(details).toBeHidden();
  expect(programErrors(app)).toEqual([]);
});

test('with no connection at all, the list and the last messages show from the device', async ({
  app,
  openApp,
  mailbox,
}) => {
  test.skip(onHost, 'needs two browser contexts');
  const { ann, bob } = await pair(app, openApp, mailbox);
  // A channel Ann has in her list but never opened: nothing of it is on the device.
  await channel(bob, 'watch', [ann]);
  await expect(sidebarRow(ann.page, '# watch')).toBeVisible();
  await send(bob.page, 'Fuel figures for the log');
  await expect(messageRow(ann.page, 'Fuel figures for the log')).toBeVisible();

  await goOffline(ann.app);
  await ann.page.reload();
  await expect(connection(ann.page)).toHaveText('Offline · messages wait on this device');
  await expect(sidebarRow(ann.page, 'Bob Keel')).toBeVisible();
  await expect(ann.page.locator('.conversation-header__title')).toHaveText('Bob Keel');
  await expect(messageRow(ann.page, 'Fuel figures for the log')).toBeVisible();
  await expect(ann.page.locator('.timeline__status')).toBeHidden();
  // Written now, it waits; the names came from the device too.
  await send(ann.page, 'Noted, offline');
  await expect(delivery(ann.page, 'Noted, offline')).toHaveText(
    ' · Queued · waiting for connection',
  );
  await expect(
    messageRow(ann.page, 'Fuel figures for the log').locator('.message-row__sender'),
  ).toHaveText('Bob Keel');
  await sidebarRow(ann.page, '# watch').click();
  await expect(ann.page.locator('.timeline__status')).toHaveText(
    "Can't reach the server. Check the connection and try again.",
  );
  expect(programErrors(ann.app)).toEqual([]);
});

test('signing out wipes the device: the stored keys and the file store', async ({
  app,
  openApp,
  mailbox,
}) => {
  test.skip(onHost, 'needs two browser contexts');
  const { ann } = await pair(app, openApp, mailbox);
  await attach(ann.page, [await pictureFile(ann.page, 'rota.png', 300, 200)]);
  await send(ann.page, 'Galley rota');
  await expect(delivery(ann.page, 'Galley rota')).toHaveText(/^ · (Sent|Delivered)$/);
  expect(await hasFileStore(ann.page, ann.userId)).toBe(true);
  const keys = await userKeys(ann.page, ann.userId);
  expect(keys).toEqual(
    expect.arrayContaining([
      `tessivo.overview.${ann.userId}`,
      `tessivo.selectedConversation.${ann.userId}`,
      `tessivo.names.${ann.userId}`,
    ]),
  );
  expect(keys.some((key) => key.startsWith('tessivo.messages.'))).toBe(true);

  // Twice, quickly: one question.
  const signOutButton = ann.page.getByRole('button', { name: 'Sign out', exact: true });
  await signOutButton.click();
  await signOutButton.click({ force: true }).catch(() => {});
  await expect(ann.page.getByRole('dialog')).toHaveCount(1);
  await ann.page
    .getByRole('dialog', { name: 'Sign out?' })
    .getByRole('button', { name: 'Sign out' })
    .click();
  await expect(ann.page.locator('#app')).toHaveAttribute('data-route', 'sign-in');
  await expect.poll(() => userKeys(ann.page, ann.userId)).toEqual([]);
  await expect.poll(() => hasFileStore(ann.page, ann.userId)).toBe(false);
});

test('from nothing to a conversation through the screens: a new channel, an invite, joining @host', async ({
  app,
  openApp,
  mailbox,
}) => {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const bob = await signUpPerson(await openApp(), mailbox, 'Bob Keel');
  await expect(ann.page.locator('.chat-column__empty-title')).toHaveText('No conversations yet');

  await ann.page.getByRole('button', { name: 'New channel' }).click();
  const create = ann.page.getByRole('dialog', { name: 'New channel' });
  await create.getByLabel('Name').fill('bridge');
  await create.getByRole('button', { name: 'Create channel' }).click();
  await expect(ann.page.locator('.conversation-header__title')).toHaveText('bridge');
  await expect(sidebarRow(ann.page, '# bridge')).toHaveAttribute('aria-current', 'true');

  await ann.page.getByRole('button', { name: 'Invite people' }).click();
  const invite = ann.page.getByRole('dialog', { name: /Invite/ });
  await invite.getByRole('button', { name: 'Create code' }).click();
  const code = (await invite.locator('.app-dialog__code').textContent())!.trim();
  await invite.getByRole('button', { name: 'Done' }).click();

  await bob.page.getByRole('button', { name: 'Join with a code' }).click();
  await bob.page.getByLabel('Invite code').fill(code);
  await bob.page.getByRole('button', { name: 'Join', exact: true }).click();
  await bob.page.getByRole('button', { name: 'Done' }).click();
  await openConversation(bob.page, '# bridge');
  await send(bob.page, 'Aboard');
  await expect(messageRow(ann.page, 'Aboard')).toBeVisible();
  await expect(ann.page.locator('.swap-column__member', { hasText: 'Bob Keel' })).toBeVisible();
  expect(programErrors(ann.app)).toEqual([]);
  expect(programErrors(bob.app)).toEqual([]);
});
