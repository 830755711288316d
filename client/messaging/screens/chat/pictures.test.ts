import { describe, expect, test } from 'vitest';
import { Pictures } from './pictures';

/** A download per path that the test answers by hand, with the addresses made and released. */
function harness() {
  const waiting = new Map<string, (blob: Blob | null) => void>();
  const started: string[] = [];
  const made: string[] = [];
  const released: string[] = [];
  let renders = 0;
  const pictures = new Pictures({
    download: (path) => {
      started.push(path);
      return new Promise((resolve) => waiting.set(path, resolve));
    },
    onChange: () => renders++,
    createUrl: () => {
      const url = `blob:${made.length}`;
      made.push(url);
      return url;
    },
    revokeUrl: (url) => released.push(url),
  });
  const answer = async (path: string, blob: Blob | null) => {
    const resolve = waiting.get(path);
    if (!resolve) throw new Error(`no download of ${path} is waiting`);
    waiting.delete(path);
    resolve(blob);
    // Let the awaiting code run.
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { pictures, started, made, released, answer, renders: () => renders };
}

const bytes = new Blob(['x']);

describe('the preview queue', () => {
  test('two previews asked for together download one after the other, first asked first', async () => {
    const h = harness();
    h.pictures.requestPreviews(['a', 'b']);
    expect(h.started).toEqual(['a']);
    expect(h.pictures.previews.get('b')).toEqual({ status: 'loading' });
    await h.answer('a', bytes);
    expect(h.started).toEqual(['a', 'b']);
    expect(h.pictures.previews.get('a')).toEqual({ status: 'ready', url: 'blob:0' });
    await h.answer('b', null);
    expect(h.pictures.previews.get('b')).toEqual({ status: 'failed' });
  });

  test.each<[string, 'ready' | 'failed', boolean]>([
    ['a ready preview is not fetched again', 'ready', false],
    ['a failed one is, on request ("Try again")', 'failed', true],
  ])('%s', async (_, first, again) => {
    const h = harness();
    h.pictures.requestPreviews(['a']);
    await h.answer('a', first === 'ready' ? bytes : null);
    h.pictures.requestPreviews(['a']);
    expect(h.started).toEqual(again ? ['a', 'a'] : ['a']);
  });

  test('a preview asked for while loading is queued once', () => {
    const h = harness();
    h.pictures.requestPreviews(['a', 'b']);
    h.pictures.requestPreviews(['b', 'a']);
    expect(h.started).toEqual(['a']);
    expect(h.renders()).toBe(1);
  });

  test('a file forgotten while its preview loads gets no address', async () => {
    const h = harness();
    h.pictures.requestPreviews(['p']);
    h.pictures.forget('file', 'p');
    await h.answer('p', bytes);
    expect(h.made).toEqual([]);
    expect(h.pictures.previews.has('p')).toBe(false);
  });

  test('after dispose nothing is applied and every address is released', async () => {
    const h = harness();
    h.pictures.requestPreviews(['a', 'b']);
    await h.answer('a', bytes);
    const renders = h.renders();
    h.pictures.dispose();
    expect(h.released).toEqual(['blob:0']);
    await h.answer('b', bytes);
    expect(h.made).toEqual(['blob:0']);
    expect(h.renders()).toBe(renders);
  });
});

describe('full pictures', () => {
  test('a click loads, a second click while loading does nothing, a click when ready drops it', async () => {
    const h = harness();
    void h.pictures.toggleFull('f');
    void h.pictures.toggleFull('f');
    expect(h.started).toEqual(['f']);
    await h.answer('f', bytes);
    expect(h.pictures.fullImages.get('f')).toEqual({ status: 'ready', url: 'blob:0' });
    void h.pictures.toggleFull('f');
    expect(h.pictures.fullImages.has('f')).toBe(false);
    expect(h.released).toEqual(['blob:0']);
  });

  test('dropped while loading (another conversation opened): the answer is left out', async () => {
    const h = harness();
    void h.pictures.toggleFull('f');
    h.pictures.dropFull();
    await h.answer('f', bytes);
    expect(h.pictures.fullImages.has('f')).toBe(false);
    expect(h.made).toEqual([]);
  });

  test('a failed one can be tried again', async () => {
    const h = harness();
    void h.pictures.toggleFull('f');
    await h.answer('f', null);
    expect(h.pictures.fullImages.get('f')).toEqual({ status: 'failed' });
    void h.pictures.toggleFull('f');
    expect(h.started).toEqual(['f', 'f']);
  });
});
