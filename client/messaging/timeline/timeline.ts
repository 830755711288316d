// The timeline widget: the scrolling list of a conversation's rows, with the load-earlier
// button and a status line above it.
//
//   const timeline = new Timeline({ onLoadOlder, onRetry, onDiscard, …, onOpenLink });
//   column.append(timeline.element);
//   timeline.update(view);      // after every change of the chat screen's state
//   timeline.dispose();         // no callback runs after this
//
// Updates are cheap when little changed: every row element is cached under its row key
// with a signature of what it shows (signature.ts), and only rows whose signature changed
// are built again; the others keep their elements, so typing, presence and upload progress
// never rebuild the list, and a reader's selection in an untouched row survives.
//
// Scrolling: a reader at the bottom (less than 48 px away) stays there when rows arrive;
// a reader who scrolled up is left where they are, also when earlier rows are added above
// (the rows in view are the anchor, so this holds when the top row is a day row that was
// there before, and when rows come in above and below at once).

import { DisposableStore, listen, toDisposable } from '../../core/disposable';
import { h } from '../../core/dom';
import { messageRowElement } from './messageRow';
import { rowSignature } from './signature';
import type { TimelineOptions, TimelineView } from './view';

/** Closer to the bottom than this, the view follows new rows down. */
export const STICK_DISTANCE_PX = 48;

interface CachedRow {
  signature: string;
  element: HTMLLIElement;
}

export class Timeline {
  readonly element: HTMLDivElement;
  private readonly older: HTMLButtonElement;
  private readonly status: HTMLParagraphElement;
  private readonly list: HTMLOListElement;
  private readonly cache = new Map<string, CachedRow>();
  private readonly disposables = new DisposableStore();
  private readonly actions: TimelineOptions;
  private shownConversation: string | null | undefined = undefined;
  /** The reader is at the bottom and wants to stay there. */
  private stuck = true;

  constructor(options: TimelineOptions) {
    // Every callback goes through a guard, so a row element that outlives the widget (held
    // by a pending event) calls nothing after dispose.
    const live =
      <A extends unknown[]>(fn: (...args: A) => void) =>
      (...args: A) => {
        if (!this.disposables.isDisposed) fn(...args);
      };
    this.actions = {
      onLoadOlder: live(options.onLoadOlder),
      onRetry: live(options.onRetry),
      onDiscard: live(options.onDiscard),
      onShowPreview: live(options.onShowPreview),
      onToggleImage: live(options.onToggleImage),
      onOpenFile: live(options.onOpenFile),
      onToggleCode: live(options.onToggleCode),
      onCopyCode: live(options.onCopyCode),
      onOpenLink: live(options.onOpenLink),
    };
    this.older = h('button', { type: 'button', class: 'timeline__older', hidden: true });
    this.status = h('p', { class: 'timeline__status', role: 'status', hidden: true });
    this.list = h('ol', { class: 'timeline__list', role: 'log', 'aria-label': 'Messages' });
    this.element = h('div', { class: 'timeline' }, this.older, this.status, this.list);
    this.disposables.add(listen(this.older, 'click', () => this.actions.onLoadOlder()));

    // Rows grow after an update: a picture decodes, a row is laid out for the first time
    // when it comes into view. A reader at the bottom stays at the bottom; one who scrolled
    // up has moved away and is left alone.
    this.disposables.add(
      listen(this.element, 'scroll', () => {
        this.stuck = this.distanceFromBottom() < STICK_DISTANCE_PX;
      }),
    );
    const growth = new ResizeObserver(() => {
      if (this.stuck) this.element.scrollTop = this.element.scrollHeight;
    });
    growth.observe(this.list);
    this.disposables.add(toDisposable(() => growth.disconnect()));
  }

  update(view: TimelineView): void {
    const changed = view.conversationId !== this.shownConversation;
    if (changed) {
      this.cache.clear();
      this.shownConversation = view.conversationId;
    }
    const scroller = this.element;
    const distance = this.distanceFromBottom();
    const stick = changed || distance < STICK_DISTANCE_PX;
    this.stuck = stick;
    const firstBefore = this.list.firstElementChild;
    const inView = stick ? [] : this.rowsInView();

    this.renderRows(view);
    this.renderPaging(view);
    this.renderStatus(view);

    if (stick) {
      scroller.scrollTop = scroller.scrollHeight;
      return;
    }
    // The reader scrolled up: the rows they see stay where they are. The first message row
    // among them that is still in the list is the anchor; whatever was added or rebuilt
    // above it moves the scroll offset by as much. Day rows are no anchor: earlier messages
    // of the same day come in below their day row.
    for (const { row, top } of inView) {
      if (row.parentNode !== this.list || row.classList.contains('timeline__day')) continue;
      const shift = row.getBoundingClientRect().top - top;
      if (shift !== 0) scroller.scrollTop += shift;
      return;
    }
    if (this.list.firstElementChild !== firstBefore) {
      // No message row in view is left: keep the distance from the bottom instead.
      scroller.scrollTop = scroller.scrollHeight - scroller.clientHeight - distance;
    }
  }

  private distanceFromBottom(): number {
    const scroller = this.element;
    return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
  }

  dispose(): void {
    this.disposables.dispose();
    this.cache.clear();
  }

  /** The rows the reader sees, with their tops, found by halving (rows are in order). */
  private rowsInView(): { row: Element; top: number }[] {
    const rows = this.list.children;
    const box = this.element.getBoundingClientRect();
    let low = 0;
    let high = rows.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (rows[mid]!.getBoundingClientRect().bottom <= box.top) low = mid + 1;
      else high = mid;
    }
    const seen: { row: Element; top: number }[] = [];
    for (let k = low; k < rows.length; k++) {
      const top = rows[k]!.getBoundingClientRect().top;
      if (top >= box.bottom) break;
      seen.push({ row: rows[k]!, top });
    }
    return seen;
  }

  private renderRows(view: TimelineView): void {
    const keep = new Set<string>();
    const elements: HTMLLIElement[] = [];
    for (const row of view.rows) {
      keep.add(row.key);
      const signature = row.kind === 'day' ? row.label : rowSignature(row, view);
      const cached = this.cache.get(row.key);
      if (cached !== undefined && cached.signature === signature) {
        elements.push(cached.element);
        continue;
      }
      const element =
        row.kind === 'day'
          ? h('li', { class: 'timeline__day' }, row.label)
          : messageRowElement(row, view, this.actions);
      this.cache.set(row.key, { signature, element });
      elements.push(element);
    }
    for (const key of this.cache.keys()) if (!keep.has(key)) this.cache.delete(key);
    this.placeRows(elements);
  }

  /**
   * Puts `elements` into the list in order, touching only what changed: a replaced row is
   * one removal and one insertion, where replacing all children would take every row out
   * of the page and put it back.
   */
  private placeRows(elements: readonly HTMLLIElement[]): void {
    const list = this.list;
    const wanted = new Set<Node>(elements);
    for (let child = list.firstChild; child !== null;) {
      const next = child.nextSibling;
      if (!wanted.has(child)) list.removeChild(child);
      child = next;
    }
    let cursor = list.firstChild;
    for (const element of elements) {
      if (cursor === element) {
        cursor = cursor.nextSibling;
      } else {
        list.insertBefore(element, cursor);
      }
    }
    while (cursor !== null) {
      const next = cursor.nextSibling;
      list.removeChild(cursor);
      cursor = next;
    }
  }

  private renderPaging(view: TimelineView): void {
    const shown = view.hasOlder && view.status === 'ready';
    this.older.hidden = !shown;
    this.older.disabled = view.loadingOlder;
    const text = view.loadingOlder ? 'Loading earlier messages…' : 'Load earlier messages';
    if (this.older.textContent !== text) this.older.textContent = text;
  }

  private renderStatus(view: TimelineView): void {
    let text: string | null = null;
    if (view.status === 'loading') text = 'Loading messages…';
    else if (view.status === 'failed') text = view.error || "Couldn't load messages.";
    else if (view.rows.length === 0) text = view.emptyText;
    this.status.hidden = text === null;
    if (text !== null && this.status.textContent !== text) this.status.textContent = text;
  }
}
