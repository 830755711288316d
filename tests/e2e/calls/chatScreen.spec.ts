// Voice calls on the chat screen itself, as people use them: the program opened in Chromium
// with a fake microphone that speaks and falls silent, the real backend and Janus inside the
// network namespace of stage 75. The header's phone button starts and joins, the others get
// the notice and the sidebar's call sign, the call card takes the members card's place, the
// switch question comes before leaving one call for another, and the call ends with the
// directory's own words on removal and deletion, and when the user signs out.

import type { Locator, Page } from '@playwright/test';
import { resolve } from 'node:path';
import { programErrors } from '../accountSteps';
import {
  channel,
  directConversation,
  openConversation,
  sidebarRow,
  signUpPerson,
  type Person,
} from '../chatSteps';
import { chromiumLaunchOptions, repoRoot } from '../env';
import { expect, test as base, type AppHandle, type Mailbox } from '../fixtures';
import { fakeMicrophoneArgs, speechWav } from './speech';

// The program's own browser, with a microphone that plays the speech recording.
const test = base.extend({
  appBrowser: [
    async ({ playwright }, use) => {
      const browser = await playwright.chromium.launch({
        ...chromiumLaunchOptions,
        args: [...chromiumLaunchOptions.args, ...fakeMicrophoneArgs(speechWav())],
      });
      await use(browser);
      await browser.close();
    },
    { scope: 'worker' },
  ],
});

const card = (page: Page) => page.locator('.call-card');
const status = (page: Page) => card(page).locator('.call-card__status');
const phone = (page: Page) => page.locator('.conversation-header__call').first();
const members = (page: Page) => page.locator('.side-card', { hasText: 'Members' }).first();
const person = (page: Page, name: string): Locator =>
  card(page)
    .locator('.call-card__person')
    .filter({ has: page.locator('.call-card__name', { hasText: new RegExp(`^${name}$`) }) });
const toast = (page: Page, text: string | RegExp) => page.locator('.toast', { hasText: text });

const picture = (page: Page, name: string) =>
  page.screenshot({ path: resolve(repoRoot, 'build/screenshots', `${name}.png`) });

/** Ann and Bob on the chat screen, both with the channel open. */
async function crew(
  app: AppHandle,
  openApp: () => Promise<AppHandle>,
  mailbox: Mailbox,
): Promise<{ ann: Person; bob: Person; name: string; id: string }> {
  const ann = await signUpPerson(app, mailbox, 'Ann');
  const bob = await signUpPerson(await openApp(), mailbox, 'Bob');
  const name = `deck-${Date.now().toString(36)}`;
  const id = await channel(ann, name, [bob]);
  for (const p of [ann, bob]) await openConversation(p.page, `# ${name}`);
  return { ann, bob, name, id };
}

test('the phone starts a call, the other hears the ring notice, joins and sees who speaks', async ({
  app,
  openApp,
  mailbox,
}) => {
  const { ann, bob, name } = await crew(app, openApp, mailbox);
  await expect(members(ann.page)).toBeVisible();

  await expect(phone(ann.page)).toHaveAttribute('aria-label', 'Start voice call');
  await phone(ann.page).click();
  await expect(status(ann.page)).toHaveText('1 in call');
  await expect(phone(ann.page)).toHaveAttribute('aria-label', 'Leave call');
  // The call card shows this conversation's call: it takes the members card's place.
  await expect(card(ann.page).locator('.call-card__where')).toHaveText(`# ${name}`);
  await expect(card(ann.page).locator('.call-card__where')).toBeDisabled();
  await expect(members(ann.page)).toBeHidden();

  // Bob is in no call: the notice (the ring plays with it), the sidebar's sign, the button.
  await expect(
    toast(bob.page, `Ann started a call in #${name}. Open it and press the phone to join.`),
  ).toBeVisible();
  const sign = sidebarRow(bob.page, `# ${name}`).locator('.conversation-panel__call');
  await expect(sign).toBeVisible();
  await expect(sign.locator('.conversation-panel__call-count')).toHaveText('1');
  await expect(sidebarRow(bob.page, `# ${name}`)).toHaveAccessibleName(
    /, call going, 1 person in it/,
  );
  await expect(phone(bob.page)).toHaveAttribute('aria-label', 'Join the call (1 in it)');
  await expect(card(bob.page)).toBeHidden();

  await phone(bob.page).click();
  for (const p of [ann, bob]) await expect(status(p.page)).toHaveText('2 in call');
  await expect(card(bob.page).locator('.call-card__name')).toHaveText(['Bob (you)', 'Ann']);
  await expect(sidebarRow(bob.page, `# ${name}`)).toHaveAccessibleName(/, you're in its call/);
  // Ann's microphone speaks, then falls silent.
  await expect(person(bob.page, 'Ann')).toHaveClass(/call-card__person--speaking/);
  await expect(person(bob.page, 'Ann').locator('.call-card__person-state')).toHaveText(
    'Speaking',
  );
  await card(ann.page).getByRole('button', { name: 'Mute' }).click();
  await expect(person(bob.page, 'Ann').locator('.call-card__person-state')).toHaveText('Muted');
  await picture(bob.page, 'chat-screen-in-call');

  // The phone again leaves without asking; the card goes and the members card comes back.
  await phone(bob.page).click();
  await expect(card(bob.page)).toBeHidden();
  await expect(members(bob.page)).toBeVisible();
  await expect(status(ann.page)).toHaveText('1 in call');
  expect(programErrors(ann.app)).toEqual([]);
  expect(programErrors(bob.app)).toEqual([]);
});

test('another conversation asks before switching; the card opens the call; sign-out leaves it', async ({
  app,
  openApp,
  mailbox,
}) => {
  const { ann, bob, name } = await crew(app, openApp, mailbox);
  await directConversation(ann, bob);
  await phone(ann.page).click();
  await expect(status(ann.page)).toHaveText('1 in call');
  await phone(bob.page).click();
  await expect(status(bob.page)).toHaveText('2 in call');

  // Ann opens the direct conversation: the card stays, naming where the call is.
  await openConversation(ann.page, 'Bob');
  const where = card(ann.page).locator('.call-card__where');
  await expect(where).toHaveText(`# ${name} — open`);
  await expect(members(ann.page)).toBeVisible();
  await phone(ann.page).click();
  const question = ann.page.getByRole('dialog', { name: 'Switch calls?' });
  await expect(question).toContainText(
    `You're in a call in #${name}. Leave it and join the call in Bob?`,
  );
  await question.getByRole('button', { name: 'Cancel' }).click();
  await expect(question).toBeHidden();
  await expect(status(ann.page)).toHaveText('2 in call');

  // The card's place button goes back to the call's conversation.
  await where.click();
  await expect(ann.page.locator('.conversation-header__title')).toHaveText(name);
  await expect(where).toBeDisabled();

  // Signing out leaves the call: Bob sees one person left.
  await ann.page.getByRole('button', { name: 'Sign out', exact: true }).click();
  await ann.page
    .getByRole('dialog', { name: 'Sign out?' })
    .getByRole('button', { name: 'Sign out' })
    .click();
  await expect(ann.page.locator('#app')).toHaveAttribute('data-route', 'sign-in');
  await expect(status(bob.page)).toHaveText('1 in call');
  await expect(card(bob.page).locator('.call-card__name')).toHaveText(['Bob (you)']);
});

test('removal and deletion end the call with the directory’s words and no "Join again"', async ({
  app,
  openApp,
  mailbox,
}) => {
  const { ann, bob, name } = await crew(app, openApp, mailbox);
  const cleo = await signUpPerson(await openApp(), mailbox, 'Cleo');
  const second = `${name}-b`;
  await channel(ann, second, [bob, cleo]);
  await openConversation(cleo.page, `# ${second}`);

  // Bob in the first channel's call; Ann, not in it, removes him from the members card.
  await phone(bob.page).click();
  await expect(status(bob.page)).toHaveText('1 in call');
  await ann.page.getByRole('button', { name: `Remove Bob from #${name}` }).click();
  await ann.page
    .getByRole('dialog', { name: 'Remove Bob?' })
    .getByRole('button', { name: 'Remove' })
    .click();
  const problem = card(bob.page).locator('.call-card__problem');
  await expect(problem).toHaveText(`The call ended because you were removed from #${name}.`);
  await expect(card(bob.page).locator('.call-card__where')).toHaveText(`# ${name}`);
  await expect(card(bob.page).locator('.call-card__where')).toBeDisabled();
  await expect(card(bob.page).getByRole('button', { name: 'Join again' })).toBeHidden();
  await card(bob.page).getByRole('button', { name: 'Close' }).click();
  await expect(card(bob.page)).toBeHidden();

  // Cleo in the second channel's call; Ann deletes the channel from its header.
  await phone(cleo.page).click();
  await expect(status(cleo.page)).toHaveText('1 in call');
  await openConversation(ann.page, `# ${second}`);
  await ann.page.getByRole('button', { name: 'Delete channel' }).click();
  await ann.page
    .getByRole('dialog', { name: `Delete #${second}?` })
    .getByRole('button', { name: 'Delete channel' })
    .click();
  await expect(card(cleo.page).locator('.call-card__problem')).toHaveText(
    `The call ended because #${second} was deleted.`,
  );
  await expect(card(cleo.page).getByRole('button', { name: 'Join again' })).toBeHidden();
  await picture(cleo.page, 'chat-screen-call-deleted');
});
