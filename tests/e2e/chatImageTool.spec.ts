// The image tool opened from the chat screen's rail: it gets the user's low-bandwidth mode,
// and its result goes into the open conversation's composer like a picked file, is sent
// with the message and stored on the server.

import { programErrors } from './accountSteps';
import {
  channel,
  messageRow,
  openConversation,
  pictureFile,
  send,
  signUpPerson,
} from './chatSteps';
import { resolve } from 'node:path';
import { onHost, repoRoot } from './env';
import { expect, test } from './fixtures';
import { query } from './support/database';

// The host's run keeps its own pictures beside the browser's.
const shot = (name: string) =>
  resolve(repoRoot, 'build/screenshots', onHost ? `host-${name}` : name);

test('the rail opens the image tool; its result is attached to the open conversation and sent @host', async ({
  app,
  mailbox,
}) => {
  const ann = await signUpPerson(app, mailbox, 'Ann Harbour');
  const deck = await channel(ann, 'deck', []);
  await openConversation(ann.page, '# deck');

  const rail = ann.page.getByRole('navigation', { name: 'Main' });
  await rail.getByRole('button', { name: 'Edit image' }).click();
  const dialog = ann.page.locator('dialog.edit-image-dialog');
  await expect(dialog.locator('.app-dialog__title')).toHaveText('Edit image');

  // Low-bandwidth mode is on for a new user: the model section says how long the
  // download takes on a slow link.
  await dialog.getByLabel('Remove background').check();
  await expect(dialog.locator('.image-tool__model')).toContainText(
    /On a 512 kbps link that takes about \d+ minutes\./,
  );
  await dialog.getByLabel('Remove background').uncheck();

  await dialog
    .getByLabel('Image file')
    .setInputFiles(await pictureFile(ann.page, 'hull.png', 1400, 900));
  await expect(dialog.locator('.image-tool__meta').first()).toHaveText(/^hull\.png • image\/png/);
  await dialog.locator('.image-tool__preset[data-width="600"]').click();
  await dialog.locator('.image-tool__actions .button').first().click();
  await expect(dialog.locator('.image-tool__meta').last()).toHaveText(/^image\/webp • 600×386 • /);
  await ann.page.screenshot({ path: shot('chat-image-tool.png') });
  await dialog.getByRole('button', { name: 'Attach to message' }).click();
  await expect(dialog).toHaveCount(0);

  const picked = ann.page.locator('.composer__file', { hasText: 'hull-compressed.webp' });
  await expect(picked).toBeVisible();
  await expect(ann.page.locator('.composer__file-size', { hasText: 'Preparing…' })).toHaveCount(0);
  await ann.page.screenshot({
    path: shot('chat-image-tool-attached.png'),
  });
  await send(ann.page, 'Hull, smaller');
  await expect(picked).toHaveCount(0);
  await expect(messageRow(ann.page, 'Hull, smaller').locator('.message-row__file-name')).toHaveText(
    'hull-compressed.webp',
  );
  await expect
    .poll(() =>
      query<{ file_name: string; mime_type: string }>(
        `select a.file_name, a.mime_type from public.message_attachments a
           join public.messages m on m.id = a.message_id
          where m.conversation_id = $1 and m.body = $2`,
        [deck, 'Hull, smaller'],
      ),
    )
    .toEqual([{ file_name: 'hull-compressed.webp', mime_type: 'image/webp' }]);

  expect(programErrors(ann.app)).toEqual([]);
});
