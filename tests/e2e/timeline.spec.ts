// The timeline in Chromium, laid out by the program's own style sheet: rows are reused
// across updates, the reader's place is kept (at the bottom, or still when earlier rows
// come in above), and a sender's words never become markup.

import { memberColourCss } from '../../client/conversations/members';
import { onHost } from './env';
import { expect, test } from './messagingPage';
import type { PlainView } from './pages/messaging';

test.skip(onHost, 'needs browser contexts of its own and request routing');

const END = '2026-03-04T12:00:00.000Z';

test('an update rebuilds only the rows whose content changed', async ({ messaging: { page } }) => {
  const changes = await page.evaluate((end) => {
    const h = window.messagingHarness;
    const view: PlainView = {
      conversationId: 'c1',
      me: 'me',
      now: end,
      messages: h.messages(20, { endAt: end }),
      names: { ann: 'Ann' },
    };
    h.showTimeline(view);
    const rows = () => [...document.querySelectorAll('.timeline__list > li')];
    const compare = (before: Element[]) =>
      rows()
        .map((row, k) => (row === before[k] ? null : row.textContent))
        .filter((text) => text !== null);

    // Someone else's name arrives and another message's code is expanded: no row changes.
    let before = rows();
    h.updateTimeline({ ...view, names: { ann: 'Ann', bob: 'Bob' }, expandedCode: ['x#0'] });
    const unrelated = compare(before);

    // The newest own message gets its delivery label: that row alone is built again.
    before = rows();
    h.updateTimeline({ ...view, delivery: { m0017: { label: 'Sent', tone: 'done' } } });
    const oneRow = compare(before);
    return { unrelated, oneRow, count: rows().length };
  }, END);

  expect(changes.unrelated).toEqual([]);
  expect(changes.oneRow).toHaveLength(1);
  expect(changes.oneRow[0]).toContain('Message 17:');
  expect(changes.oneRow[0]).toContain(' · Sent');
  expect(changes.count).toBe(21);
});

test.describe('a new message at the bottom', () => {
  for (const [distance, follows] of [
    [40, true],
    [100, false],
  ] as const) {
    test(`${distance} px above the bottom, the view ${follows ? 'follows' : 'stays'}`, async ({
      messaging: { page },
    }) => {
      const after = await page.evaluate(
        ({ end, distance }) => {
          const h = window.messagingHarness;
          const all = h.messages(61, { endAt: end });
          const view = (messages: typeof all): PlainView => ({
            conversationId: 'c1',
            me: 'me',
            now: end,
            messages,
            names: { ann: 'Ann' },
          });
          h.showTimeline(view(all.slice(0, 60)), 400);
          const scroller = document.querySelector<HTMLElement>('.timeline')!;
          scroller.scrollTop = scroller.scrollHeight - scroller.clientHeight - distance;
          const top = scroller.scrollTop;
          h.updateTimeline(view(all));
          return {
            moved: scroller.scrollTop - top,
            fromBottom: scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop,
          };
        },
        { end: END, distance },
      );
      if (follows) {
        expect(after.fromBottom).toBeLessThan(1);
      } else {
        expect(after.moved).toBe(0);
        expect(after.fromBottom).toBeGreaterThan(distance);
      }
    });
  }
});

test.describe('a picture that loads after the update', () => {
  // The row grows when the picture has decoded, after the update has scrolled.
  for (const [distance, follows] of [
    [0, true],
    [100, false],
  ] as const) {
    test(`${distance} px above the bottom, the view ${follows ? 'follows' : 'stays'}`, async ({
      messaging: { page },
    }) => {
      const picture =
        'data:image/svg+xml,' +
        encodeURIComponent(
          '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="200"><rect width="240" height="200" fill="teal"/></svg>',
        );
      const start = await page.evaluate(
        async ({ end, distance, picture }) => {
          const h = window.messagingHarness;
          const all = h.messages(41, { endAt: end });
          const last = all[40]!;
          all[40] = {
            ...last,
            attachments: [
              {
                id: 'f1',
                name: 'deck.png',
                type: 'image/png',
                size: 4096,
                path: 'c1/m/f1.png',
                previewPath: 'c1/m/f1-preview.webp',
              },
            ],
          };
          const view = { conversationId: 'c1', me: 'me', now: end, names: { ann: 'Ann' } };
          h.showTimeline({ ...view, messages: all.slice(0, 40) }, 400);
          const scroller = document.querySelector<HTMLElement>('.timeline')!;
          const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          await frame();
          await frame();
          const settled = scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop;
          scroller.scrollTop = scroller.scrollHeight - scroller.clientHeight - distance;
          await frame();
          // A row in the middle of the view, to see whether what the reader sees moves.
          const box = scroller.getBoundingClientRect();
          const seen = document.elementFromPoint(box.left + 100, box.top + box.height / 2)!;
          (window as { seenRow?: Element }).seenRow = seen.closest('li')!;
          h.updateTimeline({
            ...view,
            messages: all,
            previews: { 'c1/m/f1-preview.webp': { status: 'ready', url: picture } },
          });
          return { settled, seenTop: seen.closest('li')!.getBoundingClientRect().top };
        },
        { end: END, distance, picture },
      );
      // Opening laid the rows near the bottom out for real, and the view stayed at the bottom.
      expect(start.settled).toBeLessThan(2);

      const image = page.locator('.message-row__preview img');
      await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.height)).toBe(200);
      const state = () =>
        page.evaluate(() => {
          const scroller = document.querySelector<HTMLElement>('.timeline')!;
          const seen = (window as { seenRow?: Element }).seenRow!;
          return {
            seenTop: seen.getBoundingClientRect().top,
            fromBottom: scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop,
          };
        });
      if (follows) {
        await expect.poll(async () => (await state()).fromBottom).toBeLessThan(2);
      } else {
        // A few frames for a wrong scroll to show.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
        const now = await state();
        expect(Math.abs(now.seenTop - start.seenTop)).toBeLessThan(1);
        expect(now.fromBottom).toBeGreaterThan(distance);
      }
    });
  }
});

test.describe('loading earlier messages keeps the rows in view still', () => {
  // At the top the first row in view is the day row, which stays the list's first element
  // when the earlier messages are of the same day.
  for (const [place, fromBottom] of [
    ['scrolled to the top', null],
    ['scrolled halfway', 600],
  ] as const) {
    test(place, async ({ messaging: { page } }) => {
      await page.evaluate((end) => {
        const h = window.messagingHarness;
        h.showTimeline(
          {
            conversationId: 'c1',
            me: 'me',
            now: end,
            messages: h.messages(40, { endAt: end }),
            names: { ann: 'Ann' },
            hasOlder: true,
          },
          400,
        );
      }, END);

      // Clicking scrolls the button, at the very top, into view.
      await page.getByRole('button', { name: 'Load earlier messages' }).click();
      await expect
        .poll(() => page.evaluate(() => window.messagingHarness.calls.map((c) => c.kind)))
        .toEqual(['loadOlder']);

      const moved = await page.evaluate(
        ({ end, fromBottom }) => {
          const h = window.messagingHarness;
          const current = h.messages(40, { endAt: end });
          // Ten minutes before: the first message keeps its sender line.
          const earlier = h.messages(50, {
            prefix: 'o',
            endAt: new Date(Date.parse(current[0]!.createdAt) - 600_000).toISOString(),
          });
          const base = { conversationId: 'c1', me: 'me', now: end, names: { ann: 'Ann' } };
          h.updateTimeline({ ...base, messages: current, hasOlder: true, loadingOlder: true });
          const button = document.querySelector<HTMLButtonElement>('.timeline__older')!;
          const busy = { text: button.textContent, disabled: button.disabled };

          const scroller = document.querySelector<HTMLElement>('.timeline')!;
          if (fromBottom !== null) {
            scroller.scrollTop = scroller.scrollHeight - scroller.clientHeight - fromBottom;
          }
          const box = scroller.getBoundingClientRect();
          const inView = [...document.querySelectorAll('.timeline__list > li')].filter((row) => {
            const r = row.getBoundingClientRect();
            return r.bottom > box.top && r.top < box.bottom;
          });
          // The day row stays first in the list, above the earlier messages of its day.
          const first = inView[0]?.className;
          const messages = inView.filter((row) => row.classList.contains('message-row'));
          const tops = messages.map((row) => row.getBoundingClientRect().top);
          h.updateTimeline({ ...base, messages: [...earlier, ...current], hasOlder: false });
          return {
            busy,
            first,
            rowsInView: messages.length,
            stillThere: messages.every((row) => row.isConnected),
            shifts: messages.map((row, k) => Math.abs(row.getBoundingClientRect().top - tops[k]!)),
            olderHidden: button.hidden,
          };
        },
        { end: END, fromBottom },
      );

      expect(moved.busy).toEqual({ text: 'Loading earlier messages…', disabled: true });
      if (fromBottom === null) expect(moved.first).toBe('timeline__day');
      expect(moved.rowsInView).toBeGreaterThan(2);
      expect(moved.stillThere).toBe(true);
      for (const shift of moved.shifts) expect(shift).toBeLessThan(1);
      expect(moved.olderHidden).toBe(true);
    });
  }
});

test('markup in a message, a name or a file name shows as text', async ({
  messaging: { page },
}) => {
  const markup = '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script><b>hi</b>';
  await page.evaluate(
    ({ end, markup }) => {
      const h = window.messagingHarness;
      const [message] = h.messages(1, { endAt: end });
      h.showTimeline({
        conversationId: 'c1',
        me: 'me',
        now: end,
        messages: [
          {
            ...message!,
            senderId: 'ann',
            body: markup,
            attachments: [
              {
                id: 'f1',
                name: `${markup}.png`,
                type: 'image/png',
                size: 2048,
                path: 'c1/m/f1.png',
                previewPath: 'c1/m/f1-preview.webp',
              },
            ],
          },
        ],
        names: { ann: markup },
        lowBandwidth: true,
      });
    },
    { end: END, markup },
  );

  const row = page.locator('.message-row');
  await expect(row.locator('.message-row__body')).toHaveText(markup);
  await expect(row.locator('.message-row__sender')).toHaveText(markup);
  await expect(row.locator('.message-row__file-name')).toHaveText(`${markup}.png`);
  await expect(row.locator('img, script, b')).toHaveCount(0);
  expect(await page.evaluate(() => (window as { pwned?: number }).pwned)).toBeUndefined();
});

test('the buttons of a row call back with their message, path and file', async ({
  messaging: { page },
}) => {
  await page.evaluate((end) => {
    const h = window.messagingHarness;
    const [mine, theirs] = h.messages(2, { endAt: end });
    const file = (id: string) => ({
      id,
      name: `${id}.jpg`,
      type: 'image/jpeg',
      size: 3 * 1048576,
      path: `c1/m/${id}.jpg`,
      previewPath: `c1/m/${id}-preview.webp`,
    });
    h.showTimeline({
      conversationId: 'c1',
      me: 'me',
      now: end,
      messages: [
        { ...mine!, senderId: 'me', body: '', attachments: [file('f1')] },
        { ...theirs!, senderId: 'ann', body: 'look', attachments: [file('f2')] },
      ],
      names: { ann: 'Ann' },
      lowBandwidth: true,
      delivery: {
        [mine!.id]: { label: 'Not sent · The file is larger than 25 MB.', tone: 'failed' },
      },
      previews: { 'c1/m/f2-preview.webp': { status: 'failed' } },
    });
  }, END);

  await page.getByRole('button', { name: 'Try again', exact: true }).click();
  await page.getByRole('button', { name: 'Discard' }).click();
  await page.getByRole('button', { name: 'Show preview' }).click();
  await page.getByRole('button', { name: "Preview didn't load · Try again" }).click();
  await page.getByRole('button', { name: /f2\.jpg/ }).click();
  expect(await page.evaluate(() => window.messagingHarness.calls)).toEqual([
    { kind: 'retry', value: 'm0000' },
    { kind: 'discard', value: 'm0000' },
    { kind: 'showPreview', value: 'c1/m/f1-preview.webp' },
    { kind: 'showPreview', value: 'c1/m/f2-preview.webp' },
    { kind: 'openFile', value: 'f2' },
  ]);
});

test("avatars show the sender's initials in their member shade", async ({
  messaging: { page },
}) => {
  const colour = { colour: 'blue', lightness: 0.28 } as const;
  const avatars = await page.evaluate(
    async ({ end, colour }) => {
      const h = window.messagingHarness;
      const [a, b, c] = h.messages(3, { endAt: end });
      h.showTimeline({
        conversationId: 'c1',
        me: 'me',
        now: end,
        messages: [
          { ...a!, senderId: 'ann' },
          { ...b!, senderId: 'ann' },
          { ...c!, senderId: 'gone' },
        ],
        names: { ann: 'Ann Berg' },
        colours: { ann: colour },
      });
      // Rows out of view wait for a frame before they are laid out for real.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return [...document.querySelectorAll<HTMLElement>('.message-row__avatar')].map((el) => {
        const box = el.getBoundingClientRect();
        const row = el.closest('li')!.getBoundingClientRect();
        return {
          text: el.textContent,
          background: getComputedStyle(el).backgroundColor,
          size: [Math.round(box.width), Math.round(box.height)],
          rowHeight: Math.round(row.height),
        };
      });
    },
    { end: END, colour },
  );
  const plain = await page.evaluate(
    () => getComputedStyle(document.querySelectorAll('.message-row__avatar')[2]!).backgroundColor,
  );
  expect(avatars.map(({ text, size }) => [text, size])).toEqual([
    ['AB', [36, 36]],
    ['', [36, 0]],
    ['FM', [36, 36]],
  ]);
  expect(avatars[0]!.background).toBe(memberColourCss(colour));
  // A follow-up's row is as high as its text, not as its hidden avatar.
  expect(avatars[1]!.rowHeight).toBeLessThan(36);
  expect(plain).not.toBe(avatars[0]!.background);
});
