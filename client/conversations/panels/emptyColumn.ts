// What the chat column shows while no conversation is open.

import { h } from '../../core/dom';

export function emptyColumnTexts(listEmpty: boolean, listLoading: boolean): [string, string] {
  return listEmpty && !listLoading
    ? ['No conversations yet', 'Join a channel with an invite code to get started.']
    : ['No conversation open', 'Pick a channel or direct message on the left.'];
}

export class EmptyColumn {
  readonly element: HTMLDivElement;
  private readonly title: HTMLParagraphElement;
  private readonly line: HTMLParagraphElement;

  constructor() {
    this.title = h('p', { class: 'chat-column__empty-title' });
    this.line = h('p');
    this.element = h('div', { class: 'chat-column__empty' }, this.title, this.line);
  }

  update(state: { readonly listEmpty: boolean; readonly listLoading: boolean }): void {
    const [title, line] = emptyColumnTexts(state.listEmpty, state.listLoading);
    this.title.textContent = title;
    this.line.textContent = line;
  }
}
