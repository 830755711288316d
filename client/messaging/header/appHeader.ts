// The application header over the chat screen: the logo, a search field that is there but
// switched off until search comes, the version, the compass and the connection pill. The
// whole bar is a drag handle for the window (the style sheet marks it so).
//
//   const header = new AppHeader();
//   header.update({ connection: connectionLine(online, confirmed, live) });
//   const slot = header.mountUpdateButton(updateButton.element);  // the update module's widget
//   header.dispose();
//
// The update button is built by the update module, which owns its label, busy state and
// action; the header only gives it its place, first in the status group.

import type { ConnectionLine } from '../../conversations/connectionLine';
import { toDisposable, type Disposable } from '../../core/disposable';
import { h } from '../../core/dom';
import { artwork } from '../../core/kit/artwork';
import { Icon } from '../../core/kit/icons';
import { APP_VERSION } from '../../core/version';

export const PRODUCT_NAME = 'Velmora Quessa Tessivo';

export interface AppHeaderState {
  /**
   * The pill's words and tone, from the connection-line rule; the tone draws its dot
   * filled ("online"), as a ring ("connecting") or as a square outline ("offline").
   */
  connection: ConnectionLine;
}

export class AppHeader {
  readonly element: HTMLElement;
  private readonly status: HTMLDivElement;
  private readonly pill: HTMLParagraphElement;
  private readonly pillText: Text;
  private readonly mounted = new Set<Disposable>();

  constructor() {
    this.pillText = document.createTextNode('');
    this.pill = h(
      'p',
      { class: 'app-header__connection', role: 'status' },
      h('span', { class: 'app-header__dot', 'aria-hidden': 'true' }),
      this.pillText,
    );
    this.status = h(
      'div',
      { class: 'app-header__status' },
      h(
        'p',
        { class: 'app-header__version', title: `${PRODUCT_NAME} ${APP_VERSION}` },
        `v${APP_VERSION}`,
      ),
      h('img', { class: 'app-header__compass', src: artwork.headerCompass, alt: '' }),
      this.pill,
    );
    this.element = h(
      'header',
      { class: 'app-header' },
      h('img', { class: 'app-header__logo', src: artwork.logo, alt: PRODUCT_NAME }),
      h(
        'label',
        { class: 'app-header__search' },
        Icon('search', 18),
        h('span', { class: 'visually-hidden' }, 'Search (coming in a later version)'),
        h('input', {
          type: 'search',
          name: 'search',
          placeholder: 'Search messages, files and people',
          disabled: true,
        }),
      ),
      this.status,
    );
  }

  update(state: AppHeaderState): void {
    const { tone, text } = state.connection;
    if (this.pill.dataset.tone !== tone) this.pill.dataset.tone = tone;
    if (this.pillText.data !== text) this.pillText.data = text;
  }

  /**
   * Places the update button first in the status group. Disposing the result takes it out
   * again; so does disposing the header.
   */
  mountUpdateButton(button: HTMLElement): Disposable {
    this.status.prepend(button);
    const slot = toDisposable(() => {
      this.mounted.delete(slot);
      button.remove();
    });
    this.mounted.add(slot);
    return slot;
  }

  dispose(): void {
    for (const slot of [...this.mounted]) slot.dispose();
  }
}
