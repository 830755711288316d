import { DisposableStore, listen, type Disposable } from '../disposable';
import { codePointLength } from '../text';

/**
 * Stops a text field at `max` characters counted as code points, the way the form's own
 * check counts them. The platform's `maxlength` counts UTF-16 units instead, so it would
 * stop a name of emoji at half the length the check allows.
 *
 * Typed and pasted text that does not fit is cut to what fits, like `maxlength` does. Text
 * that arrives another way (an input method, a drop) is cut after the fact: the excess is
 * taken from what was just inserted, right before the caret.
 */
export function limitCodePoints(
  input: HTMLInputElement | HTMLTextAreaElement,
  max: number,
): Disposable {
  const store = new DisposableStore();
  let composing = false;

  const trimExcess = () => {
    const excess = codePointLength(input.value) - max;
    if (excess <= 0) return;
    const caret = input.selectionEnd ?? input.value.length;
    const before = [...input.value.slice(0, caret)];
    const after = [...input.value.slice(caret)];
    const fromBefore = Math.min(excess, before.length);
    const kept = before.slice(0, before.length - fromBefore).join('');
    const tail = after.slice(0, after.length - (excess - fromBefore)).join('');
    input.value = kept + tail;
    input.setSelectionRange(kept.length, kept.length);
  };

  store.add(listen(input, 'compositionstart', () => (composing = true)));
  store.add(
    listen(input, 'compositionend', () => {
      composing = false;
      trimExcess();
    }),
  );
  store.add(
    listen(input, 'beforeinput', (event) => {
      const data = event.data;
      if (composing || event.isComposing || data === null) return;
      if (!event.inputType.startsWith('insert')) return;
      const value = input.value;
      const start = input.selectionStart ?? value.length;
      const end = input.selectionEnd ?? start;
      const room = max - codePointLength(value.slice(0, start)) - codePointLength(value.slice(end));
      const chars = [...data];
      if (chars.length <= room) return;
      event.preventDefault();
      const fit = chars.slice(0, Math.max(0, room)).join('');
      if (fit === '') return;
      input.setRangeText(fit, start, end, 'end');
      // Listeners that read the field on "input" must see what was put in.
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }),
  );
  store.add(
    listen(input, 'input', () => {
      if (!composing) trimExcess();
    }),
  );
  return store;
}
