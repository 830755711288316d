// The image tool's dialog in Chromium: choosing a picture, the modes and their rules,
// cutting out a subject with the development model in the real worker, the edge sliders,
// saving, the model section, and closing the dialog while the subject is being found. The
// dialog runs on a test page against the real backend, under the host's policy.

import { backendUrl, onHost } from './env';
import { test as base, expect } from './fixtures';
import {
  openImageToolPage,
  signUpUser,
  skipWithoutFileStorage,
  type HarnessPage,
} from './filesHarness';
import type { ImageToolHarness } from './pages/imageTool';
import { devModel, storeRandomModel } from './support/models';
import type { ModelManifest } from '../../client/background_removal/model';
import { REMOVER_TEXTS } from '../../client/background_removal/remover';

type Page = HarnessPage<ImageToolHarness>;

const test = base.extend<{ tool: Page }>({
  tool: async ({ appBrowser, mailbox }, use, testInfo) => {
    await skipWithoutFileStorage(testInfo);
    const page = await openImageToolPage(appBrowser, backendUrl);
    await signUpUser(page, mailbox, 'Editor');
    await use(page);
    await page.context.close();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

let randomModel: ModelManifest;
test.beforeAll(() => {
  randomModel = storeRandomModel();
});

async function openWith(page: Page, model: ModelManifest, ready: boolean, lowBandwidth = false) {
  expect(await page.call((h, a) => h.downloadModel(a.model, a.ready), { model, ready })).toBe(
    ready ? 'ready' : 'checking',
  );
  await page.call((h, a) => h.open(a), { lowBandwidth, attach: true });
  return page.page.locator('dialog.edit-image-dialog');
}

const mainButton = (dialog: ReturnType<Page['page']['locator']>) =>
  dialog.locator('.image-tool__actions .button').first();

test('a picture on a plain background is cut out, its edges softened without finding the subject again, and saved', async ({
  tool,
}) => {
  const dialog = await openWith(tool, devModel(), true);
  await expect(dialog.locator('.app-dialog__title')).toHaveText('Edit image');
  await expect(dialog.locator('.app-dialog__text')).toHaveText(
    'Remove the background, make the file smaller, or both.',
  );
  await tool.call((h) => h.pick({ name: 'Harbour.photo.png', width: 600, height: 400 }), null);
  await expect(dialog.locator('.image-tool__meta').first()).toHaveText(
    /^Harbour\.photo\.png • image\/png • /,
  );

  await dialog.getByLabel('Remove background').check();
  await dialog.getByLabel('Compress').uncheck();
  await expect(dialog.locator('.image-tool__edges')).toBeVisible();
  await expect(dialog.getByLabel('Quality')).toBeDisabled();
  await expect(mainButton(dialog)).toHaveText('Remove background');
  await mainButton(dialog).click();
  // The first cut-out loads the model into a new worker: seconds on a busy machine.
  await expect(dialog.locator('.image-tool__meta').last()).toHaveText(/^image\/png • 600×400 • /, {
    timeout: 60000,
  });
  await expect(dialog.locator('.image-tool__status')).toHaveText('');

  // Inside the subject, opaque; the background, transparent; the edge, sharp.
  const points: [number, number][] = [
    [0.5, 0.5],
    [0.05, 0.05],
    [0.3 + 1.5 / 600, 0.5],
  ];
  const sharp = await tool.call((h, p) => h.look(p), points);
  expect(sharp).toMatchObject({ type: 'image/png', width: 600, height: 400 });
  expect(sharp!.alpha[0]).toBe(255);
  expect(sharp!.alpha[1]).toBe(0);
  expect(sharp!.alpha[2]).toBeGreaterThan(200);

  // Three moves within the delay: one encoding, with the last value, and no segmenting.
  const encodes = await tool.call((h) => h.encodes, null);
  await tool.call((h) => {
    h.slide('Edge softness', 1);
    h.slide('Edge softness', 2);
    h.slide('Edge softness', 4);
  }, null);
  await expect(dialog.locator('.image-tool__edges')).toContainText('4 px');
  await expect.poll(() => tool.call((h) => h.encodes, null)).toBe(encodes + 1);
  await expect(mainButton(dialog)).toHaveText('Remove background');
  const soft = await tool.call((h, p) => h.look(p), points);
  expect(soft!.alpha[0]).toBe(255);
  expect(soft!.alpha[2]).toBeLessThan(sharp!.alpha[2]!);
  expect(await tool.call((h) => h.segments, null)).toEqual([{ ok: true }]);
  // For a person to look at.
  await tool.page.screenshot({ path: 'build/screenshots/image-tool.png' });

  const saved = tool.page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Download' }).click();
  expect((await saved).suggestedFilename()).toBe('Harbour.photo-cutout.png');
  await dialog.getByRole('button', { name: 'Attach to message' }).click();
  expect(await tool.call((h) => h.attached, null)).toEqual([
    expect.objectContaining({ name: 'Harbour.photo-cutout.png', type: 'image/png' }),
  ]);
  expect(await tool.call((h) => h.isOpen(), null)).toBe(false);
  expect(await tool.call((h) => h.logs, null)).toEqual([]);
});

test('closing the dialog while the subject is being found shows no notice and ends the request', async ({
  tool,
}) => {
  const dialog = await openWith(tool, devModel(), true);
  await tool.call((h) => h.pick({ name: 'cat.png', width: 800, height: 600 }), null);
  await dialog.getByLabel('Remove background').check();
  await mainButton(dialog).click();
  await expect(dialog.locator('.image-tool__status')).toHaveText('Finding the subject…');
  await expect(mainButton(dialog)).toHaveText('Working…');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toHaveCount(0);
  await expect
    .poll(() => tool.call((h) => h.segments, null))
    .toEqual([{ ok: false, message: REMOVER_TEXTS.closed }]);
  await expect(tool.page.locator('.toast')).toHaveCount(0);
  expect(await tool.call((h) => h.logs, null)).toEqual([]);
});

test('format and mode rules: no JPEG with a cut-out, nothing to do disables the button', async ({
  tool,
}) => {
  const dialog = await openWith(tool, devModel(), true);
  await tool.call(
    (h) => h.pick({ name: 'a.jpg', width: 300, height: 200, type: 'image/jpeg' }),
    null,
  );
  const format = dialog.getByLabel('Format');
  await format.selectOption('image/jpeg');
  await dialog.getByLabel('Remove background').check();
  await expect(format).toHaveValue('image/webp');
  const jpeg = format.locator('option[value="image/jpeg"]');
  await expect(jpeg).toBeDisabled();
  await expect(jpeg).toHaveText('JPG (no transparency)');
  await expect(mainButton(dialog)).toHaveText('Remove & compress');

  await dialog.getByLabel('Remove background').uncheck();
  await dialog.getByLabel('Compress').uncheck();
  await expect(mainButton(dialog)).toHaveText('Compress');
  await expect(mainButton(dialog)).toBeDisabled();

  // A file of another type is ignored.
  await tool.call(async (h) => {
    const input = document.querySelector<HTMLInputElement>('.image-tool input[type=file]')!;
    const files = new DataTransfer();
    files.items.add(new File(['hello'], 'notes.txt', { type: 'text/plain' }));
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
    return h.encodes;
  }, null);
  await expect(dialog.locator('.image-tool__meta').first()).toHaveText(/^a\.jpg • image\/jpeg • /);
});

test('the width used: the field kept within 320 … 4096, 1600 when empty, never enlarging', async ({
  tool,
}) => {
  const dialog = await openWith(tool, devModel(), true);
  const width = dialog.getByLabel('Max width');
  const cases: [string, number, string][] = [
    // [field, picture width, result size]
    ['100', 600, '320×160'],
    ['5000', 5000, '4096×82'],
    ['', 2000, '1600×80'],
    ['900', 600, '600×300'],
  ];
  for (const [field, pictureWidth, size] of cases) {
    await tool.call(
      (h, w) => h.pick({ name: 'wide.png', width: w, height: w === 600 ? 300 : 100 }),
      pictureWidth,
    );
    await width.fill(field);
    await mainButton(dialog).click();
    await expect(dialog.locator('.image-tool__meta').last()).toHaveText(
      new RegExp(`^image/webp • ${size} • .* • ~\\d+% (smaller|larger)$`),
    );
  }
  await dialog.locator('.image-tool__preset', { hasText: '1200' }).click();
  await expect(width).toHaveValue('1200');
  await expect(dialog.locator('.image-tool__preset[aria-pressed="true"]')).toHaveText('1200');
});

test('without the model the section offers the download, and removal waits for it', async ({
  tool,
}) => {
  const dialog = await openWith(tool, randomModel, false, true);
  await tool.call((h) => h.pick({ name: 'p.png', width: 200, height: 200 }), null);
  await dialog.getByLabel('Remove background').check();
  const section = dialog.locator('.image-tool__model');
  await expect(section.locator('p')).toHaveText(
    'Removing a background needs a model of 17 MB, downloaded once to this device. On a 512 kbps link that takes about 5 minutes.',
  );
  await expect(mainButton(dialog)).toBeDisabled();
  await section.getByRole('button', { name: 'Download (17 MB)' }).click();
  // The download of random bytes completes, and the section goes away.
  await expect(section).toBeHidden({ timeout: 60000 });
  await expect(mainButton(dialog)).toBeEnabled();
});
