// Channels, roles and invites in Chromium against the real backend, three people in browser
// contexts of their own: a channel made from a name typed with "#" and blanks, an invite for
// one person joined with the code pasted in groups and refused to the second, a code for ten
// that takes a member back after leaving, the member list the others see change as people
// come and go, the remove buttons an owner and an admin see, a removal that reaches the
// removed person and leaves nothing of the channel on their device, and a deletion that
// reaches everyone else. And a creation whose answer never came that the next press
// finishes without a second channel.

import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page, Route } from '@playwright/test';
import { programErrors } from './accountSteps';
import {
  attach,
  messageRow,
  openConversation,
  pictureFile,
  send,
  sidebarRow,
  signUpPerson,
  userKeys,
  type Person,
} from './chatSteps';
import { backendUrl, onHost, repoRoot } from './env';
import { expect, test } from './fixtures';
import { query } from './support/database';

const shotsDir = resolve(repoRoot, 'build/screenshots');
const toast = (page: Page, text: string) => page.locator('.toast', { hasText: text });
const removeButtons = (page: Page) => page.locator('.swap-column__remove');
const members = (page: Page) => page.locator('.swap-column__member');

async function createChannel(page: Page, typed: string): Promise<void> {
  await page.getByRole('button', { name: 'New channel' }).click();
  const dialog = page.getByRole('dialog', { name: 'New channel' });
  await dialog.getByLabel('Name', { exact: true }).fill(typed);
  await dialog.getByRole('button', { name: 'Create channel' }).click();
  await expect(dialog).toHaveCount(0);
}

/** Makes a code with the preset `choice` and gives it as shown: in groups. */
async function invite(page: Page, choice: string): Promise<string> {
  await page.getByRole('button', { name: 'Invite people' }).click();
  const dialog = page.getByRole('dialog', { name: 'Invite people to #engine-room' });
  await dialog.getByLabel(choice).check();
  await dialog.getByRole('button', { name: 'Create code' }).click();
  const shown = (await dialog.locator('.app-dialog__code').textContent()) ?? '';
  await dialog.getByRole('button', { name: 'Done' }).click();
  return shown;
}

async function join(page: Page, typed: string): Promise<void> {
  await page.getByRole('button', { name: 'Join with a code' }).click();
  await page.getByLabel('Invite code').fill(typed);
  await page.getByRole('button', { name: 'Join', exact: true }).click();
}

/** Everything the device keeps that names the conversation: stored keys and values, cached files. */
async function traces(person: Person, conversationId: string): Promise<string[]> {
  return person.page.evaluate(
    async ({ userId, id }) => {
      const found = Object.entries(localStorage)
        .filter(([key, value]) => key.includes(id) || value.includes(id))
        .map(([key]) => key);
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const open = indexedDB.open(`tessivo-files.${userId}`);
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const keys = await new Promise<IDBValidKey[]>((resolve, reject) => {
        const request = db.transaction('downloadData').objectStore('downloadData').getAllKeys();
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      db.close();
      return [...found, ...keys.map(String).filter((key) => key.startsWith(id))];
    },
    { userId: person.userId, id: conversationId },
  );
}

test('three people: create, invite, join, the role rules, removal and deletion @host', async ({
  app,
  openApp,
  mailbox,
}) => {
  test.setTimeout(180_000);
  const olga = await signUpPerson(app, mailbox, 'Olga Stern');
  const adam = await signUpPerson(await openApp(), mailbox, 'Adam Bow');
  const mia = await signUpPerson(await openApp(), mailbox, 'Mia Deck');

  // A name typed with a "#" and blanks is made as the name alone, and opened.
  await createChannel(olga.page, '#  engine-room ');
  await expect(olga.page.locator('.conversation-header__title')).toHaveText('engine-room');
  await expect(sidebarRow(olga.page, '# engine-room')).toHaveAttribute('aria-current', 'true');
  const [made] = await query<{ id: string; name: string }>(
    `select id, name from conversations where created_by = $1`,
    [olga.userId],
  );
  expect(made?.name).toBe('engine-room');
  const channelId = made!.id;

  // One person, valid 24 hours: Adam joins with the code as shown, in groups.
  const shown = await invite(olga.page, 'One person, valid 24 hours');
  expect(shown).toMatch(/^([0-9a-f]{4} ){7}[0-9a-f]{4}$/);
  const [stored] = await query<{ max_uses: number; days: number }>(
    `select max_uses, extract(day from expires_at - created_at)::int as days from invites
     where conversation_id = $1`,
    [channelId],
  );
  expect(stored).toEqual({ max_uses: 1, days: 1 });
  await join(adam.page, shown.toUpperCase().replace(/ /g, ' - '));
  await expect(adam.page.getByRole('status').filter({ hasText: 'joined' })).toHaveText(
    "You've joined #engine-room. You can read and post there now.",
  );
  await adam.page.getByRole('button', { name: 'Done' }).click();
  await expect(sidebarRow(adam.page, '# engine-room')).toBeVisible();
  // Olga, who has the channel open, sees him arrive.
  await expect(members(olga.page)).toHaveCount(2);
  // Adam is made an admin (roles are set by the server's operators, never by a client).
  await query(
    `update conversation_members set role = 'admin' where conversation_id = $1 and user_id = $2`,
    [channelId, adam.userId],
  );

  // The second person with the same code is refused, and joins nothing.
  await join(mia.page, shown);
  await expect(mia.page.locator('.form-alert')).toHaveText(
    'That invite code is wrong, has expired or has already been used. Ask for a new one.',
  );
  await mia.page.getByRole('button', { name: 'Back' }).click();
  await expect(sidebarRow(mia.page, '# engine-room')).toHaveCount(0);
  expect(
    await query('select 1 from conversation_members where conversation_id = $1 and user_id = $2', [
      channelId,
      mia.userId,
    ]),
  ).toEqual([]);

  // Mia gets a code of her own, for up to 10 people, joins, and leaves; the others see her go.
  const forTen = await invite(olga.page, 'Up to 10 people, valid 7 days');
  await join(mia.page, forTen);
  await mia.page.getByRole('button', { name: 'Done' }).click();
  await expect(members(olga.page)).toHaveCount(3);
  await openConversation(mia.page, '# engine-room');
  await expect(removeButtons(mia.page)).toHaveCount(0);
  await mia.page.getByRole('button', { name: 'Leave channel' }).click();
  const leaving = mia.page.getByRole('dialog', { name: 'Leave #engine-room?' });
  await expect(leaving).toContainText(
    'You lose access to #engine-room, its messages and files. You can come back only with a new invite.',
  );
  await leaving.getByRole('button', { name: 'Leave channel' }).click();
  await expect(toast(mia.page, 'You left #engine-room.')).toBeVisible();
  await expect(sidebarRow(mia.page, '# engine-room')).toHaveCount(0);
  await expect(members(olga.page)).toHaveCount(2);

  // The same code takes her back: it is good for ten.
  await join(mia.page, forTen);
  await mia.page.getByRole('button', { name: 'Done' }).click();
  await expect(members(olga.page)).toHaveCount(3);

  // A picture in the channel, which Mia's device downloads and keeps.
  await attach(olga.page, [await pictureFile(olga.page, 'pump.png', 900, 600)]);
  await send(olga.page, 'Pump room');
  await openConversation(mia.page, '# engine-room');
  const picture = messageRow(mia.page, 'Pump room');
  await picture.getByRole('button', { name: 'Show preview' }).click();
  await expect(picture.locator('.message-row__preview img')).toBeVisible();
  expect(await traces(mia, channelId)).not.toEqual([]);

  // The owner sees a remove button beside the member only, not beside the admin, and no
  // "Leave channel"; the admin sees one beside the member only, and may leave.
  await expect(members(olga.page)).toHaveCount(3);
  await expect(removeButtons(olga.page)).toHaveCount(1);
  await expect(removeButtons(olga.page)).toHaveAccessibleName('Remove Mia Deck from #engine-room');
  await expect(olga.page.getByRole('button', { name: 'Leave channel' })).toBeHidden();
  await openConversation(adam.page, '# engine-room');
  await expect(members(adam.page)).toHaveCount(3);
  await expect(removeButtons(adam.page)).toHaveCount(1);
  await expect(removeButtons(adam.page)).toHaveAccessibleName('Remove Mia Deck from #engine-room');
  await expect(adam.page.getByRole('button', { name: 'Leave channel' })).toBeVisible();

  // Adam removes Mia; while he is asked, no other membership change can start.
  await removeButtons(adam.page).click();
  const question = adam.page.getByRole('dialog', { name: 'Remove Mia Deck?' });
  await expect(question).toContainText(
    'Mia Deck loses access to #engine-room, its messages and files, and is taken out of its call. They can come back only with a new invite.',
  );
  await expect(removeButtons(adam.page)).toBeDisabled();
  await expect(adam.page.locator('.swap-column__leave')).toBeDisabled();
  await question.getByRole('button', { name: 'Remove' }).click();
  await expect(toast(adam.page, 'Mia Deck was removed from #engine-room.')).toBeVisible();
  await expect(members(adam.page)).toHaveCount(2);
  await expect(members(olga.page)).toHaveCount(2);

  // It reaches Mia at once, and her device keeps nothing of the channel.
  await expect(toast(mia.page, 'You were removed from #engine-room.')).toBeVisible();
  await expect(sidebarRow(mia.page, '# engine-room')).toHaveCount(0);
  await expect(mia.page.locator('.chat-column__empty-title')).toBeVisible();
  await expect.poll(() => traces(mia, channelId)).toEqual([]);
  expect(await userKeys(mia.page, mia.userId)).toContain(`tessivo.overview.${mia.userId}`);

  // The owner deletes the channel; Adam, who has it open, hears of it.
  await olga.page.getByRole('button', { name: 'Delete channel' }).click();
  const deletion = olga.page.getByRole('dialog', { name: 'Delete #engine-room?' });
  await expect(deletion).toContainText(
    "#engine-room is deleted for you and 1 other member, with all its messages and files. This can't be undone.",
  );
  await deletion.getByRole('button', { name: 'Delete channel' }).click();
  await expect(toast(olga.page, '#engine-room was deleted.')).toBeVisible();
  await expect(toast(adam.page, '#engine-room was deleted by its owner.')).toBeVisible();
  for (const person of [olga, adam]) {
    await expect(sidebarRow(person.page, '# engine-room')).toHaveCount(0);
    await expect.poll(() => traces(person, channelId)).toEqual([]);
  }
  // The owner's own deletion is not taken for someone else's.
  await expect(toast(olga.page, 'deleted by its owner')).toHaveCount(0);
  expect(await query('select 1 from conversations where id = $1', [channelId])).toEqual([]);

  for (const person of [olga, adam, mia]) expect(programErrors(person.app)).toEqual([]);
});

test('a creation whose answer never came is finished by the next press, without a second channel', async ({
  app,
  mailbox,
}) => {
  test.skip(onHost, 'routes the backend requests of a browser context');
  test.setTimeout(120_000);
  const olga = await signUpPerson(app, mailbox, 'Olga Stern');

  // The first insert reaches the backend, which stores the channel; its answer is held
  // until the client has given up waiting.
  let held: Route | null = null;
  await olga.app.context.route(`${backendUrl}/rest/v1/conversations*`, async (route) => {
    if (route.request().method() !== 'POST' || held !== null) return route.fallback();
    held = route;
    await route.fetch();
  });
  await olga.page.getByRole('button', { name: 'New channel' }).click();
  const dialog = olga.page.getByRole('dialog', { name: 'New channel' });
  await dialog.getByLabel('Name', { exact: true }).fill('deck-ops');
  await dialog.getByRole('button', { name: 'Create channel' }).click();
  await expect(dialog.getByRole('alert')).toHaveText(
    'No answer from the server yet. The link may be slow or down — try again shortly.',
    { timeout: 40_000 },
  );
  expect(
    await query('select 1 from conversations where created_by = $1', [olga.userId]),
  ).toHaveLength(1);

  // The next press in the same dialog finds the channel there and opens it.
  await dialog.getByRole('button', { name: 'Create channel' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(olga.page.locator('.conversation-header__title')).toHaveText('deck-ops');
  await expect(sidebarRow(olga.page, '# deck-ops')).toHaveCount(1);
  const channels = await query<{ name: string }>(
    'select name from conversations where created_by = $1',
    [olga.userId],
  );
  expect(channels).toEqual([{ name: 'deck-ops' }]);
  await (held as Route | null)?.abort().catch(() => undefined);
  expect(programErrors(olga.app)).toEqual([]);
});

// Pictures for people to look at, in build/screenshots/: the new-channel dialog with its
// message, the invite dialog before and after the code, the question before deleting, and
// the join screen with a mistyped code and after joining, in the dark and the light theme.
test('the channel dialogs and the join screen in both themes', async ({
  app,
  openApp,
  mailbox,
}) => {
  test.skip(onHost, 'pictures are taken in the browser');
  test.setTimeout(120_000);
  mkdirSync(shotsDir, { recursive: true });
  const olga = await signUpPerson(app, mailbox, 'Olga Stern');
  const adam = await signUpPerson(await openApp(), mailbox, 'Adam Bow');
  await createChannel(olga.page, 'engine-room');
  const shoot = async (page: Page, name: string) => {
    await page.evaluate(async () => {
      await document.fonts.ready;
      for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(r));
    });
    await page.screenshot({ path: resolve(shotsDir, name) });
  };

  for (const theme of ['dark', 'light'] as const) {
    for (const { page } of [olga, adam]) {
      await page.evaluate((t) => localStorage.setItem('tessivo.theme', t), theme);
      await page.reload();
      await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    }
    const { page } = olga;
    await expect(page.locator('.conversation-header__title')).toHaveText('engine-room');

    await page.getByRole('button', { name: 'New channel' }).click();
    const creating = page.getByRole('dialog', { name: 'New channel' });
    await creating.getByLabel('Name', { exact: true }).fill('#');
    await creating.getByLabel('Topic (optional)').fill('Pumps, generators and the watch rota');
    await creating.getByRole('button', { name: 'Create channel' }).click();
    await expect(creating.getByText('Give the channel a name, e.g. engine-room.')).toBeVisible();
    await shoot(page, `channel-new-${theme}.png`);
    await creating.getByRole('button', { name: 'Cancel' }).click();

    await page.getByRole('button', { name: 'Invite people' }).click();
    const inviting = page.getByRole('dialog', { name: 'Invite people to #engine-room' });
    await expect(inviting.getByLabel('One person, valid 24 hours')).toBeChecked();
    await shoot(page, `channel-invite-${theme}.png`);
    await inviting.getByLabel('Up to 10 people, valid 7 days').check();
    await inviting.getByRole('button', { name: 'Create code' }).click();
    await expect(inviting.getByRole('button', { name: 'Copy code' })).toBeFocused();
    const code = (await inviting.locator('.app-dialog__code').textContent()) ?? '';
    await shoot(page, `channel-invite-code-${theme}.png`);
    await inviting.getByRole('button', { name: 'Done' }).click();

    await page.getByRole('button', { name: 'Delete channel' }).click();
    const deleting = page.getByRole('dialog', { name: 'Delete #engine-room?' });
    await expect(deleting).toBeVisible();
    await shoot(page, `channel-delete-${theme}.png`);
    await deleting.getByRole('button', { name: 'Keep it' }).click();

    await join(adam.page, code.slice(0, -2));
    await expect(adam.page.getByText(/^An invite code is 32 characters/)).toBeVisible();
    await shoot(adam.page, `channel-join-${theme}.png`);
    await adam.page.getByLabel('Invite code').fill(code);
    await adam.page.getByRole('button', { name: 'Join', exact: true }).click();
    await expect(adam.page.getByRole('button', { name: 'Done' })).toBeFocused();
    await shoot(adam.page, `channel-joined-${theme}.png`);
    await adam.page.getByRole('button', { name: 'Done' }).click();
    await expect(sidebarRow(adam.page, '# engine-room')).toBeVisible();
  }
  for (const person of [olga, adam]) expect(programErrors(person.app)).toEqual([]);
});
