import { h } from '../dom';

/** A form-wide message, announced when it appears; hidden while there is nothing to say. */
export class FormAlert {
  readonly element: HTMLParagraphElement;

  constructor() {
    this.element = h('p', { class: 'form-alert', role: 'alert', hidden: true });
  }

  update(text: string | null | undefined): void {
    const shown = typeof text === 'string' && text !== '';
    this.element.hidden = !shown;
    const next = shown ? text : '';
    if (this.element.textContent !== next) this.element.textContent = next;
  }

  dispose(): void {}
}
