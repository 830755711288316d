// The chat screen's start against the real backend: each read of the list, the open
// conversation (its latest page, members and shared files), the ongoing calls and the
// names goes out once, not once more as a catch-up; and a message another person writes
// while the start runs still shows.

import type { Page } from '@playwright/test';
import { signIn } from './accountSteps';
import { channel, messageRow, openConversation, signUpPerson, storedMessage } from './chatSteps';
import { backendUrl, onHost } from './env';
import { expect, test } from './fixtures';

test.skip(onHost, 'needs request routing of its own');

/** The reads the page makes from now on, counted by what they read. */
function countReads(page: Page, userId: string): Map<string, number> {
  const reads = new Map<string, number>();
  page.on('request', (request) => {
    if (!request.url().startsWith(backendUrl)) return;
    const url = new URL(request.url());
    const method = request.method();
    if (method !== 'GET' && !url.pathname.includes('/rpc/')) return;
    let what = url.pathname.replace('/rest/v1/', '').replace(/^\//, '');
    if (what === 'profiles') {
      what += url.searchParams.get('id') === `eq.${userId}` ? ' (own)' : ' (names)';
    }
    reads.set(what, (reads.get(what) ?? 0) + 1);
  });
  return reads;
}

const ONCE_EACH = {
  'rpc/conversation_overview': 1,
  call_participants: 1,
  messages: 1,
  conversation_members: 1,
  message_attachments: 1,
  'profiles (own)': 1,
  'profiles (names)': 1,
};

test('the start reads everything once, and a message written meanwhile still shows', async ({
  app,
  openApp,
  mailbox,
}) => {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const bob = await signUpPerson(await openApp(), mailbox, 'Bob Keel');
  const deck = await channel(bob, 'deck', [ann]);
  await storedMessage(deck, bob, 'Tide turns at four', new Date(Date.now() - 60_000));

  // Another device of Ann's, signed in fresh. Bob writes each time its latest page has
  // been read on the server and before the answer is back: only the feed can bring it.
  const device = await openApp();
  const written: string[] = [];
  let bobWrote = () => {};
  await device.page.route(`${backendUrl}/rest/v1/messages?*`, async (route) => {
    const response = await route.fetch();
    const text = `Written during start ${written.length + 1}`;
    written.push(text);
    await storedMessage(deck, bob, text, new Date());
    bobWrote();
    await route.fulfill({ response });
  });
  const reads = countReads(device.page, ann.userId);
  await signIn(device.page, ann.email);
  await openConversation(device.page, '# deck');
  await expect(messageRow(device.page, 'Tide turns at four')).toBeVisible();
  await expect(messageRow(device.page, 'Written during start 1')).toBeVisible();
  // Past the 3 s a catch-up would wait after the feed went live.
  await device.page.waitForTimeout(4000);
  expect(Object.fromEntries(reads)).toEqual(ONCE_EACH);

  // The program starts again on the device with the conversation open from its copy:
  // its reads now race the feed's subscription from the first moment. The names are
  // known on the device by now; the session read back from it is checked with the
  // server once (and the screen not built again when it is confirmed).
  // The feed's subscriptions are held back until Bob has written or 1.5 s have passed:
  // a read that went out before the feed was live would not see his message, and the
  // feed, live only after it, would not bring it either.
  const wrote = new Promise<void>((resolve) => (bobWrote = resolve));
  await device.page.routeWebSocket(/\/realtime\/v1\/websocket/, (socket) => {
    const server = socket.connectToServer();
    let held: (string | Buffer)[] | null = [];
    void Promise.race([wrote, new Promise((r) => setTimeout(r, 1500))]).then(() => {
      for (const frame of held ?? []) server.send(frame);
      held = null;
    });
    socket.onMessage((frame) => (held ? held.push(frame) : server.send(frame)));
  });
  reads.clear();
  await device.page.reload();
  await expect(messageRow(device.page, 'Written during start 2')).toBeVisible();
  await device.page.waitForTimeout(4000);
  const { 'profiles (names)': _names, ...again } = ONCE_EACH;
  expect(Object.fromEntries(reads)).toEqual({ ...again, 'auth/v1/user': 1 });
  expect(written).toHaveLength(2);
});
