// The cards of the details column ("Members", "Shared files"): a titled section with an
// actions area in its header, an optional line under the header and a body.

import { h, setChildren } from '../../core/dom';

export class SideCard {
  readonly element: HTMLElement;
  readonly actions: HTMLDivElement;
  readonly body: HTMLDivElement;
  private readonly header: HTMLDivElement;
  private subheader: HTMLElement | null = null;

  constructor(title: string, extraClass?: string) {
    this.actions = h('div', { class: 'side-card__actions' });
    this.header = h(
      'div',
      { class: 'side-card__header' },
      h('h2', { class: 'side-card__title' }, title),
      this.actions,
    );
    this.body = h('div', { class: 'side-card__body' });
    this.element = h(
      'section',
      { class: extraClass ? `side-card ${extraClass}` : 'side-card', 'aria-label': title },
      this.header,
      this.body,
    );
  }

  /** Puts `element` directly under the header, or takes the one there away (null). */
  setSubheader(element: HTMLElement | null): void {
    if (element === this.subheader) return;
    this.subheader?.remove();
    this.subheader = element;
    if (element) {
      element.classList.add('side-card__subheader');
      this.header.after(element);
    }
  }
}

/** The text a card shows while it has nothing to list, with an optional second line. */
export function sideCardEmpty(text: string, detail?: string): HTMLDivElement {
  return h(
    'div',
    { class: 'side-card__empty' },
    h('p', text),
    detail ? h('p', { class: 'side-card__empty-detail' }, detail) : null,
  );
}

/** Replaces the body's contents only when the words change, so focus and scroll stay. */
export function showEmpty(card: SideCard, text: string, detail?: string): void {
  const current = card.body.firstElementChild;
  if (
    card.body.childElementCount === 1 &&
    current?.classList.contains('side-card__empty') &&
    current.textContent === text + (detail ?? '')
  ) {
    return;
  }
  setChildren(card.body, sideCardEmpty(text, detail));
}
