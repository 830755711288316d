// The chat screen's frame: the header bar over a row of columns — the navigation rail,
// the conversations column (or its folded strip), the chat column, the details column
// (or its folded strip). Built once from the widgets' elements; `showColumns` folds and
// unfolds. The style sheet gives the tracks (80 px, 232 or 48 px, the rest, 260 or 48 px)
// and lays the details column over the content on a narrow window.
//
// A place kept open for what another feature adds: `callSlot`, first in the details column,
// for the call card (one element at a time, through `ChatFrame.fill`).

import { h, setChildren } from '../../../core/dom';
import type { ColumnLayout } from '../../../conversations/panels/folding';

export interface FrameParts {
  header: HTMLElement;
  rail: HTMLElement;
  conversationsStrip: HTMLElement;
  conversationsFold: HTMLElement;
  account: HTMLElement;
  sidebar: HTMLElement;
  conversationHeader: HTMLElement;
  timeline: HTMLElement;
  composer: HTMLElement;
  emptyColumn: HTMLElement;
  detailsFold: HTMLElement;
  membersCard: HTMLElement;
  sharedFilesCard: HTMLElement;
  detailsStrip: HTMLElement;
}

function setHidden(el: HTMLElement, hidden: boolean): void {
  if (el.hidden !== hidden) el.hidden = hidden;
}

export class ChatFrame {
  readonly root: HTMLDivElement;
  readonly heading: HTMLHeadingElement;
  readonly typing: HTMLParagraphElement;
  readonly conversations: HTMLDivElement;
  readonly chatColumn: HTMLElement;
  readonly details: HTMLDivElement;
  readonly callSlot: HTMLDivElement;
  /** The elements shown only while a conversation is open. */
  private readonly conversationParts: HTMLElement[];

  constructor(private readonly parts: FrameParts) {
    this.heading = h('h1', { class: 'visually-hidden', tabindex: -1 }, 'Chat');
    this.typing = h('p', { class: 'chat-column__typing', 'aria-live': 'polite' });
    this.callSlot = h('div', { class: 'swap-column__call', hidden: true });
    this.conversations = h(
      'div',
      { class: 'chat-app__nav-column', id: 'chat-conversations' },
      parts.conversationsFold,
      parts.account,
      parts.sidebar,
    );
    this.chatColumn = h(
      'main',
      { class: 'chat-column' },
      this.heading,
      parts.conversationHeader,
      parts.timeline,
      this.typing,
      parts.composer,
      parts.emptyColumn,
    );
    this.details = h(
      'div',
      { class: 'swap-column', id: 'chat-details' },
      parts.detailsFold,
      this.callSlot,
      parts.membersCard,
      parts.sharedFilesCard,
    );
    this.root = h(
      'div',
      { class: 'chat-app' },
      parts.header,
      h(
        'div',
        { class: 'chat-app__columns' },
        parts.rail,
        parts.conversationsStrip,
        this.conversations,
        this.chatColumn,
        this.details,
        parts.detailsStrip,
      ),
    );
    this.conversationParts = [
      parts.conversationHeader,
      parts.timeline,
      this.typing,
      parts.composer,
    ];
  }

  /** Folds or unfolds the side columns; a column and its strip never show together. */
  showColumns(layout: ColumnLayout): void {
    const conversationsOpen = layout.conversations === 'column';
    setHidden(this.conversations, !conversationsOpen);
    setHidden(this.parts.conversationsStrip, conversationsOpen);
    const details = layout.details;
    setHidden(this.details, details === 'strip');
    setHidden(this.parts.detailsStrip, details === 'column');
    this.details.classList.toggle('swap-column--overlay', details === 'overlay');
  }

  /** With no conversation open, the chat column shows the empty block instead. */
  showConversation(open: boolean): void {
    for (const part of this.conversationParts) setHidden(part, !open);
    setHidden(this.parts.emptyColumn, open);
  }

  /** Puts one element in a slot (null empties it); an empty slot takes no room. */
  static fill(slot: HTMLElement, element: HTMLElement | null): void {
    if (element === null) {
      slot.replaceChildren();
      setHidden(slot, true);
      return;
    }
    if (slot.firstElementChild !== element || slot.childElementCount !== 1)
      setChildren(slot, element);
    setHidden(slot, false);
  }
}
