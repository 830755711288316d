import { DisposableStore, listen } from '../disposable';
import { h } from '../dom';
import { artwork } from './artwork';

/** The fixed corner tile that opens the privacy & terms panel. */
export class PrivacyButton {
  readonly element: HTMLButtonElement;
  private readonly disposables = new DisposableStore();

  constructor(onClick: () => void) {
    this.element = h(
      'button',
      {
        type: 'button',
        class: 'privacy-terms-button',
        'aria-label': 'Privacy & terms',
        title: 'Privacy & terms',
      },
      h('img', { class: 'privacy-terms-button__icon', src: artwork.privacy, alt: '' }),
    );
    this.disposables.add(listen(this.element, 'click', () => onClick()));
  }

  dispose(): void {
    this.disposables.dispose();
  }
}
