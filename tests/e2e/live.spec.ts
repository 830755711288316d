// The conversation list and the live side in Chromium against the real backend, two users
// in browser contexts of their own: unread counts rise live, presence follows the page's
// visibility, typing shows and expires, a flapping feed catches up once, a message for a
// conversation the list lacks refreshes the list, and no row of someone else's
// conversation ever reaches a user.
// Ann's page talks through a proxy where a case needs a broken link.

import { backendUrl, onHost } from './env';
import { test as base, expect } from './fixtures';
import { openLivePage, signUpUser, type LivePage, type TestUser } from './filesHarness';
import { query } from './support/database';
import { FaultProxy } from './support/faultProxy';

interface Person {
  page: LivePage;
  user: TestUser;
}

interface Crew {
  ann: Person;
  bob: Person;
  /** In front of Ann's backend. */
  proxy: FaultProxy;
  /** A channel of Bob's that Ann has joined. */
  shared: string;
  /** Makes a channel of Bob's, and lets Ann in when `withAnn`. */
  channel(name: string, withAnn: boolean): Promise<string>;
}

const test = base.extend<{ crew: Crew }>({
  crew: async ({ appBrowser, mailbox }, use) => {
    const proxy = await FaultProxy.start(backendUrl);
    const annPage = await openLivePage(appBrowser, proxy.url);
    const bobPage = await openLivePage(appBrowser, backendUrl);
    const ann = { page: annPage, user: await signUpUser(annPage, mailbox, 'Ann') };
    const bob = { page: bobPage, user: await signUpUser(bobPage, mailbox, 'Bob') };
    const channel = async (name: string, withAnn: boolean) => {
      const id = await bob.page.call((h, a) => h.createChannel(a.name, a.userId), {
        name,
        userId: bob.user.userId,
      });
      if (!id) throw new Error('the channel was not created');
      if (withAnn) {
        const code = await bob.page.call((h, c) => h.invite(c), id);
        if (!code || !(await ann.page.call((h, c) => h.join(c), code))) {
          throw new Error('Ann could not join');
        }
      }
      return id;
    };
    const shared = await channel('deck', true);
    await use({ ann, bob, proxy, shared, channel });
    await annPage.context.close();
    await bobPage.context.close();
    await proxy.stop();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

const mount = (p: Person) => p.page.call((h, id) => h.mount(id), p.user.userId);
const untilLive = (p: Person) =>
  p.page.page.waitForFunction(() => window.liveHarness!.status() === 'live');
const row = (p: Person, label: string) =>
  p.page.page.locator('.conversation-panel__item', { hasText: label });

test('a message from Bob raises Ann’s unread count live', async ({ crew }) => {
  const { ann, bob, shared } = crew;
  await mount(ann);
  await untilLive(ann);
  const deck = row(ann, '# deck');
  await expect(deck).toBeVisible();
  await expect(deck.locator('.conversation-panel__badge')).toBeHidden();

  for (const [body, count] of [
    ['first', '1'],
    ['second', '2'],
  ] as const) {
    expect(await bob.page.call((h, a) => h.send(a.c, a.body), { c: shared, body })).toBeTruthy();
    await expect(deck.locator('.conversation-panel__badge')).toHaveText(count);
  }
  await expect(deck).toHaveClass(/conversation-panel__item--unread/);
  await expect(deck).toContainText('(2 unread)');
  // Ann's own message counts for nothing.
  await ann.page.call((h, c) => h.send(c, 'mine'), shared);
  await bob.page.call((h, c) => h.send(c, 'third'), shared);
  await expect(deck.locator('.conversation-panel__badge')).toHaveText('3');

  // Opening it reads it: the mark reaches the server, and the badge goes.
  await ann.page.call((h, c) => h.open(c), shared);
  await expect(deck.locator('.conversation-panel__badge')).toBeHidden();
  await expect
    .poll(async () => {
      const [member] = await query<{ last_read_at: Date | null }>(
        'select last_read_at from public.conversation_members where conversation_id = $1 and user_id = $2',
        [shared, ann.user.userId],
      );
      return member?.last_read_at !== null;
    })
    .toBe(true);
});

test('presence online and away follows the partner’s page visibility', async ({ crew }) => {
  const { ann, bob } = crew;
  await query('select private.create_dm($1::uuid, $2::uuid)', [ann.user.userId, bob.user.userId]);
  await mount(ann);
  const direct = row(ann, 'Bob');
  const dot = direct.locator('.presence-dot');
  await expect(dot).toHaveAttribute('data-status', 'offline');
  await expect(direct).toContainText(', offline');

  await mount(bob);
  await expect(dot).toHaveAttribute('data-status', 'online');
  await expect(direct).toContainText(', online');

  await bob.page.call((h) => h.setVisible(false), null);
  await expect(dot).toHaveAttribute('data-status', 'away');
  await expect(direct.locator('.conversation-panel__status')).toHaveText('Away');

  await bob.page.call((h) => h.setVisible(true), null);
  await expect(dot).toHaveAttribute('data-status', 'online');
  await expect(direct.locator('.conversation-panel__status')).toBeHidden();

  await bob.page.call((h) => h.unmount(), null);
  await expect(dot).toHaveAttribute('data-status', 'offline');
});

test('typing shows, expires 5 s after the last signal, and ends when the typist’s message arrives', async ({
  crew,
}) => {
  const { ann, bob, shared } = crew;
  for (const p of [ann, bob]) {
    await mount(p);
    await p.page.call((h, c) => h.open(c), shared);
  }
  await ann.page.page.waitForFunction((c) => window.liveHarness!.watched().includes(c), shared);
  const line = ann.page.page.locator('.chat-column__typing');

  // Bob's channel may still be joining: he keys on until Ann sees it.
  await expect(async () => {
    await bob.page.call((h, c) => h.typing(c), shared);
    await expect(line).toHaveText('Bob is typing…', { timeout: 1000 });
  }).toPass({ intervals: [3100], timeout: 20_000 });
  const shownAt = Date.now();
  await expect(line).toHaveText('', { timeout: 10_000 });
  // Gone after the 5 s expiry, give or take the one-second prune.
  expect(Date.now() - shownAt).toBeGreaterThan(3500);

  // Typing again (past the 3 s throttle), then the message: the line ends with it.
  await bob.page.call((h, c) => h.typing(c), shared);
  await expect(line).toHaveText('Bob is typing…');
  const id = await bob.page.call((h, c) => h.send(c, 'done typing'), shared);
  const lineWhenMerged = await ann.page.page.evaluate(async (messageId) => {
    const h = window.liveHarness!;
    while (!h.timeline().includes(messageId!)) await new Promise((r) => setTimeout(r, 10));
    return h.typingLine();
  }, id);
  expect(lineWhenMerged).toBe('');
});

test('the feed going down and up twice within 3 s catches up once, 3 s after the last live', async ({
  crew,
}) => {
  const { ann, bob, proxy, shared } = crew;
  // Bob's feed tells when the backend has handed a message out.
  await mount(bob);
  await untilLive(bob);
  await mount(ann);
  await ann.page.call((h, c) => h.open(c), shared);
  // The first reads, right after the feed first went live.
  await ann.page.page.waitForFunction(() => window.liveHarness!.catchUps.length === 1);

  proxy.refuseWebSockets(true);
  expect(proxy.cutWebSockets()).toBeGreaterThan(0);
  await ann.page.page.waitForFunction(() => window.liveHarness!.status() === 'down');
  // Sent while Ann's feed is down: only the catch-up can bring it.
  const missed = await bob.page.call((h, c) => h.send(c, 'sent while you were away'), shared);
  expect(missed).toBeTruthy();
  await bob.page.page.waitForFunction(
    (id) => window.liveHarness!.feedEvents.some((e) => e.id === id),
    missed,
  );
  proxy.refuseWebSockets(false);
  await untilLive(ann);
  proxy.cutWebSockets();
  await ann.page.page.waitForFunction(
    () => window.liveHarness!.statuses.filter((s) => s.status === 'live').length === 3,
  );
  await ann.page.page.waitForFunction(() => window.liveHarness!.catchUps.length === 2, null, {
    timeout: 10_000,
  });
  // Another 3 s: no second catch-up follows.
  await ann.page.page.waitForTimeout(3500);

  const { statuses, catchUps, merged } = await ann.page.call(
    (h) => ({ statuses: h.statuses, catchUps: h.catchUps, merged: h.merged }),
    null,
  );
  const lives = statuses.filter((s) => s.status === 'live').map((s) => s.at);
  const lastLive = lives[2]!;
  expect(statuses.map((s) => s.status)).toEqual([
    'connecting',
    'live',
    'down',
    'live',
    'down',
    'live',
  ]);
  // The two recoveries were less than 3 s apart, and only the last one caught up.
  expect(lastLive - lives[1]!).toBeLessThan(3000);
  expect(catchUps).toHaveLength(2);
  expect(catchUps[1]! - lastLive).toBeGreaterThanOrEqual(3000);
  // The missed message came with the catch-up.
  expect(merged[missed!]).toBeGreaterThanOrEqual(catchUps[1]!);
  expect(await ann.page.call((h, c) => h.cached(c), shared)).toContain(missed);
});

test('a message for a conversation the list does not hold refreshes the list', async ({ crew }) => {
  const { ann, bob, proxy, shared } = crew;
  // Ann's first refresh fails: her list stays empty although she is in the channel.
  proxy.answer({ method: 'POST', path: /\/rpc\/conversation_overview/ }, 503, 1);
  await mount(ann);
  await expect(ann.page.page.locator('.conversation-panel__failure')).toBeVisible();
  await untilLive(ann);
  expect(await ann.page.call((h) => h.listed(), null)).toEqual([]);

  await bob.page.call((h, c) => h.send(c, 'anyone there?'), shared);
  await expect(row(ann, '# deck').locator('.conversation-panel__badge')).toHaveText('1');
  await expect(ann.page.page.locator('.conversation-panel__failure')).toBeHidden();
  expect(await ann.page.call((h) => h.listed(), null)).toEqual([{ id: shared, unread: 1 }]);
});

test('no row of a conversation Ann is not in ever reaches her', async ({ crew }) => {
  const { ann, bob, shared, channel } = crew;
  const secret = await channel('bridge', false);
  await mount(ann);
  await untilLive(ann);

  const hidden = await bob.page.call((h, c) => h.send(c, 'not for Ann'), secret);
  expect(hidden).toBeTruthy();
  expect(
    await bob.page.call((h, a) => h.markRead(a.c, a.u, new Date().toISOString()), {
      c: secret,
      u: bob.user.userId,
    }),
  ).toBe(true);
  // Then something she may see, on the same feed: once it is here, the others had their chance.
  const visible = await bob.page.call((h, c) => h.send(c, 'for Ann'), shared);
  await ann.page.page.waitForFunction(
    (id) => window.liveHarness!.feedEvents.some((e) => e.id === id),
    visible,
  );
  const events = await ann.page.call((h) => h.feedEvents, null);
  expect(events.filter((e) => e.conversationId === secret)).toEqual([]);
  expect(events.some((e) => e.conversationId === shared && e.id === visible)).toBe(true);
});
