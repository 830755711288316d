// The panels around the open conversation in Chromium: the colour swatch row's focus and
// closing rules, member rows and their buttons, the shared-files card's selection, actions
// and row reuse, the picture viewer, and the details strip's people.

import type { Page } from '@playwright/test';
import { baseURL, onHost } from './env';
import { test as base, expect } from './fixtures';
import type {} from './pages/panels';
import { serveTestPage } from './testPages';

const test = base.extend<{ page: Page }>({
  page: async ({ appBrowser }, use) => {
    // A fixed zone, so clock times in captions are known.
    const context = await appBrowser.newContext({ baseURL, timezoneId: 'Europe/Oslo' });
    const path = await serveTestPage(context, 'panels');
    const page = await context.newPage();
    await page.goto(path);
    await page.waitForFunction(() => window.panels !== undefined);
    await use(page);
    await context.close();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

const channel = {
  conversation: {
    id: 'c1',
    kind: 'channel' as const,
    title: 'bridge',
    topic: null,
    memberCount: 3,
    partnerInitials: '',
  },
  onlineCount: null,
  call: { kind: 'none' as const },
  mayInvite: true,
  mayDelete: false,
  mark: null as string | null,
};

test('the colour swatch row opens on the current colour and gives focus back', async ({ page }) => {
  await page.evaluate((s) => window.panels.header(s), channel);
  const mark = page.getByRole('button', { name: 'Channel colour: none. Choose one' });
  const row = page.getByRole('group', { name: 'Channel colour, only you see it' });

  await mark.click();
  await expect(row.getByRole('button')).toHaveText(['', '', '', '']);
  await expect(row.getByRole('button', { name: 'No colour' })).toBeFocused();
  await expect(row.getByRole('button', { name: 'No colour' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await row.getByRole('button', { name: 'Green' }).click();
  await expect(row).toHaveCount(0);
  await expect(mark).toBeFocused();
  expect(await page.evaluate(() => window.panels.calls)).toEqual(['mark:green']);

  await page.evaluate((s) => window.panels.header({ ...s, mark: 'green' }), channel);
  const coloured = page.getByRole('button', { name: 'Channel colour: Green. Change it' });
  await expect(coloured).toHaveClass(/conversation-header__mark--coloured/);
  await coloured.click();
  await expect(row.getByRole('button', { name: 'Green' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(row).toHaveCount(0);
  await expect(coloured).toBeFocused();

  // A press outside closes it; so does showing another conversation.
  await coloured.click();
  await page.locator('#outside').click();
  await expect(row).toHaveCount(0);
  await coloured.click();
  await expect(row).toHaveCount(1);
  await page.evaluate(
    (s) => window.panels.header({ ...s, conversation: { ...s.conversation, id: 'c2' } }),
    channel,
  );
  await expect(row).toHaveCount(0);
  expect(await page.evaluate(() => window.panels.calls)).toEqual(['mark:green']);
});

test('a direct conversation shows the initials, not a mark to press, and no invite', async ({
  page,
}) => {
  await page.evaluate(
    (s) =>
      window.panels.header({
        ...s,
        mayInvite: false,
        conversation: { ...s.conversation, kind: 'dm', title: 'Ann Berg', partnerInitials: 'AB' },
        call: { kind: 'going', count: 2 },
      }),
    channel,
  );
  await expect(page.locator('.conversation-header__mark--person')).toHaveText('AB');
  await expect(page.locator('button.conversation-header__mark')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Invite people' })).toBeHidden();
  await expect(page.getByRole('button', { name: 'Start video call' })).toBeDisabled();
  await page.getByRole('button', { name: 'Join the call (2 in it)' }).click();
  expect(await page.evaluate(() => window.panels.calls)).toEqual(['call']);
});

const members = [
  { userId: 'me', name: 'You', status: 'online', role: 'admin', mayRemove: false },
  { userId: 'u1', name: 'Ole', status: 'away', role: 'owner', mayRemove: false },
  { userId: 'u2', name: 'Kari', status: 'offline', role: 'member', mayRemove: true },
] as const;

test('member rows: words, remove beside whom it is allowed, one change at a time', async ({
  page,
}) => {
  const state = {
    conversation: { id: 'c1', channelName: 'bridge' },
    members: [...members],
    mayLeave: true,
    started: 'Started 3 Mar 2026 · 2 days ago',
    busy: false,
    hidden: false,
  };
  await page.evaluate((s) => window.panels.members(s), state);
  const rows = page.locator('.swap-column__member');
  await expect(rows).toHaveText(['YouOnlineAdmin', 'OleAwayOwner', 'KariOffline']);
  await expect(page.locator('.swap-column__remove')).toHaveCount(1);
  const kariRow = await rows.nth(2).elementHandle();

  await page.getByRole('button', { name: 'Remove Kari from #bridge' }).click();
  await page.getByRole('button', { name: 'Leave channel' }).click();
  expect(await page.evaluate(() => window.panels.calls)).toEqual(['remove:u2', 'leave']);

  // An update that changes nothing shown keeps the row elements.
  await page.evaluate((s) => window.panels.members({ ...s }), state);
  expect(await kariRow!.evaluate((el) => el.isConnected)).toBe(true);

  await page.evaluate((s) => window.panels.members({ ...s, busy: true }), state);
  await expect(page.getByRole('button', { name: 'Remove Kari from #bridge' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Leave channel' })).toBeDisabled();
  await expect(page.locator('.swap-column__started')).toHaveText('Started 3 Mar 2026 · 2 days ago');

  await page.evaluate((s) => window.panels.members({ ...s, conversation: null }), state);
  await expect(page.getByRole('region', { name: 'Members' })).toContainText(
    "Open a conversation to see who's in it.",
  );
});

function sharedFile(id: string, senderId: string, type = 'image/png') {
  return {
    id,
    name: `${id}.${type === 'image/png' ? 'png' : 'pdf'}`,
    type,
    size: 2048,
    path: `c1/${id}`,
    previewPath: null,
    messageId: `m-${id}`,
    senderId,
    createdAt: '2026-03-03T10:00:00Z',
  };
}

test('shared files: selection, the actions it allows, rows kept while nothing shown changes', async ({
  page,
}) => {
  const files = [sharedFile('f1', 'me'), sharedFile('f2', 'u2', 'application/pdf')];
  const view = {
    openConversationId: 'c1',
    userId: 'me',
    names: [['u2', 'Kari']] as [string, string][],
    now: '2026-03-03T12:00:00Z',
    shared: {
      conversationId: 'c1',
      files,
      status: 'ready' as const,
      error: null,
      hasOlder: true,
      loadingOlder: false,
      selectedId: null as string | null,
      deleting: new Set<string>(),
    },
  };
  const card = page.getByRole('region', { name: 'Shared files' });
  await page.evaluate(
    (v) => window.panels.shared({ ...v, shared: { ...v.shared, deleting: new Set() } }),
    view,
  );
  await expect(card.locator('.shared-files__detail')).toHaveText([
    '2 KB · Today · You',
    '2 KB · Today · Kari',
  ]);
  await expect(card.locator('.shared-files__actions')).toBeHidden();
  const first = await card.locator('.shared-files__item').first().elementHandle();

  await card.locator('.shared-files__item').first().click();
  await page.evaluate(
    (v) =>
      window.panels.shared({
        ...v,
        shared: { ...v.shared, selectedId: 'f1', deleting: new Set() },
      }),
    view,
  );
  await expect(card.getByRole('button', { name: 'Preview f1.png' })).toBeVisible();
  await expect(card.getByRole('button', { name: 'Delete f1.png' })).toBeEnabled();
  await expect(card.locator('.shared-files__uploader')).toHaveText('Uploaded by you · Today 11:00');
  await expect(card.locator('.shared-files__item--selected .shared-files__check')).toHaveText('✓');

  // Marking the file as being deleted disables its delete; the rows stay the same elements.
  await page.evaluate(
    (v) =>
      window.panels.shared({
        ...v,
        shared: { ...v.shared, selectedId: 'f1', deleting: new Set(['f1']) },
      }),
    view,
  );
  await expect(card.getByRole('button', { name: 'Delete f1.png' })).toBeDisabled();
  const second = await card.locator('.shared-files__item').first().elementHandle();
  await page.evaluate(
    (v) =>
      window.panels.shared({
        ...v,
        shared: { ...v.shared, selectedId: 'f1', deleting: new Set(['f1']) },
      }),
    view,
  );
  expect(await second!.evaluate((el) => el.isConnected)).toBe(true);
  expect(await first!.evaluate((el) => el.isConnected)).toBe(false);

  // Someone else's file that is not a picture: download only.
  await page.evaluate(
    (v) =>
      window.panels.shared({
        ...v,
        shared: { ...v.shared, selectedId: 'f2', deleting: new Set() },
      }),
    view,
  );
  await expect(card.getByRole('button', { name: 'Preview f2.pdf' })).toBeHidden();
  await expect(card.getByRole('button', { name: 'Delete f2.pdf' })).toBeHidden();
  await card.getByRole('button', { name: 'Download f2.pdf' }).click();
  await card.getByRole('button', { name: 'Show older files' }).click();
  expect(await page.evaluate(() => window.panels.calls)).toEqual([
    'select:f1',
    'download:f2',
    'older',
  ]);
});

test('shared files: loading, failure with "Try again", nothing shared, no conversation', async ({
  page,
}) => {
  const base = {
    openConversationId: 'c1',
    userId: 'me',
    names: [] as [string, string][],
    now: '2026-03-03T12:00:00Z',
  };
  const shared = (status: string, error: string | null, loadingOlder = false) => ({
    conversationId: 'c1',
    files: [],
    status,
    error,
    hasOlder: false,
    loadingOlder,
    selectedId: null,
  });
  const card = page.getByRole('region', { name: 'Shared files' });
  const show = (s: ReturnType<typeof shared>, open = 'c1') =>
    page.evaluate(
      ([b, v, o]) =>
        window.panels.shared({
          ...b,
          openConversationId: o,
          shared: { ...v, status: v.status as 'ready', deleting: new Set() },
        }),
      [base, s, open] as const,
    );
  await show(shared('loading', null));
  await expect(card.getByRole('status')).toHaveText('Loading files…');
  await show(shared('failed', "Couldn't reach the server."));
  await expect(card.getByRole('status')).toHaveText("Couldn't reach the server.");
  await card.getByRole('button', { name: 'Try again' }).click();
  await show(shared('ready', null));
  await expect(card).toContainText(
    'No files shared yet.Files sent in this conversation show up here.',
  );
  await show(shared('ready', null), 'c2');
  await expect(card).toContainText('Open a conversation to see its files.');
  expect(await page.evaluate(() => window.panels.calls)).toEqual(['retry']);
});

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

test('the picture viewer shows the picture, then releases it when closed', async ({ page }) => {
  await page.evaluate(
    (png) =>
      window.panels.viewer(
        {
          id: 'f1',
          name: 'deck.png',
          type: 'image/png',
          size: 2048,
          path: 'c1/f1',
          previewPath: null,
          messageId: 'm',
          senderId: 'me',
          createdAt: '2026-03-03T10:00:00Z',
        },
        png,
      ),
    PNG,
  );
  const dialog = page.getByRole('dialog', { name: 'deck.png' });
  await expect(dialog.getByRole('img', { name: 'deck.png' })).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'Close' })).toBeFocused();
  await dialog.getByRole('button', { name: 'Download' }).click();
  const address = await page.evaluate(() => window.panels.addresses[0]!);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toHaveCount(0);
  const stillThere = await page.evaluate(
    (a) =>
      fetch(a).then(
        () => true,
        () => false,
      ),
    address,
  );
  expect(stillThere).toBe(false);
  expect(await page.evaluate(() => window.panels.calls)).toEqual(['viewer-download:f1']);
});

test('the picture viewer says so when the picture cannot be had', async ({ page }) => {
  await page.evaluate(() =>
    window.panels.viewer(
      {
        id: 'f1',
        name: 'deck.png',
        type: 'image/png',
        size: 3_145_728,
        path: 'c1/f1',
        previewPath: null,
        messageId: 'm',
        senderId: 'me',
        createdAt: '2026-03-03T10:00:00Z',
      },
      null,
    ),
  );
  const dialog = page.getByRole('dialog', { name: 'deck.png' });
  await expect(dialog.getByRole('status')).toHaveText(
    "The image didn't load. Check the connection and try again.",
  );
  await expect(dialog.getByRole('button', { name: 'Download' })).toBeVisible();
});

test('the details strip shows the first eight people and the call', async ({ page }) => {
  const people = Array.from({ length: 10 }, (_, i) => ({
    userId: `u${i}`,
    status: i % 2 ? ('online' as const) : ('offline' as const),
  }));
  await page.evaluate((p) => window.panels.strip({ inCall: true, people: p }), people);
  const strip = page.getByRole('button', { name: 'Show members and files, you are in a call' });
  await expect(strip.locator('.panel-strip__person')).toHaveCount(8);
  await expect(strip.locator('.panel-strip__badge')).toHaveText('Call');
  const firstPerson = await strip.locator('.panel-strip__person').first().elementHandle();
  // Changes beyond the eighth person redraw nothing.
  await page.evaluate(
    (p) =>
      window.panels.strip({
        inCall: false,
        people: [...p.slice(0, 8), { userId: 'x', status: 'away' }],
      }),
    people,
  );
  expect(await firstPerson!.evaluate((el) => el.isConnected)).toBe(true);
  await page.getByRole('button', { name: 'Show members and files' }).click();
  expect(await page.evaluate(() => window.panels.calls)).toEqual(['unfold']);
});
