// The composer in Chromium with real keys, drops and motion settings: what Enter does, the
// length limit in code points, files dropped on the form, and the mail fish.

import { onHost } from './env';
import { expect, test } from './messagingPage';

test.skip(onHost, 'needs browser contexts of its own and request routing');

const sentTexts = (page: import('@playwright/test').Page) =>
  page.evaluate(() => window.messagingHarness.sent);

test('Enter sends, but not inside an open code fence, with Shift, or in an empty field', async ({
  messaging: { page },
}) => {
  await page.evaluate(() => window.messagingHarness.showComposer());
  const field = page.getByRole('textbox', { name: 'Message #c1' });
  const error = page.locator('.composer__error');

  await field.press('Enter');
  await field.pressSequentially('   ');
  await field.press('Enter');
  expect(await sentTexts(page)).toEqual([]);
  await expect(error).toBeHidden();
  await field.fill('');

  await field.pressSequentially('```sql');
  await field.press('Enter');
  await field.pressSequentially('select 1;');
  await field.press('Shift+Enter');
  await field.pressSequentially('select 2;');
  await field.press('Enter');
  await field.pressSequentially('```');
  expect(await sentTexts(page)).toEqual([]);
  await expect(field).toHaveValue('```sql\nselect 1;\nselect 2;\n```');

  await field.press('Enter');
  await expect.poll(() => sentTexts(page)).toEqual(['```sql\nselect 1;\nselect 2;\n```']);
  await expect(field).toHaveValue('');
  await expect(field).toBeFocused();

  await field.pressSequentially('one');
  await field.press('Shift+Enter');
  await field.pressSequentially('two');
  await field.press('Enter');
  await expect.poll(() => sentTexts(page)).toHaveLength(2);
  expect((await sentTexts(page))[1]).toBe('one\ntwo');
});

test.describe('the length limit counts code points', () => {
  // A face outside the Basic Multilingual Plane is two UTF-16 units but one character.
  for (const [length, counter, refusal] of [
    [7499, '', null],
    [7500, '500 left', null],
    [8000, '0 left', null],
    [8001, '-1 left', 'Too long by 1 characters (the limit is 8000).'],
  ] as const) {
    test(`${length} characters: ${refusal ?? 'sent'}`, async ({ messaging: { page } }) => {
      await page.evaluate(() => window.messagingHarness.showComposer());
      const field = page.getByRole('textbox', { name: 'Message #c1' });
      const text = 'a'.repeat(length - 1) + '\u{1F420}';
      await field.fill(text);
      await expect(page.locator('#composer-count')).toHaveText(counter);
      await field.press('Enter');
      if (refusal === null) {
        await expect.poll(() => sentTexts(page)).toEqual([text]);
        return;
      }
      await expect(page.locator('#composer-error')).toHaveText(refusal);
      await expect(field).toHaveAttribute('aria-invalid', 'true');
      expect(await sentTexts(page)).toEqual([]);
      await expect(field).toHaveValue(text);
      // Typing again clears the complaint.
      await field.press('Backspace');
      await expect(page.locator('#composer-error')).toBeHidden();
      await expect(field).not.toHaveAttribute('aria-invalid', 'true');
    });
  }
});

test('twelve dropped files: ten are picked and two turned away', async ({
  messaging: { page },
}) => {
  await page.evaluate(() => window.messagingHarness.showComposer());
  const form = page.locator('form.composer');
  const drop = await page.evaluateHandle(() => {
    const transfer = new DataTransfer();
    for (let k = 1; k <= 12; k++) {
      transfer.items.add(new File([`file ${k}`], `log-${k}.txt`, { type: 'text/plain' }));
    }
    return transfer;
  });
  await form.dispatchEvent('dragenter', { dataTransfer: drop });
  await form.dispatchEvent('dragover', { dataTransfer: drop });
  await expect(form).toHaveClass(/composer--drop/);
  await form.dispatchEvent('drop', { dataTransfer: drop });
  await expect(form).not.toHaveClass(/composer--drop/);

  const files = page.getByRole('list', { name: 'Attached files' }).locator('.composer__file');
  await expect(files).toHaveCount(10);
  await expect(files.first().locator('.composer__file-name')).toHaveText('log-1.txt');
  await expect(files.first().locator('.composer__file-size')).toHaveText('6 B');
  await expect(page.locator('#composer-error')).toHaveText(
    "log-11.txt wasn't added: at most 10 files per message. " +
      "log-12.txt wasn't added: at most 10 files per message.",
  );

  // The problem stays until the files change; a file can be taken off again.
  await page.getByRole('button', { name: 'Remove log-3.txt' }).click();
  await expect(files).toHaveCount(9);
  await expect(page.locator('#composer-error')).toBeHidden();

  // Files alone make a message: white space and the nine files go.
  await page.getByRole('textbox', { name: 'Message #c1' }).fill('  ');
  await page.getByRole('button', { name: 'Send' }).click();
  await expect.poll(() => sentTexts(page)).toEqual(['']);
  await expect(files).toHaveCount(0);
});

test('a photo still being prepared holds the message back', async ({ messaging: { page } }) => {
  await page.evaluate(() => window.messagingHarness.showComposer({ prepareMs: 60_000 }));
  const picker = page.locator('input[name="attachments"]');
  await picker.setInputFiles({
    name: 'deck.jpg',
    mimeType: 'image/jpeg',
    buffer: Buffer.alloc(900),
  });
  await expect(page.locator('.composer__file-size')).toHaveText('Preparing…');
  const field = page.getByRole('textbox', { name: 'Message #c1' });
  await field.fill('the lashing points');
  await field.press('Enter');
  await expect(page.locator('#composer-error')).toHaveText(
    'Wait a moment: the images are still being prepared.',
  );
  expect(await sentTexts(page)).toEqual([]);
  await expect(field).toHaveValue('the lashing points');
});

test('each conversation keeps its own draft', async ({ messaging: { page } }) => {
  await page.evaluate(() => window.messagingHarness.showComposer());
  const field = page.locator('#composer-text');
  await field.pressSequentially('for the bridge');
  await page.evaluate(() => window.messagingHarness.openConversation('c2'));
  await expect(field).toHaveValue('');
  await expect(page.getByRole('textbox', { name: 'Message #c2' })).toBeVisible();
  await field.pressSequentially('for the galley');
  await page.evaluate(() => window.messagingHarness.openConversation('c1'));
  await expect(field).toHaveValue('for the bridge');
  await page.evaluate(() => window.messagingHarness.openConversation('c2'));
  await expect(field).toHaveValue('for the galley');
});

test.describe('the mail fish', () => {
  for (const motion of ['no-preference', 'reduce'] as const) {
    test(`with ${motion} motion`, async ({ messaging: { page } }) => {
      await page.emulateMedia({ reducedMotion: motion });
      await page.evaluate(() => window.messagingHarness.showComposer());
      const field = page.getByRole('textbox', { name: 'Message #c1' });
      await field.fill('all secured');
      await field.press('Enter');
      await expect.poll(() => sentTexts(page)).toEqual(['all secured']);

      const fish = page.locator('img.mail-fish');
      if (motion === 'reduce') {
        await expect(fish).toHaveCount(0);
        return;
      }
      await expect(fish).toHaveCount(1);
      const flight = await page.evaluate(() => {
        const img = document.querySelector<HTMLImageElement>('img.mail-fish')!;
        const send = document.querySelector('.composer__send')!.getBoundingClientRect();
        const [animation] = img.getAnimations();
        const timing = animation!.effect!.getComputedTiming();
        const frames = (animation!.effect as KeyframeEffect).getKeyframes();
        return {
          at: [parseFloat(img.style.left), parseFloat(img.style.top)],
          centre: [send.left + send.width / 2, send.top + send.height / 2],
          length: window.innerWidth - (send.left + send.width / 2) + 128,
          duration: timing.duration,
          fill: timing.fill,
          offsets: frames.map((f) => f.computedOffset),
          easings: frames.map((f) => f.easing),
          last: frames[frames.length - 1]!.transform,
          hidden: img.getAttribute('aria-hidden'),
          alt: img.alt,
        };
      });
      expect(flight.at[0]).toBeCloseTo(flight.centre[0]!, 1);
      expect(flight.at[1]).toBeCloseTo(flight.centre[1]!, 1);
      expect(flight).toMatchObject({
        duration: 1500,
        fill: 'forwards',
        offsets: [0, 0.12, 0.45, 0.62, 0.78, 1],
        easings: ['linear', 'ease-in-out', 'ease-in', 'linear', 'linear', 'linear'],
        hidden: 'true',
        alt: '',
      });
      const last =
        /^translate\(-50%, -50%\) translate\(([\d.]+)px, -72px\) rotate\(352deg\) scale\(1\)$/.exec(
          String(flight.last),
        );
      expect(last).not.toBeNull();
      expect(Number(last![1])).toBeCloseTo(flight.length, 1);
      // It lands: the picture goes when the flight ends.
      await expect(fish).toHaveCount(0, { timeout: 5000 });
    });
  }
});
