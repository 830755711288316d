// The fold buttons of the side columns and the narrow strips that stand in for a folded
// column: the conversations strip with the open conversation's chip and the unread total,
// the details strip with the call badge and the first members' presence.

import { DisposableStore, listen } from '../../core/disposable';
import { h, setChildren } from '../../core/dom';
import { Icon } from '../../core/kit/icons';
import type { PresenceStatus } from './membersCard';

export type Side = 'conversations' | 'details';

const COLUMN_NAMES: Readonly<Record<Side, string>> = {
  conversations: 'conversations',
  details: 'members and files',
};

/** Shows at most this many people on the details strip. */
export const STRIP_PEOPLE = 8;

export class FoldButton {
  readonly element: HTMLButtonElement;
  private readonly disposables = new DisposableStore();

  constructor(side: Side, onFold: () => void) {
    const name = `Hide ${COLUMN_NAMES[side]}`;
    this.element = h(
      'button',
      {
        type: 'button',
        class: 'panel-fold',
        'aria-label': name,
        title: name,
        'aria-expanded': 'true',
      },
      Icon(side === 'conversations' ? 'panelLeft' : 'panelRight', 16),
    );
    this.disposables.add(listen(this.element, 'click', onFold));
  }

  dispose(): void {
    this.disposables.dispose();
  }
}

export interface ConversationsStripState {
  /** "#ab" for a channel, the partner's initials for a direct conversation, "" for none. */
  readonly chip: string;
  /** The unread total's badge text, "" for none. */
  readonly badge: string;
}

/** The chip of the open conversation: "#" and two characters of a channel's name. */
export function stripChip(kind: 'channel' | 'dm', displayName: string, initials: string): string {
  return kind === 'channel' ? `#${Array.from(displayName).slice(0, 2).join('')}` : initials;
}

export interface StripPerson {
  readonly userId: string;
  readonly status: PresenceStatus;
}

export interface DetailsStripState {
  readonly inCall: boolean;
  /** The members in member order; the strip shows the first eight. */
  readonly people: readonly StripPerson[];
}

abstract class Strip {
  readonly element: HTMLButtonElement;
  protected readonly chip: HTMLSpanElement;
  protected readonly badge: HTMLSpanElement;
  protected readonly people: HTMLSpanElement;
  private readonly disposables = new DisposableStore();

  constructor(side: Side, onUnfold: () => void) {
    const edge = side === 'conversations' ? 'start' : 'end';
    this.chip = h('span', { class: 'panel-strip__chip' });
    this.badge = h('span', { class: 'panel-strip__badge' });
    this.people = h('span', { class: 'panel-strip__people' });
    this.element = h(
      'button',
      {
        type: 'button',
        class: `panel-strip panel-strip--${edge} chat-app__strip chat-app__strip--${side}`,
        'aria-expanded': 'false',
      },
      h(
        'span',
        { class: 'panel-strip__chevron' },
        Icon(side === 'conversations' ? 'chevronRight' : 'chevronLeft', 12),
      ),
      this.chip,
      this.badge,
      this.people,
    );
    this.disposables.add(listen(this.element, 'click', onUnfold));
  }

  protected setName(name: string): void {
    this.element.setAttribute('aria-label', name);
    this.element.title = name;
  }

  dispose(): void {
    this.disposables.dispose();
  }
}

export class ConversationsStrip extends Strip {
  constructor(onUnfold: () => void) {
    super('conversations', onUnfold);
    this.people.hidden = true;
  }

  update(state: ConversationsStripState): void {
    this.chip.textContent = state.chip;
    this.chip.hidden = !state.chip;
    this.badge.textContent = state.badge;
    this.badge.hidden = !state.badge;
    this.setName(state.badge ? `Show conversations, ${state.badge} unread` : 'Show conversations');
  }
}

export class DetailsStrip extends Strip {
  private peopleSignature = '';

  constructor(onUnfold: () => void) {
    super('details', onUnfold);
    this.chip.hidden = true;
    this.badge.textContent = 'Call';
  }

  update(state: DetailsStripState): void {
    this.badge.hidden = !state.inCall;
    this.setName(
      state.inCall ? 'Show members and files, you are in a call' : 'Show members and files',
    );
    const shown = state.people.slice(0, STRIP_PEOPLE);
    const signature = shown.map((p) => `${p.userId}:${p.status}`).join(',');
    if (signature === this.peopleSignature) return;
    this.peopleSignature = signature;
    setChildren(
      this.people,
      shown.map((person) =>
        h(
          'span',
          { class: 'panel-strip__person', 'data-user': person.userId },
          Icon('person', 20),
          h('span', { class: 'presence-dot panel-strip__dot', 'data-status': person.status }),
        ),
      ),
    );
  }
}
