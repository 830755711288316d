import { DisposableStore, listen } from '../disposable';
import { h } from '../dom';

/** A status line that shows only while the device reports being offline. */
export class OfflineNotice {
  readonly element: HTMLParagraphElement;
  private readonly disposables = new DisposableStore();

  constructor(text: string) {
    this.element = h('p', { class: 'offline-notice', role: 'status' }, text);
    const refresh = () => {
      this.element.hidden = navigator.onLine;
    };
    this.disposables.add(listen(window, 'online', refresh));
    this.disposables.add(listen(window, 'offline', refresh));
    refresh();
  }

  dispose(): void {
    this.disposables.dispose();
  }
}
