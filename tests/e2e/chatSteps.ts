// Steps the chat screen's specs share: people signed up through the screens, conversations
// made the way the server's operators make them, and finding things on the chat screen.

import type { Locator, Page } from '@playwright/test';
import { createAccount } from './accountSteps';
import { expect, uniqueEmail, type AppHandle, type Mailbox } from './fixtures';
import { query } from './support/database';

export interface Person {
  app: AppHandle;
  page: Page;
  name: string;
  email: string;
  userId: string;
}

/** Signs a new person up through the screens; ends on the chat screen. */
export async function signUpPerson(
  app: AppHandle,
  mailbox: Mailbox,
  name: string,
): Promise<Person> {
  const email = uniqueEmail(name.toLowerCase().split(' ')[0]);
  await createAccount(app.page, mailbox, email, undefined, name);
  const [user] = await query<{ id: string }>('select id from auth.users where email = $1', [email]);
  if (!user) throw new Error(`no account for ${email}`);
  return { app, page: app.page, name, email, userId: user.id };
}

/** The direct conversation of two people (clients never make these). */
export async function directConversation(a: Person, b: Person): Promise<string> {
  const [row] = await query<{ id: string }>('select private.create_dm($1::uuid, $2::uuid) as id', [
    a.userId,
    b.userId,
  ]);
  return row!.id;
}

/** A channel of `owner`'s with `members` in it. */
export async function channel(
  owner: Person,
  name: string,
  members: readonly Person[],
  topic: string | null = null,
): Promise<string> {
  const [row] = await query<{ id: string }>(
    `insert into public.conversations (kind, name, topic, created_by)
     values ('channel', $1, $2, $3::uuid) returning id`,
    [name, topic, owner.userId],
  );
  for (const member of members) {
    await query(
      `insert into public.conversation_members (conversation_id, user_id, role)
       values ($1::uuid, $2::uuid, 'member')`,
      [row!.id, member.userId],
    );
  }
  return row!.id;
}

/** A message stored as if it had been sent at `createdAt`. */
export async function storedMessage(
  conversationId: string,
  sender: Person,
  body: string,
  createdAt: Date,
): Promise<void> {
  await query(
    `insert into public.messages (id, conversation_id, sender_id, body, client_sent_at, created_at)
     values (gen_random_uuid(), $1::uuid, $2::uuid, $3, $4, $4)`,
    [conversationId, sender.userId, body, createdAt],
  );
}

export const sidebarRow = (page: Page, label: string): Locator =>
  page.locator('.conversation-panel__item', { hasText: label });

export const messageRows = (page: Page): Locator => page.locator('.timeline__list > .message-row');

export const messageRow = (page: Page, text: string): Locator =>
  page.locator('.timeline__list > .message-row', { hasText: text });

export const composerField = (page: Page): Locator => page.locator('#composer-text');

/** Opens a conversation from the sidebar and waits for its timeline to be read. */
export async function openConversation(page: Page, label: string): Promise<void> {
  await sidebarRow(page, label).click();
  await expect(page.locator('.conversation-header__title')).toBeVisible();
  await expect(page.locator('.timeline__status', { hasText: 'Loading messages…' })).toBeHidden();
}

/** Writes a message in the open conversation and sends it with Enter. */
export async function send(page: Page, text: string): Promise<void> {
  const field = composerField(page);
  await field.fill(text);
  await field.press('Enter');
  await expect(field).toHaveValue('');
}

/** The per-user keys the program keeps in local storage for `userId`. */
export async function userKeys(page: Page, userId: string): Promise<string[]> {
  return page.evaluate(
    (id) => Object.keys(localStorage).filter((key) => key.endsWith(`.${id}`)),
    userId,
  );
}

/** Whether the user's local file database exists. */
export async function hasFileStore(page: Page, userId: string): Promise<boolean> {
  return page.evaluate(
    async (id) => (await indexedDB.databases()).some((db) => db.name === `tessivo-files.${id}`),
    userId,
  );
}

/** A PNG picture of `width` × `height` drawn in the page (a gradient with a square). */
export async function pictureFile(
  page: Page,
  name: string,
  width: number,
  height: number,
): Promise<{ name: string; mimeType: string; buffer: Buffer }> {
  const base64 = await page.evaluate(
    async ({ w, h }) => {
      const canvas = new OffscreenCanvas(w, h);
      const g = canvas.getContext('2d')!;
      const fill = g.createLinearGradient(0, 0, w, h);
      fill.addColorStop(0, '#1d4e89');
      fill.addColorStop(1, '#f2a541');
      g.fillStyle = fill;
      g.fillRect(0, 0, w, h);
      g.fillStyle = '#ffffff';
      g.fillRect(w / 4, h / 4, w / 2, h / 2);
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const byte of bytes) text += String.fromCharCode(byte);
      return btoa(text);
    },
    { w: width, h: height },
  );
  return { name, mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') };
}

/** Picks files in the composer, as the attach button's file picker would. */
export async function attach(
  page: Page,
  files: { name: string; mimeType: string; buffer: Buffer }[],
): Promise<void> {
  await page.locator('.composer input[name="attachments"]').setInputFiles(files);
  await expect(page.locator('.composer__file-size', { hasText: 'Preparing…' })).toHaveCount(0);
}
