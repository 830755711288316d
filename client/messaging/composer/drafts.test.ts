import { describe, expect, test } from 'vitest';
import type { PreparedPicture } from '../../files/images';
import { ComposerDrafts } from './drafts';

const bytes = (n: number, type = '') => new Blob([new Uint8Array(n)], { type });
const file = (name: string, n: number, type = '') => new File([new Uint8Array(n)], name, { type });

/** Drafts whose picture preparations wait until the test settles them. */
function setup() {
  const pending: { type: string; settle: (p: PreparedPicture) => void }[] = [];
  let changes = 0;
  let ids = 0;
  const drafts = new ComposerDrafts({
    preparePicture: (_file, type) =>
      new Promise((resolve) => pending.push({ type, settle: resolve })),
    onChange: () => changes++,
    newId: () => `f${++ids}`,
  });
  return { drafts, pending, changes: () => changes };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('ComposerDrafts', () => {
  test('drafts and files belong to their conversation', () => {
    const { drafts } = setup();
    drafts.setDraft('a', 'hello');
    drafts.addFiles('a', [file('notes.txt', 10)]);
    expect(drafts.view('b', 'Message #b', false)).toMatchObject({ draft: '', attachments: [] });
    expect(drafts.view('a', 'Message #a', false)).toMatchObject({
      draft: 'hello',
      attachments: [{ id: 'f1', name: 'notes.txt', size: 10, image: false, ready: true }],
    });
    drafts.forget('a');
    expect(drafts.view('a', '', false)).toMatchObject({ draft: '', attachments: [] });
  });

  test('twelve files at once: ten are picked and two reported; nothing without a conversation', () => {
    const { drafts } = setup();
    drafts.addFiles(null, [file('x.txt', 1)]);
    expect(drafts.attachProblem).toBeNull();
    const twelve = Array.from({ length: 12 }, (_, k) => file(`f${k + 1}.txt`, 5));
    drafts.addFiles('a', twelve);
    expect(drafts.files('a').map((f) => f.name)).toEqual(twelve.slice(0, 10).map((f) => f.name));
    expect(drafts.attachProblem).toBe(
      "f11.txt wasn't added: at most 10 files per message. " +
        "f12.txt wasn't added: at most 10 files per message.",
    );
    drafts.removeFile('a', drafts.files('a')[0]!.id);
    expect(drafts.attachProblem).toBeNull();
    expect(drafts.files('a')).toHaveLength(9);
  });

  test('a photo is not ready until it is prepared; a removed one stays removed', async () => {
    const { drafts, pending, changes } = setup();
    drafts.addFiles('a', [
      file('deck.jpg', 3_000_000, 'image/jpeg'),
      file('sea.png', 500, 'image/png'),
    ]);
    expect(drafts.view('a', '', false).attachments.map((f) => f.ready)).toEqual([false, false]);
    expect(pending.map((p) => p.type)).toEqual(['image/jpeg', 'image/png']);

    drafts.removeFile('a', 'f2');
    pending[1]!.settle({ preview: bytes(10, 'image/webp'), shrunk: null });
    pending[0]!.settle({ preview: bytes(10, 'image/webp'), shrunk: bytes(400_000, 'image/jpeg') });
    await tick();
    expect(changes()).toBe(1);
    expect(drafts.files('a').map((f) => [f.id, f.ready, f.shrunk?.size])).toEqual([
      ['f1', true, 400_000],
    ]);
  });

  test.each([
    // low bandwidth, full size ticked → name, type and size that go out, full size offered
    [true, false, 'deck.webp', 'image/webp', 400_000, true],
    [true, true, 'deck.png', 'image/png', 3_000_000, true],
    [false, false, 'deck.png', 'image/png', 3_000_000, false],
  ])(
    'low bandwidth %s, full size %s: the photo goes as %s',
    async (lowBandwidth, fullSize, name, type, size, offered) => {
      const { drafts, pending } = setup();
      drafts.addFiles('a', [file('deck.png', 3_000_000, 'image/png'), file('log.txt', 7)]);
      const preview = bytes(10, 'image/webp');
      pending[0]!.settle({ preview, shrunk: bytes(400_000, 'image/webp') });
      await tick();
      drafts.setFullSize(fullSize);

      const out = drafts.outgoing('a', lowBandwidth);
      expect(out.map((f) => [f.id, f.name, f.type, f.file.size])).toEqual([
        ['f1', name, type, size],
        ['f2', 'log.txt', 'application/octet-stream', 7],
      ]);
      expect(out[0]!.preview).toBe(preview);
      const view = drafts.view('a', '', lowBandwidth);
      expect(view.attachments.map((f) => f.size)).toEqual([size, 7]);
      expect(view.fullSizeOffered).toBe(offered);
    },
  );

  test('a queued message takes its files and text and turns full size off', () => {
    const { drafts } = setup();
    drafts.setDraft('a', 'on its way');
    drafts.setDraft('b', 'other');
    drafts.addFiles('a', [file('log.txt', 7), file('empty.txt', 0)]);
    drafts.setFullSize(true);
    drafts.queued('a');
    expect(drafts.view('a', '', true)).toMatchObject({
      draft: '',
      attachments: [],
      fullSize: false,
      attachProblem: null,
    });
    expect(drafts.draft('b')).toBe('other');
  });
});
