// What becomes of a user's unsent messages when their session ends, with the program's
// real start-up, router, status source and clean-ups in Chromium against the real
// backend: a session the server revokes keeps them on the device (through a restart, and
// while someone else uses the device) and they go out when the same user signs in again.

import { backendUrl, onHost } from './env';
import { expect, test } from './fixtures';
import { TEST_PASSWORD, openSessionPage, signUpUser, skipWithoutFileStorage } from './filesHarness';
import { query } from './support/database';
import { FaultProxy } from './support/faultProxy';

const SEND = { method: 'POST', path: /\/rest\/v1\/rpc\/send_message$/ };

test.skip(onHost, 'needs browser contexts of its own and request routing');

test('a session revoked on the server keeps the unsent message; it goes out after signing in again', async ({
  appBrowser,
  mailbox,
}, testInfo) => {
  await skipWithoutFileStorage(testInfo);
  test.setTimeout(120_000);
  const proxy = await FaultProxy.start(backendUrl);
  const page = await openSessionPage(appBrowser, proxy.url);
  try {
    const ann = await signUpUser(page, mailbox, 'Ann');
    await expect.poll(() => page.call((h) => h.outboxUser(), null)).toBe(ann.userId);
    const C = await page.call((h, u) => h.createChannel('watch', u), ann.userId);
    if (!C) throw new Error('the channel was not created');

    // The message waits: as far as the client can tell, the server is restarting.
    proxy.answer(SEND, 503);
    const body = 'Still here after the refresh?';
    expect(await page.call((h, a) => h.send(a.C, a.body, 2048), { C, body })).toBe(true);
    await expect.poll(() => proxy.seen(SEND).length).toBeGreaterThan(0);
    const [entry] = await page.call((h) => h.entries(), null);
    expect(entry).toMatchObject({ body, state: 'queued' });
    const waiting = async () => ({
      outbox: JSON.parse((await page.call((h, u) => h.storedOutbox(u), ann.userId)) ?? '[]') as {
        id: string;
      }[],
      files: await page.call((h, a) => h.keptFiles(a.user, a.id), {
        user: ann.userId,
        id: entry!.id,
      }),
    });

    // The server ends the session. The client learns it when its access token has
    // expired and the refresh is refused: here at the next start.
    await query('delete from auth.sessions where user_id = $1', [ann.userId]);
    await page.call((h) => h.expireStoredToken(), null);
    await page.reload();
    await expect.poll(() => page.call((h) => h.route(), null)).toBe('sign-in');
    const refreshes = proxy.seen({
      method: 'POST',
      path: /\/auth\/v1\/token\?grant_type=refresh_token$/,
    });
    expect(refreshes.map((e) => e.status)).toEqual([400]);
    expect(await page.call((h) => h.statuses.at(-1), null)).toEqual({
      kind: 'signed-out',
      ended: 'lost',
    });
    // Signed out without choosing it: the message and its file stay on the device.
    expect(await waiting()).toMatchObject({
      outbox: [{ id: entry!.id }],
      files: [expect.any(String)],
    });

    // A restart while nobody is signed in keeps them too.
    await page.reload();
    await expect.poll(() => page.call((h) => h.route(), null)).toBe('sign-in');
    expect(await waiting()).toMatchObject({
      outbox: [{ id: entry!.id }],
      files: [expect.any(String)],
    });

    // Someone else uses the device meanwhile: their outbox is their own, and their
    // sign-out takes only their data.
    const bob = await signUpUser(page, mailbox, 'Bob');
    await expect.poll(() => page.call((h) => h.outboxUser(), null)).toBe(bob.userId);
    expect(await page.call((h) => h.entries(), null)).toEqual([]);
    expect(await page.call((h) => h.signOut(), null)).toEqual({ ok: true });
    await expect.poll(() => page.call((h) => h.route(), null)).toBe('sign-in');
    expect(await waiting()).toMatchObject({
      outbox: [{ id: entry!.id }],
      files: [expect.any(String)],
    });

    // Ann is back: the message goes out, once, with its file.
    proxy.clear();
    const back = await page.call((h, a) => h.signInAgain(a.email, a.password), {
      email: ann.email,
      password: TEST_PASSWORD,
    });
    expect(back).toEqual({ ok: true });
    await expect.poll(() => page.call((h, u) => h.storedOutbox(u), ann.userId)).toBe('[]');
    const rows = await query<{ id: string; body: string; files: string }>(
      `select m.id::text, m.body, (select count(*) from public.message_attachments a
          where a.message_id = m.id)::text as files
         from public.messages m where m.conversation_id = $1`,
      [C],
    );
    expect(rows).toEqual([{ id: entry!.id, body, files: '1' }]);
  } finally {
    await page.context.close();
    await proxy.stop();
  }
});

test('a session read back from the device is confirmed only once the server has answered', async ({
  appBrowser,
  mailbox,
}) => {
  const proxy = await FaultProxy.start(backendUrl);
  const page = await openSessionPage(appBrowser, proxy.url);
  try {
    const ann = await signUpUser(page, mailbox, 'Ann');
    const signedIn = (confirmed: boolean) => ({
      kind: 'signed-in',
      account: { userId: ann.userId, email: ann.email },
      confirmed,
      resettingPassword: false,
    });
    await expect.poll(() => page.call((h) => h.statuses.at(-1), null)).toEqual(signedIn(true));

    // A restart behind a gateway whose uplink is down: the session is on the device, the
    // server cannot be asked.
    const USER = { method: 'GET', path: /\/auth\/v1\/user$/ };
    proxy.answer(USER, 502);
    await page.reload();
    await expect.poll(() => proxy.seen(USER).length).toBeGreaterThan(0);
    await page.page.waitForTimeout(1000);
    expect(await page.call((h) => h.statuses, null)).toEqual([signedIn(false)]);
    expect(await page.call((h) => h.route(), null)).toBe('chat');

    // The link is back: the next check is answered.
    proxy.clear();
    await page.page.evaluate(() => window.dispatchEvent(new Event('online')));
    await expect
      .poll(() => page.call((h) => h.statuses, null))
      .toEqual([signedIn(false), signedIn(true)]);
  } finally {
    await page.context.close();
    await proxy.stop();
  }
});

test('signing out on a link that takes requests and never answers does not wait for the link', async ({
  appBrowser,
  mailbox,
}) => {
  const proxy = await FaultProxy.start(backendUrl);
  const page = await openSessionPage(appBrowser, proxy.url);
  try {
    await signUpUser(page, mailbox, 'Ann');
    await expect.poll(() => page.call((h) => h.route(), null)).toBe('chat');
    // The access token has run out, so the backend client refreshes it before anything
    // else; the link swallows that request and every one after it.
    proxy.stall({ path: /\/auth\/v1\// }, Infinity);
    await page.call((h) => h.expireStoredToken(), null);
    expect(await page.call((h) => h.signOut(), null)).toEqual({ ok: true });
    // Done while the link still holds the client's request: it never waited for the link.
    expect(proxy.holding).toBeGreaterThan(0);
    expect(await page.call((h) => h.route(), null)).toBe('sign-in');
    expect(await page.call((h) => h.statuses.at(-1), null)).toEqual({
      kind: 'signed-out',
      ended: 'chosen',
    });
    expect(await page.call((h) => h.hasSession(), null)).toBe(false);
    expect(proxy.seen({ path: /\/auth\/v1\/token/ }).length).toBeGreaterThan(0);
    // A restart does not bring the session back.
    await page.reload();
    await expect.poll(() => page.call((h) => h.route(), null)).toBe('sign-in');
  } finally {
    await page.context.close();
    await proxy.stop();
  }
});
