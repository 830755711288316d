// Voice calls end to end: users in Chromium with a fake microphone that speaks and falls
// silent, the real backend and a real Janus AudioBridge, inside the network namespace of
// stage 75. The call card and the header's phone button are the program's own widgets on
// the calls test page (pages/calls.ts); the tests press them as a user would.

import { test as base, expect, type Browser, type Locator } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { backendUrl, chromiumLaunchOptions, repoRoot } from '../env';
import {
  openCallsPage,
  signInUser,
  signUpUser,
  type CallsPage,
  type TestUser,
} from '../filesHarness';
import { Mailbox } from '../fixtures';
import { fakeMicrophoneArgs, speechWav } from './speech';

interface Member {
  page: CallsPage;
  user: TestUser;
}

const test = base.extend<
  { mailbox: Mailbox; crew: (count: number) => Promise<{ members: Member[]; channel: string }> },
  { callBrowser: Browser }
>({
  callBrowser: [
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
  // eslint-disable-next-line no-empty-pattern
  mailbox: async ({}, use) => use(new Mailbox()),
  crew: async ({ callBrowser, mailbox }, use, testInfo) => {
    const pages: CallsPage[] = [];
    await use(async (count) => {
      const members: Member[] = [];
      for (let i = 0; i < count; i++) {
        const page = await openCallsPage(callBrowser, backendUrl);
        pages.push(page);
        const user = await signUpUser(
          page,
          mailbox,
          ['Ann', 'Bob', 'Cleo', 'Dag'][i] ?? `Crew ${i}`,
        );
        members.push({ page, user });
      }
      const owner = members[0]!;
      const channel = await owner.page.call((h, a) => h.createChannel(a.name, a.userId), {
        name: `bridge-${Date.now().toString(36)}`,
        userId: owner.user.userId,
      });
      if (!channel) throw new Error('the channel was not made');
      for (const member of members.slice(1)) {
        const code: string | null = await owner.page.call((h, id) => h.invite(id), channel);
        const joined: string | null = await member.page.call((h, c) => h.join(c!), code);
        if (joined !== channel)
          throw new Error(`the invite did not join the channel: ${code} → ${joined}`);
      }
      for (const member of members) {
        const failed = await member.page.call((h, id) => h.start(id), member.user.userId);
        if (failed) throw new Error(`the change feed did not start: ${failed}`);
        await member.page.call((h, id) => h.open(id), channel);
      }
      return { members, channel };
    });
    if (testInfo.status !== testInfo.expectedStatus) {
      for (const [i, page] of pages.entries()) {
        const shot = await page.page.screenshot().catch(() => null);
        if (shot) await testInfo.attach(`page-${i}`, { body: shot, contentType: 'image/png' });
        const logs = await page.call((h) => h.logs, null).catch(() => []);
        await testInfo.attach(`logs-${i}`, {
          body: JSON.stringify(logs, null, 1),
          contentType: 'application/json',
        });
      }
    }
    for (const page of pages) await page.context.close();
  },
});

/** Leaves a picture of the page for people to look at (build/screenshots/). */
const picture = (m: Member, name: string) =>
  m.page.page.screenshot({ path: resolve(repoRoot, 'build/screenshots', `${name}.png`) });

const card = (m: Member) => m.page.page.locator('.call-card');
const phone = (m: Member) => m.page.page.locator('.conversation-header__call').first();
const row = (m: Member, name: string): Locator =>
  card(m)
    .locator('.call-card__person')
    .filter({ has: m.page.page.locator('.call-card__name', { hasText: new RegExp(`^${name}$`) }) });

async function joinCall(m: Member): Promise<void> {
  await phone(m).click();
  await expect(card(m).locator('.call-card__status')).toHaveText(/in call$/);
}

/** The highest level of the received mix seen over `ms`. */
async function loudest(m: Member, ms: number): Promise<number> {
  let top = 0;
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const figures = await m.page.call((h) => h.figures(), null);
    top = Math.max(top, figures?.inboundLevel ?? 0);
    await m.page.page.waitForTimeout(200);
  }
  return top;
}

test('two and then three people join, hear each other, see who speaks and who is muted', async ({
  crew,
}) => {
  const { members } = await crew(3);
  const [ann, bob, cleo] = members as [Member, Member, Member];

  await expect(phone(ann)).toHaveAttribute('aria-label', 'Start voice call');
  await phone(ann).click();
  await expect(card(ann).locator('.call-card__status')).toHaveText(/Connecting…|1 in call/);
  await expect(card(ann).locator('.call-card__status')).toHaveText('1 in call');
  await expect(phone(ann)).toHaveAttribute('aria-label', 'Leave call');
  await expect(phone(ann)).toHaveClass(/conversation-header__call--active/);
  // The others see the call going before they join.
  await expect(phone(bob)).toHaveAttribute('aria-label', 'Join the call (1 in it)');
  await expect(phone(bob)).toHaveClass(/conversation-header__call--going/);

  await joinCall(bob);
  for (const m of [ann, bob])
    await expect(card(m).locator('.call-card__status')).toHaveText('2 in call');
  await expect(card(bob).locator('.call-card__name')).toHaveText(['Bob (you)', 'Ann']);

  // The microphone sends speech as the answer was changed to ask: DTX, in-band FEC, 24 kbit/s.
  const answer = (await bob.page.call((h) => h.descriptions(), null))?.remote ?? '';
  const pt = /a=rtpmap:(\d+) opus\/48000/.exec(answer)?.[1];
  const opus = answer.split('\r\n').find((line) => line.startsWith(`a=fmtp:${pt} `));
  expect(opus).toMatch(/usedtx=1/);
  expect(opus).toMatch(/useinbandfec=1/);
  expect(opus).toMatch(/maxaveragebitrate=24000/);

  // Each hears the other through the server's mix: the received level rises above silence.
  expect(await loudest(bob, 6000)).toBeGreaterThan(0.01);
  // Ann's fake microphone speaks, then falls silent: Bob's card shows her speaking, then not.
  await expect(row(bob, 'Ann')).toHaveClass(/call-card__person--speaking/);
  await expect(row(bob, 'Ann').locator('.call-card__person-state')).toHaveText('Speaking');
  await expect(row(bob, 'Ann')).not.toHaveClass(/call-card__person--speaking/);

  await joinCall(cleo);
  for (const m of [ann, bob, cleo])
    await expect(card(m).locator('.call-card__status')).toHaveText('3 in call');
  await expect(card(cleo).locator('.call-card__name')).toHaveText(['Cleo (you)', 'Ann', 'Bob']);
  expect(await loudest(cleo, 6000)).toBeGreaterThan(0.01);

  // Bob mutes: the others see "Muted"; he sees "Unmute".
  await card(bob).getByRole('button', { name: 'Mute' }).click();
  await expect(card(bob).getByRole('button', { name: 'Unmute' })).toHaveClass(
    /call-card__button--muted/,
  );
  for (const m of [ann, cleo]) {
    await expect(row(m, 'Bob')).toHaveClass(/call-card__person--muted/);
    await expect(row(m, 'Bob').locator('.call-card__person-state')).toHaveText('Muted');
  }
  await picture(ann, 'call-card-three-people');
  await card(bob).getByRole('button', { name: 'Unmute' }).click();
  await expect(row(ann, 'Bob')).not.toHaveClass(/call-card__person--muted/);

  // Leaving by one's own hand ends the call here without a notice; the others see it.
  await card(cleo).getByRole('button', { name: 'Leave' }).click();
  await expect(card(cleo)).toBeHidden();
  for (const m of [ann, bob])
    await expect(card(m).locator('.call-card__status')).toHaveText('2 in call');
});

test('a dropped link shows "Link dropped — reconnecting…" and the call comes back', async ({
  crew,
}) => {
  const { members } = await crew(2);
  const [ann, bob] = members as [Member, Member];
  await joinCall(ann);
  await joinCall(bob);
  // The media path is the namespace's veth (stage 75): taking it down cuts every call's
  // media while signalling, on loopback, goes on; an ICE restart brings the calls back.
  execFileSync('ip', ['link', 'set', 'v0', 'down']);
  try {
    for (const m of [ann, bob]) {
      await expect(card(m).locator('.call-card__status')).toHaveText(
        'Link dropped — reconnecting…',
        {
          timeout: 40_000,
        },
      );
    }
  } finally {
    execFileSync('ip', ['link', 'set', 'v0', 'up']);
  }
  for (const m of [ann, bob]) {
    await expect(card(m).locator('.call-card__status')).toHaveText('2 in call', {
      timeout: 60_000,
    });
  }
  expect(await loudest(bob, 6000)).toBeGreaterThan(0.01);
});

test('a second device of the same user ends the call on the first', async ({
  crew,
  callBrowser,
}) => {
  const { members, channel } = await crew(2);
  const [ann, bob] = members as [Member, Member];
  await joinCall(ann);
  await joinCall(bob);

  const bobsLaptop = await openCallsPage(callBrowser, backendUrl);
  try {
    await signInUser(bobsLaptop, bob.user);
    expect(await bobsLaptop.call((h, id) => h.start(id), bob.user.userId)).toBeNull();
    await bobsLaptop.call((h, id) => h.open(id), channel);
    const laptop: Member = { page: bobsLaptop, user: bob.user };
    await joinCall(laptop);

    await expect(card(bob).locator('.call-card__problem')).toHaveText(
      'You joined this call from another device, so it ended here.',
    );
    await expect(card(bob).getByRole('button', { name: 'Join again' })).toBeVisible();
    await picture(bob, 'call-card-elsewhere');
    await expect(card(bob).locator('.call-card__status')).toBeHidden();
    for (const m of [ann, laptop])
      await expect(card(m).locator('.call-card__status')).toHaveText('2 in call');
    await expect(card(ann).locator('.call-card__name')).toHaveText(['Ann (you)', 'Bob']);
  } finally {
    await bobsLaptop.context.close();
  }
});

test('removal from the channel ends the call without "Join again"', async ({ crew }) => {
  const { members, channel } = await crew(2);
  const [ann, bob] = members as [Member, Member];
  await joinCall(ann);
  await joinCall(bob);
  expect(
    await ann.page.call((h, a) => h.removeMember(a.channel, a.user), {
      channel,
      user: bob.user.userId,
    }),
  ).toBeNull();
  await expect(card(bob).locator('.call-card__problem')).toHaveText(
    "You're no longer in this call.",
  );
  await expect(card(bob).locator('.call-card__where')).toBeDisabled();
  await expect(card(bob).getByRole('button', { name: 'Join again' })).toBeHidden();
  await expect(card(ann).locator('.call-card__status')).toHaveText('1 in call');
});

test('deleting the channel ends the call with "The call has ended."', async ({ crew }) => {
  const { members, channel } = await crew(2);
  const [ann, bob] = members as [Member, Member];
  await joinCall(ann);
  await joinCall(bob);
  expect(await ann.page.call((h, id) => h.deleteChannel(id), channel)).toBeNull();
  for (const m of [ann, bob]) {
    await expect(card(m).locator('.call-card__problem')).toHaveText('The call has ended.');
    await expect(card(m).getByRole('button', { name: 'Join again' })).toBeHidden();
  }
  await picture(bob, 'call-card-ended');
  await card(bob).getByRole('button', { name: 'Close' }).click();
  await expect(card(bob)).toBeHidden();
});

test('switching calls asks first; two quick presses start one join', async ({ crew }) => {
  const { members, channel } = await crew(2);
  const [ann, bob] = members as [Member, Member];
  const other = await ann.page.call((h, id) => h.createChannel('galley', id), ann.user.userId);
  expect(other).not.toBeNull();
  await ann.page.call((h) => h.refreshDirectory(), null);

  // Two presses in quick succession: one join, one participant in the room.
  await phone(ann).dblclick();
  await expect(card(ann).locator('.call-card__status')).toHaveText('1 in call');
  // Every join begins with the call going from none to "connecting".
  const connects = await ann.page.call(
    (h) =>
      h.timeline.filter(
        (t, i) => t.status === 'connecting' && h.timeline[i - 1]?.status !== 'connecting',
      ).length,
    null,
  );
  expect(connects).toBe(1);
  await expect(phone(bob)).toHaveAttribute('aria-label', 'Join the call (1 in it)');

  // Another conversation's phone: the question, and nothing changes on "Cancel".
  await ann.page.call((h, id) => h.open(id), other!);
  await phone(ann).click();
  const dialog = ann.page.page.getByRole('dialog', { name: 'Switch calls?' });
  await expect(dialog).toContainText(
    /You're in a call in #bridge-\w+\. Leave it and join the call in #galley\?/,
  );
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toBeHidden();
  expect(await ann.page.call((h) => h.call()?.conversationId, null)).toBe(channel);

  // "Switch": the first call is left before the second is joined.
  await phone(ann).click();
  await ann.page.page
    .getByRole('dialog', { name: 'Switch calls?' })
    .getByRole('button', { name: 'Switch' })
    .click();
  await expect(card(ann).locator('.call-card__where')).toHaveText('# galley');
  await expect(card(ann).locator('.call-card__status')).toHaveText('1 in call');
  await expect(phone(bob)).toHaveAttribute('aria-label', 'Start voice call');
});
