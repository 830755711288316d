import { h } from '../dom';
import { artwork } from './artwork';

/**
 * The card that frames the signed-out screens and the settings screen: logo, title (which
 * the router focuses), an optional intro, and a body for the screen's form.
 */
export class AuthCard {
  readonly element: HTMLElement;
  readonly body: HTMLDivElement;
  readonly title: HTMLHeadingElement;

  constructor(title: string, intro?: string) {
    this.title = h('h1', { class: 'auth-card__title', id: 'auth-card-title', tabindex: -1 }, title);
    this.body = h('div', { class: 'auth-card__body' });
    this.element = h(
      'main',
      { class: 'auth-page' },
      h(
        'section',
        { class: 'auth-card', 'aria-labelledby': 'auth-card-title' },
        h('img', { class: 'auth-card__logo', src: artwork.logo, alt: 'Velmora Quessa Tessivo' }),
        this.title,
        intro ? h('p', { class: 'auth-card__intro' }, intro) : null,
        this.body,
      ),
    );
  }

  /** The card registers nothing; this keeps it interchangeable with the other blocks. */
  dispose(): void {}
}

/** A hint line inside a card ("Signed in as …", "No email yet? …"). */
export function authCardHint(text: string): HTMLParagraphElement {
  return h('p', { class: 'auth-card__hint' }, text);
}
