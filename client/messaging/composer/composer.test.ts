import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Composer, NOTE_MS, type ComposerView } from './composer';

const view: ComposerView = {
  conversationId: 'c1',
  label: 'Message #galley',
  draft: '',
  lowBandwidth: false,
  attachments: [],
  fullSizeOffered: false,
  fullSize: false,
  attachProblem: null,
};

function composer() {
  const changes: boolean[] = [];
  const c = new Composer({
    onSend: async () => true,
    onAddFiles: () => {},
    onRemoveFile: () => {},
    onFullSizeChange: () => {},
    onDraftChange: () => {},
    onLowBandwidthChange: (flag) => changes.push(flag),
  });
  document.body.replaceChildren(c.element);
  const note = c.element.querySelector<HTMLElement>('#composer-low-bandwidth')!;
  return { c, note, changes };
}

describe('Composer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('the low-bandwidth note shows for ten seconds each time the mode turns on', () => {
    const { c, note } = composer();
    c.update({ ...view, lowBandwidth: true });
    expect(note.hidden).toBe(false);
    vi.advanceTimersByTime(NOTE_MS - 1);
    c.update({ ...view, lowBandwidth: true, draft: 'x' });
    expect(note.hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(note.hidden).toBe(true);

    c.update({ ...view, lowBandwidth: true });
    expect(note.hidden).toBe(true);
    c.update({ ...view, lowBandwidth: false });
    c.update({ ...view, lowBandwidth: true });
    expect(note.hidden).toBe(false);
    c.update({ ...view, lowBandwidth: false });
    expect(note.hidden).toBe(true);
    c.update({ ...view, lowBandwidth: true });
    vi.advanceTimersByTime(NOTE_MS / 2);
    c.dispose();
    vi.advanceTimersByTime(NOTE_MS);
    // Disposed mid-way: the timer went with it and touched nothing.
    expect(note.hidden).toBe(false);
  });

  test('the picked-files list is rebuilt only when a file comes, goes, gets ready or resized', () => {
    const { c } = composer();
    const files = [
      { id: 'a', name: 'deck.jpg', size: 3_000_000, image: true, ready: false },
      { id: 'b', name: 'log.txt', size: 7, image: false, ready: true },
    ];
    const items = () => [...c.element.querySelectorAll('.composer__file')];
    const sizes = () => items().map((li) => li.querySelector('.composer__file-size')!.textContent);
    c.update({ ...view, attachments: files });
    const first = items();
    expect(sizes()).toEqual(['Preparing…', '7 B']);

    c.update({ ...view, attachments: files.map((f) => ({ ...f })), draft: 'typing', label: 'x' });
    expect(items()).toEqual(first);
    expect(items().every((li, k) => li === first[k])).toBe(true);

    const ready = [{ ...files[0]!, ready: true, size: 400_000 }, files[1]!];
    c.update({ ...view, attachments: ready });
    expect(items()[0]).not.toBe(first[0]);
    expect(sizes()).toEqual(['391 KB', '7 B']);
  });

  test('the checkboxes show the view and report changes', () => {
    const { c, changes } = composer();
    c.update({ ...view, lowBandwidth: true, fullSizeOffered: true, fullSize: true });
    const low = c.element.querySelector<HTMLInputElement>('input[name="low-bandwidth"]')!;
    const full = c.element.querySelector<HTMLInputElement>('input[name="full-size"]')!;
    expect([low.checked, full.checked, full.closest('label')!.hidden]).toEqual([true, true, false]);
    low.click();
    expect(changes).toEqual([false]);
    c.update({ ...view });
    expect([low.checked, full.checked, full.closest('label')!.hidden]).toEqual([
      false,
      false,
      true,
    ]);
  });
});
