// The channel dialogs and the join screen in Chromium, with answers the test gives: the name
// field's limit counted in characters, the checks before any request, one channel id for
// every attempt of a dialog, busy labels, the grouped invite code and its copy, and the join
// screen's texts. The same flows against the real backend, three users at once, are in
// channels.spec.ts.

import type { BrowserContext, Page } from '@playwright/test';
import { baseURL, onHost } from './env';
import { test as base, expect } from './fixtures';
import type {} from './pages/channels';
import { serveTestPage } from './testPages';

const test = base.extend<{ harness: { context: BrowserContext; page: Page } }>({
  harness: async ({ appBrowser }, use) => {
    const context = await appBrowser.newContext({ baseURL });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: baseURL });
    const path = await serveTestPage(context, 'channels');
    const page = await context.newPage();
    await page.goto(path);
    await page.waitForFunction(() => window.channels !== undefined);
    await use({ context, page });
    await context.close();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

const requests = (page: Page) => page.evaluate(() => window.channels.requests);
const answer = (
  page: Page,
  result: { ok: true; value: unknown } | { ok: false; message: string },
) => page.evaluate((r) => window.channels.answer(r), result);
const codePoints = (text: string) => [...text].length;

test.describe('new channel', () => {
  test('the name field stops at 62 characters, counted as people see them', async ({
    harness: { page },
  }) => {
    await page.evaluate(() => window.channels.newChannel());
    const name = page.getByLabel('Name', { exact: true });
    await expect(name).toBeFocused();
    await expect(name).not.toHaveAttribute('maxlength');

    // Each ship is one character and two storage units: a unit count would stop at 31.
    await name.pressSequentially('🚢'.repeat(70));
    expect(codePoints(await name.inputValue())).toBe(62);

    // A paste that does not fit is cut to what fits, after what is there already.
    await name.fill('# ');
    await page.evaluate((text) => navigator.clipboard.writeText(text), 'x'.repeat(70));
    await name.press('End');
    await name.press('ControlOrMeta+V');
    await expect(name).toHaveValue(`# ${'x'.repeat(60)}`);

    // The two spare places took the "# ": what is stored is the 60 characters.
    await page.getByRole('button', { name: 'Create channel' }).click();
    expect(await requests(page)).toEqual([['create', 'me', 'channel-1', 'x'.repeat(60), null]]);
  });

  test('checks both fields first and focuses the first that fails; no request', async ({
    harness: { page },
  }) => {
    await page.evaluate(() => window.channels.newChannel());
    const dialog = page.getByRole('dialog', { name: 'New channel' });
    const name = dialog.getByLabel('Name', { exact: true });
    const topic = dialog.getByLabel('Topic (optional)');
    const create = dialog.getByRole('button', { name: 'Create channel' });

    await name.fill('  #  ');
    await topic.fill('t'.repeat(251));
    await create.click();
    await expect(dialog.locator('#new-channel-name-error')).toHaveText(
      'Give the channel a name, e.g. engine-room.',
    );
    await expect(dialog.locator('#new-channel-topic-error')).toHaveText(
      'Use at most 250 characters.',
    );
    await expect(name).toBeFocused();
    await expect(name).toHaveAttribute('aria-invalid', 'true');

    await name.fill('deck-ops');
    await create.click();
    await expect(dialog.locator('#new-channel-name-error')).toBeHidden();
    await expect(topic).toBeFocused();
    expect(await requests(page)).toEqual([]);
  });

  test('every attempt of one dialog uses one channel id, until one succeeds', async ({
    harness: { page },
  }) => {
    await page.evaluate(() => window.channels.newChannel());
    const dialog = page.getByRole('dialog', { name: 'New channel' });
    await dialog.getByLabel('Name', { exact: true }).fill('#  engine-room ');
    await dialog.getByLabel('Topic (optional)').fill('  Pumps and shafts  ');
    await dialog.getByRole('button', { name: 'Create channel' }).click();

    const busy = dialog.getByRole('button', { name: 'Creating…' });
    await expect(busy).toBeDisabled();
    await expect(dialog.getByLabel('Name', { exact: true })).toBeDisabled();
    await answer(page, {
      ok: false,
      message: 'No answer from the server yet. The link may be slow or down — try again shortly.',
    });
    await expect(dialog.getByRole('alert')).toHaveText(
      'No answer from the server yet. The link may be slow or down — try again shortly.',
    );
    await dialog.getByRole('button', { name: 'Create channel' }).click();
    await expect(dialog.getByRole('alert')).toBeHidden();
    await answer(page, { ok: true, value: 'channel-1' });
    await expect(dialog).toHaveCount(0);

    const attempt = ['create', 'me', 'channel-1', 'engine-room', 'Pumps and shafts'];
    expect(await requests(page)).toEqual([attempt, attempt]);
    expect(await page.evaluate(() => window.channels.created)).toEqual(['channel-1']);

    // A new dialog draws a new id.
    await page.evaluate(() => window.channels.newChannel());
    await page.getByLabel('Name', { exact: true }).fill('deck');
    await page.getByRole('button', { name: 'Create channel' }).click();
    expect((await requests(page))[2]?.[2]).toBe('channel-2');
  });

  test('closing resolves to nothing, and an answer after that changes nothing', async ({
    harness: { page },
  }) => {
    await page.evaluate(() => window.channels.newChannel());
    await page.getByLabel('Name', { exact: true }).fill('deck');
    await page.getByRole('button', { name: 'Create channel' }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await answer(page, { ok: true, value: 'channel-1' });
    await page.evaluate(() => window.channels.newChannel());
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    expect(await page.evaluate(() => window.channels.created)).toEqual([null, null]);
  });
});

test.describe('invite', () => {
  const code = '0123456789abcdef0123456789abcdef';

  test('offers the four presets, makes a code, shows it grouped once and copies it whole', async ({
    harness: { page },
  }) => {
    await page.evaluate(() => window.channels.invite(false));
    const dialog = page.getByRole('dialog', { name: 'Invite people to #bridge' });
    const choices = dialog.getByRole('group', { name: 'Who can use the code' }).getByRole('radio');
    await expect(dialog.locator('.app-dialog__choice')).toHaveText([
      'One person, valid 24 hours',
      'One person, valid 7 days',
      'Up to 10 people, valid 7 days',
      'Up to 50 people, valid 30 days',
    ]);
    await expect(choices.first()).toBeChecked();

    await dialog.getByLabel('Up to 10 people, valid 7 days').check();
    await dialog.getByRole('button', { name: 'Create code' }).click();
    await expect(dialog.getByRole('button', { name: 'Creating…' })).toBeDisabled();
    await expect(choices.first()).toBeDisabled();
    await answer(page, { ok: false, message: "Only the channel's owner and admins can invite" });
    await expect(dialog.getByRole('alert')).toHaveText(
      "Only the channel's owner and admins can invite",
    );

    await dialog.getByRole('button', { name: 'Create code' }).click();
    await answer(page, { ok: true, value: code });
    await expect(dialog.locator('.app-dialog__text')).toHaveText(
      'Share this code with the people you\'re inviting. They enter it under "Join with a code". It\'s shown only this once.',
    );
    await expect(dialog.locator('.app-dialog__code')).toHaveText(
      '0123 4567 89ab cdef 0123 4567 89ab cdef',
    );
    const copy = dialog.getByRole('button', { name: 'Copy code' });
    await expect(copy).toBeFocused();
    await copy.click();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);
    expect(await page.evaluate(() => window.channels.notices)).toEqual([
      ['success', 'Invite code copied.'],
    ]);
    expect(await requests(page)).toEqual([
      ['invite', 'c1', 10, 7],
      ['invite', 'c1', 10, 7],
    ]);

    await dialog.getByRole('button', { name: 'Done' }).click();
    await expect(dialog).toHaveCount(0);
    // The code is kept nowhere on the device.
    expect(
      await page.evaluate(() => JSON.stringify({ ...localStorage }) + document.body.innerHTML),
    ).not.toContain(code.slice(0, 8));
  });

  test('a clipboard that refuses says so and logs it', async ({ harness: { page } }) => {
    await page.evaluate(() => window.channels.invite(true));
    await page.getByRole('button', { name: 'Create code' }).click();
    await answer(page, { ok: true, value: code });
    await page.getByRole('button', { name: 'Copy code' }).click();
    await expect
      .poll(() => page.evaluate(() => window.channels.notices))
      .toEqual([['error', "Couldn't copy. Select the code and copy it by hand."]]);
    expect((await page.evaluate(() => window.channels.logs)).map((l) => l.context)).toEqual([
      'invite.copy',
    ]);
  });
});

test.describe('join screen', () => {
  test('checks the code on the device, then joins and says where', async ({
    harness: { page },
  }) => {
    await page.evaluate(() => window.channels.join());
    await expect(page.getByRole('heading', { level: 1, name: 'Join a channel' })).toBeFocused();
    await expect(page.locator('.auth-card__intro')).toHaveText(
      'Enter the invite code you were given.',
    );
    const field = page.getByLabel('Invite code');
    await expect(page.locator('#invite-code-hint')).toHaveText(
      '32 characters. Pasting it with spaces or dashes is fine.',
    );

    for (const [typed, error] of [
      ['  ', 'Enter the invite code.'],
      [
        '0123 4567 89ab cdef 0123 4567 89ab cde',
        'An invite code is 32 characters, digits and the letters a–f. Check for a missing or extra character.',
      ],
      [
        '0123 4567 89ab cdef 0123 4567 89ab cdef 0',
        'An invite code is 32 characters, digits and the letters a–f. Check for a missing or extra character.',
      ],
    ]) {
      await field.fill(typed!);
      await page.getByRole('button', { name: 'Join' }).click();
      await expect(page.locator('#invite-code-error')).toHaveText(error!);
      await expect(field).toBeFocused();
    }
    expect(await requests(page)).toEqual([]);

    const typed = '0123-4567-89AB-CDEF 0123 4567 89ab cdef';
    await field.fill(typed);
    await page.getByRole('button', { name: 'Join' }).click();
    await expect(page.getByRole('button', { name: 'Joining…' })).toBeDisabled();
    await answer(page, {
      ok: false,
      message:
        'That invite code is wrong, has expired or has already been used. Ask for a new one.',
    });
    await expect(page.locator('.form-alert')).toHaveText(
      'That invite code is wrong, has expired or has already been used. Ask for a new one.',
    );
    await page.getByRole('button', { name: 'Join' }).click();
    await answer(page, { ok: true, value: { conversationId: 'c1', name: 'mess' } });
    await expect(page.getByRole('status').filter({ hasText: 'joined' })).toHaveText(
      "You've joined #mess. You can read and post there now.",
    );
    await expect(page.getByRole('button', { name: 'Done' })).toBeFocused();
    expect(await requests(page)).toEqual([
      ['accept', typed],
      ['accept', typed],
    ]);
    await page.getByRole('button', { name: 'Done' }).click();
    expect(await page.evaluate(() => window.channels.navigations)).toEqual(['chat']);
  });

  test('a channel whose name could not be read is "the channel"; Back leaves at once', async ({
    harness: { page },
  }) => {
    await page.evaluate(() => window.channels.join());
    await page.getByLabel('Invite code').fill('0123456789abcdef0123456789abcdef');
    await page.getByRole('button', { name: 'Join' }).click();
    await answer(page, { ok: true, value: { conversationId: 'c1', name: null } });
    await expect(
      page.getByText("You've joined the channel. You can read and post there now."),
    ).toBeVisible();

    await page.evaluate(() => window.channels.join());
    await page.getByRole('button', { name: 'Back' }).click();
    expect(await page.evaluate(() => window.channels.navigations)).toEqual(['chat']);
  });

  test('says that joining needs the server while offline', async ({
    harness: { context, page },
  }) => {
    await page.evaluate(() => window.channels.join());
    const notice = page.getByText(
      'No connection. Joining needs the server — try again when the link is back.',
    );
    await expect(notice).toBeHidden();
    await context.setOffline(true);
    await expect(notice).toBeVisible();
    await context.setOffline(false);
    await expect(notice).toBeHidden();
  });
});
