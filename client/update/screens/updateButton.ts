// The application header's update button: hidden while no update is known, "Update to
// {version}" when one is ready, and, disabled and marked busy, the download's progress and
// "Installing…" after that. It shows what it is given and calls `onUpdate` when pressed.
//
//   const button = new UpdateButton(() => flow.press());
//   header.mountUpdateButton(button.element);
//   button.update({ label: 'Update to 0.1.3', busy: false });

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';

export interface UpdateButtonState {
  /** The text; null hides the button. */
  label: string | null;
  busy: boolean;
}

export class UpdateButton {
  readonly element: HTMLButtonElement;
  private readonly disposables = new DisposableStore();

  constructor(onUpdate: () => void) {
    this.element = h('button', { type: 'button', class: 'app-header__update', hidden: true });
    this.disposables.add(listen(this.element, 'click', () => onUpdate()));
    this.update({ label: null, busy: false });
  }

  update(state: UpdateButtonState): void {
    const hidden = state.label === null;
    if (this.element.hidden !== hidden) this.element.hidden = hidden;
    const text = state.label ?? '';
    if (this.element.textContent !== text) this.element.textContent = text;
    this.element.disabled = state.busy;
    this.element.setAttribute('aria-busy', state.busy ? 'true' : 'false');
  }

  dispose(): void {
    this.disposables.dispose();
  }
}
