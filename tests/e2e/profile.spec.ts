// The user's own identity in Chromium against the real local backend: renaming in the
// settings, the profile picture on the account card (refused, uploaded, shown, and shown
// again offline after a restart), the theme chosen there and kept by the device before
// anyone signs in, the settings without a connection, and signing out from the settings
// with a message still waiting on the device.

import type { Page } from '@playwright/test';
import { button, createAccount, programErrors, route, signOut } from './accountSteps';
import { expect, goOffline, goOnline, test, uniqueEmail } from './fixtures';
import { resolve } from 'node:path';
import { repoRoot } from './env';
import { query } from './support/database';

/** Saved for people to look at, beside the kit gallery's. */
const shot = (name: string) => resolve(repoRoot, 'build/screenshots', `${name}.png`);

const toast = (page: Page, text: string) => page.locator('.toast', { hasText: text });

async function openSettings(page: Page): Promise<void> {
  await button(page, 'Settings').click();
  await expect(route(page)).toHaveAttribute('data-route', 'profile');
  await expect(page.getByRole('heading', { name: 'Settings' })).toBeVisible();
}

async function userIdOf(page: Page): Promise<string> {
  const id = await page.evaluate(
    () =>
      (JSON.parse(localStorage.getItem('tessivo.account') ?? '{}') as { userId?: string }).userId,
  );
  if (!id) throw new Error('no account snapshot');
  return id;
}

/** A real JPEG of a scene with a figure, made by the browser's own encoder. */
async function jpeg(page: Page, width: number, height: number): Promise<Buffer> {
  const base64 = await page.evaluate(
    async ({ width, height }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const c = canvas.getContext('2d')!;
      c.fillStyle = '#1d5f8a';
      c.fillRect(0, 0, width, height);
      c.fillStyle = '#f0a33a';
      c.beginPath();
      c.arc(width / 2, height / 2, Math.min(width, height) / 3, 0, Math.PI * 2);
      c.fill();
      const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), 'image/jpeg', 0.9));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      return btoa(text);
    },
    { width, height },
  );
  return Buffer.from(base64, 'base64');
}

test('rename: an unchanged name cannot be saved, 81 characters are refused before sending, a new name is saved', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const email = uniqueEmail('rename');
  await createAccount(page, mailbox, email);
  await openSettings(page);
  await expect(page.getByText(`Signed in as ${email}`)).toBeVisible();

  const field = page.getByLabel('Your name');
  const save = button(page, 'Save name');
  await expect(field).toHaveValue('Deck Officer Marrow');
  await expect(save).toBeDisabled();
  await page.screenshot({ path: shot('settings') });
  await field.fill('   Deck Officer Marrow  ');
  await expect(save).toBeDisabled();

  const renames: string[] = [];
  page.on('request', (r) => {
    if (r.method() === 'PATCH' && r.url().includes('/rest/v1/profiles')) renames.push(r.url());
  });
  await field.fill('M'.repeat(81));
  await expect(save).toBeEnabled();
  await save.click();
  await expect(page.locator('#profile-name-error')).toHaveText('Use at most 80 characters.');
  await expect(field).toBeFocused();
  expect(renames).toEqual([]);

  await field.fill('  Second Officer Marrow ');
  await save.click();
  await expect(toast(page, 'Name saved.')).toBeVisible();
  await expect(field).toHaveValue('Second Officer Marrow');
  await expect(save).toBeDisabled();
  expect(renames).toHaveLength(1);
  expect(
    await query('select display_name from public.profiles where id = $1', [await userIdOf(page)]),
  ).toEqual([{ display_name: 'Second Officer Marrow' }]);

  await button(page, 'Back').click();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  await expect(page.locator('.account-card__name')).toHaveText('Second Officer Marrow');
  expect(programErrors(app)).toEqual([]);
});

test('profile picture: 30 MB is refused; a JPEG goes up, shows, and still shows offline after a restart', async ({
  app,
  mailbox,
}) => {
  test.setTimeout(90_000);
  const { page } = app;
  await createAccount(page, mailbox, uniqueEmail('picture'));
  const userId = await userIdOf(page);
  const card = page.locator('.account-card');
  const picture = card.locator('.account-card__picture');
  const input = card.locator('input[name="profile-picture"]');
  await expect(card.locator('.account-card__initials')).toHaveText('DM');
  await expect(picture).toBeHidden();

  const uploads: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/storage/v1/object/avatars') && r.method() === 'POST')
      uploads.push(r.url());
  });
  await input.setInputFiles({
    name: 'huge.jpg',
    mimeType: 'image/jpeg',
    buffer: Buffer.alloc(30 * 1024 * 1024),
  });
  await expect(toast(page, 'Choose a picture under 25 MB.')).toBeVisible();
  expect(uploads).toEqual([]);

  await input.setInputFiles({
    name: 'me.jpg',
    mimeType: 'image/jpeg',
    buffer: await jpeg(page, 1200, 800),
  });
  await expect(toast(page, 'Profile picture updated.')).toBeVisible();
  await expect(picture).toBeVisible();
  await expect(card.locator('.account-card__initials')).toBeHidden();
  await expect(card.locator('.account-card__avatar')).toHaveAttribute(
    'aria-label',
    'Change profile picture',
  );
  expect(
    await picture.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight]),
  ).toEqual([256, 256]);
  expect(uploads).toHaveLength(1);

  const [profile] = await query<{ avatar_path: string }>(
    'select avatar_path from public.profiles where id = $1',
    [userId],
  );
  expect(profile!.avatar_path).toMatch(new RegExp(`^${userId}/[0-9a-f-]{36}\\.webp$`));
  expect(
    await query("select name from storage.objects where bucket_id = 'avatars' and name like $1", [
      `${userId}/%`,
    ]),
  ).toEqual([{ name: profile!.avatar_path }]);

  // A second picture replaces the first, on the server too.
  await input.setInputFiles({
    name: 'again.jpg',
    mimeType: 'image/jpeg',
    buffer: await jpeg(page, 500, 900),
  });
  await expect(toast(page, 'Profile picture updated.')).toHaveCount(2);
  const [second] = await query<{ avatar_path: string }>(
    'select avatar_path from public.profiles where id = $1',
    [userId],
  );
  expect(second!.avatar_path).not.toBe(profile!.avatar_path);
  await expect
    .poll(() =>
      query("select name from storage.objects where bucket_id = 'avatars' and name like $1", [
        `${userId}/%`,
      ]),
    )
    .toEqual([{ name: second!.avatar_path }]);

  await goOffline(app);
  await page.reload();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  await expect(picture).toBeVisible();
  expect(await picture.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(256);
  await page.screenshot({ path: shot('account-card-offline') });
  await expect(card.locator('.account-card__avatar')).toHaveAttribute(
    'aria-label',
    'Change profile picture (needs a connection)',
  );
  // aria-disabled keeps the button pressable (it says why it cannot help); Playwright
  // would wait for it to be enabled.
  await card.locator('.account-card__avatar').click({ force: true });
  await expect(toast(page, 'Changing your picture needs a connection.')).toBeVisible();
  expect(programErrors(app)).toEqual([]);
});

test('theme: "Light" applies at once and is still there after a restart, before sign-in', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const html = page.locator('html');
  await createAccount(page, mailbox, uniqueEmail('theme'));
  await expect(html).toHaveAttribute('data-theme', 'dark');
  await openSettings(page);
  const theme = page.getByRole('group', { name: 'Theme' });
  await expect(theme.getByLabel('Dark')).toBeChecked();
  await expect(theme).toContainText(
    'Light makes the conversation white with black text. Panels keep their colours.',
  );
  await theme.getByLabel('Light').check();
  await expect(html).toHaveAttribute('data-theme', 'light');

  await button(page, 'Back').click();
  await signOut(page);
  await page.reload();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  await expect(html).toHaveAttribute('data-theme', 'light');
});

test('the page follows the stored theme before sign-in; anything else is dark', async ({
  openApp,
}) => {
  for (const [stored, want] of [
    ['light', 'light'],
    ['dark', 'dark'],
    ['Light', 'dark'],
    ['blue', 'dark'],
  ] as const) {
    const { page, context } = await openApp({ storage: { 'tessivo.theme': stored } });
    await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
    await expect(page.locator('html'), stored).toHaveAttribute('data-theme', want);
    await context.close();
  }
});

test('offline, the settings say the profile could not be loaded, the theme still works, and "Try again" loads it later', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  await createAccount(page, mailbox, uniqueEmail('offline-settings'));
  await goOffline(app);
  await openSettings(page);
  await expect(page.locator('#app .form-alert').first()).toHaveText(
    "Couldn't load your profile. Can't reach the server. Check the connection and try again.",
  );
  await expect(page.getByLabel('Your name')).toBeHidden();
  await expect(page.getByText('Loading your profile…')).toBeHidden();
  await page.getByRole('group', { name: 'Theme' }).getByLabel('Light').check();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
  await page.screenshot({ path: shot('settings-offline') });

  await goOnline(app);
  await button(page, 'Try again').click();
  await expect(page.getByLabel('Your name')).toHaveValue('Deck Officer Marrow');
  await expect(button(page, 'Try again')).toBeHidden();
});

test('signing out from the settings with an unsent message asks with the danger warning first', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  await createAccount(page, mailbox, uniqueEmail('unsent'));
  const userId = await userIdOf(page);
  // A message written offline and still waiting on the device.
  await page.evaluate((userId) => {
    const entry = {
      id: crypto.randomUUID(),
      conversationId: crypto.randomUUID(),
      senderId: userId,
      body: 'Fuel report at 0600',
      clientSentAt: new Date().toISOString(),
      state: 'queued',
      error: null,
      files: [],
    };
    localStorage.setItem(`tessivo.outbox.${userId}`, JSON.stringify([entry]));
  }, userId);
  await openSettings(page);

  await button(page, 'Sign out').click();
  const dialog = page.getByRole('dialog', { name: "1 message hasn't been sent" });
  await expect(dialog).toContainText("If you sign out now, they're deleted and never sent.");
  await expect(dialog.getByRole('button', { name: 'Sign out and delete them' })).toHaveClass(
    /confirm-dialog__button--danger/,
  );
  await dialog.getByRole('button', { name: 'Stay signed in' }).click();
  await expect(dialog).toBeHidden();
  await expect(route(page)).toHaveAttribute('data-route', 'profile');

  await button(page, 'Sign out').click();
  await page.getByRole('button', { name: 'Sign out and delete them' }).click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  expect(
    await page.evaluate((u) => localStorage.getItem(`tessivo.outbox.${u}`), userId),
  ).toBeNull();
});
