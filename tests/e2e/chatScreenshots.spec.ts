// Pictures of the chat screen for people to look at: a channel with a few people, code,
// a link, a picture with its preview and someone typing, in the dark and the light theme
// and on a small window (1024 × 576). They land in build/screenshots/.

import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { programErrors } from './accountSteps';
import {
  attach,
  channel,
  composerField,
  messageRow,
  openConversation,
  pictureFile,
  send,
  signUpPerson,
  storedMessage,
} from './chatSteps';
import { onHost, repoRoot } from './env';
import { expect, test } from './fixtures';

const shotsDir = resolve(repoRoot, 'build/screenshots');

test.skip(onHost, 'needs browser contexts of its own');

test('the chat screen in both themes and on a small window', async ({ app, openApp, mailbox }) => {
  test.setTimeout(120_000);
  mkdirSync(shotsDir, { recursive: true });
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const bob = await signUpPerson(await openApp(), mailbox, 'Bob Keel');
  const cleo = await signUpPerson(await openApp(), mailbox, 'Cleo Marsh');
  const deck = await channel(ann, 'Deck crew', [bob, cleo], 'Watches, weather and the galley rota');
  await channel(bob, 'Engine room', [ann]);
  const earlier = Date.now() - 27 * 3600_000;
  await storedMessage(deck, cleo, 'Wind backing to the south-west, 18 knots.', new Date(earlier));
  await storedMessage(
    deck,
    bob,
    'I’ll take the **second watch** tonight.',
    new Date(earlier + 60_000),
  );

  for (const person of [ann, bob]) await openConversation(person.page, '# Deck crew');
  await ann.page.getByLabel('Low-bandwidth mode').uncheck();
  await send(bob.page, 'Forecast: https://example.com/forecast');
  await send(bob.page, 'Position log:\n```\n59°54′N 10°44′E  0600\n59°50′N 10°40′E  0700\n```');
  await attach(ann.page, [await pictureFile(ann.page, 'lashing-points.png', 1200, 800)]);
  await send(ann.page, 'Lashing points checked ✔');
  await expect(
    messageRow(ann.page, 'Lashing points checked').locator('.message-row__preview img'),
  ).toBeVisible();
  // Bob's typing line is brought up before each picture (see open below): his signal goes at
  // most every 3 s, and his own messages just sent end the one he gave while writing them.

  const { page } = ann;
  const shoot = async (name: string) => {
    await page.evaluate(async () => {
      await document.fonts.ready;
      // Rows laid out for the first time after a resize settle over a few frames.
      for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(r));
    });
    await page.locator('.app-header__connection', { hasText: 'Connected' }).waitFor();
    await page.screenshot({ path: resolve(shotsDir, name) });
  };
  // Each picture is of a window opened at its size.
  const open = async (width: number, height: number) => {
    await page.setViewportSize({ width, height });
    await page.reload();
    await expect(
      messageRow(page, 'Lashing points checked').locator('.message-row__preview img'),
    ).toBeVisible();
    // Bob keeps typing (a signal goes at most every 3 s and shows for 5 s).
    await expect(async () => {
      await composerField(bob.page).fill(`Galley is ${Date.now()}`);
      await expect(page.locator('.chat-column__typing')).toHaveText('Bob Keel is typing…', {
        timeout: 1500,
      });
    }).toPass({ timeout: 15_000 });
  };
  await open(1440, 900);
  await shoot('chat-dark.png');
  await open(1024, 576);
  await shoot('chat-1024x576.png');
  await page.evaluate(() => localStorage.setItem('tessivo.theme', 'light'));
  await open(1440, 900);
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
  await shoot('chat-light.png');
  await open(1024, 576);
  await shoot('chat-light-1024x576.png');
  expect(programErrors(ann.app)).toEqual([]);
});
