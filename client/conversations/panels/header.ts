// The header of the open conversation: its colour mark (channels) or the partner's initials
// (direct conversations), the title, a subtitle of counts, and the invite, call, video and
// delete buttons. It shows what the chat screen hands it on each render; the buttons call
// the actions it was built with.

import { DisposableStore, listen } from '../../core/disposable';
import { h, setChildren } from '../../core/dom';
import { Icon } from '../../core/kit/icons';

/** A colour of the channel-mark palette, as the swatch row offers it. */
export interface MarkOption {
  readonly id: string;
  readonly label: string;
}

/** The call of the shown conversation: the user is in it, someone else's is going, or none. */
export type HeaderCall = { kind: 'mine' } | { kind: 'going'; count: number } | { kind: 'none' };

export interface HeaderConversation {
  readonly id: string;
  readonly kind: 'channel' | 'dm';
  /** The display name. */
  readonly title: string;
  readonly topic: string | null;
  readonly memberCount: number;
  /** The partner's initials, shown for a direct conversation. */
  readonly partnerInitials: string;
}

export interface HeaderState {
  readonly conversation: HeaderConversation;
  /** Members online or away; null while the conversation's presence is not known. */
  readonly onlineCount: number | null;
  readonly call: HeaderCall;
  readonly mayInvite: boolean;
  readonly mayDelete: boolean;
  /** The channel's colour mark (a palette id), or null. */
  readonly mark: string | null;
}

export interface HeaderActions {
  onInvite(): void;
  onDelete(): void;
  onCall(): void;
  /** A swatch was picked: a palette id, or null for "No colour". */
  onPickMark(id: string | null): void;
}

export function headerSubtitle(state: HeaderState): string {
  const { conversation: c, onlineCount, call } = state;
  let text = c.memberCount === 1 ? '1 member' : `${c.memberCount} members`;
  if (onlineCount !== null) text += ` · ${onlineCount} online`;
  if (call.kind === 'going') text += ` · Call going — ${call.count} in it`;
  if (c.kind === 'channel' && c.topic) text += ` · ${c.topic}`;
  return text;
}

export function callButtonName(call: HeaderCall): string {
  if (call.kind === 'mine') return 'Leave call';
  if (call.kind === 'going') return `Join the call (${call.count} in it)`;
  return 'Start voice call';
}

function markName(mark: MarkOption | undefined): string {
  return mark ? `Channel colour: ${mark.label}. Change it` : 'Channel colour: none. Choose one';
}

export class ConversationHeader {
  readonly element: HTMLDivElement;
  private readonly disposables = new DisposableStore();
  private readonly markWrap: HTMLDivElement;
  private readonly markButton: HTMLButtonElement;
  private readonly personBadge: HTMLSpanElement;
  private readonly title: HTMLHeadingElement;
  private readonly subtitle: HTMLParagraphElement;
  private readonly invite: HTMLButtonElement;
  private readonly call: HTMLButtonElement;
  private readonly remove: HTMLButtonElement;
  private swatches: HTMLDivElement | null = null;
  private swatchStore: DisposableStore | null = null;
  private state: HeaderState | null = null;

  constructor(
    private readonly palette: readonly MarkOption[],
    private readonly actions: HeaderActions,
  ) {
    this.markButton = h(
      'button',
      {
        type: 'button',
        class: 'conversation-header__mark',
        title: 'Channel colour (only you see it)',
        'aria-expanded': 'false',
        'aria-controls': 'conversation-mark-colours',
      },
      '#',
    );
    this.personBadge = h('span', {
      class: 'conversation-header__mark conversation-header__mark--person',
      'aria-hidden': 'true',
    });
    this.markWrap = h('div', { class: 'conversation-header__mark-wrap' });
    this.title = h('h2', { class: 'conversation-header__title' });
    this.subtitle = h('p', { class: 'conversation-header__subtitle' });
    this.invite = h(
      'button',
      { type: 'button', class: 'conversation-header__invite' },
      'Invite people',
    );
    this.call = h(
      'button',
      { type: 'button', class: 'conversation-header__call' },
      Icon('phone', 20),
    );
    const video = h(
      'button',
      {
        type: 'button',
        class: 'conversation-header__call',
        'aria-label': 'Start video call',
        title: 'Video calls come in the next version',
        disabled: true,
      },
      Icon('video', 20),
    );
    this.remove = h(
      'button',
      {
        type: 'button',
        class: 'conversation-header__call conversation-header__delete',
        'aria-label': 'Delete channel',
        title: 'Delete channel for everyone',
      },
      Icon('trash', 20),
    );
    this.element = h(
      'div',
      { class: 'conversation-header' },
      this.markWrap,
      h('div', { class: 'conversation-header__text' }, this.title, this.subtitle),
      h(
        'div',
        { class: 'conversation-header__actions' },
        this.invite,
        this.call,
        video,
        this.remove,
      ),
    );

    this.disposables.add(listen(this.invite, 'click', () => this.actions.onInvite()));
    this.disposables.add(listen(this.call, 'click', () => this.actions.onCall()));
    this.disposables.add(listen(this.remove, 'click', () => this.actions.onDelete()));
    this.disposables.add(
      listen(this.markButton, 'click', () => {
        if (this.swatches) this.closeSwatches(true);
        else this.openSwatches();
      }),
    );
    // A press anywhere outside the mark and its row closes the row.
    this.disposables.add(
      listen(document, 'pointerdown', (event) => {
        if (!this.swatches) return;
        const target = event.target;
        if (target instanceof Node && this.markWrap.contains(target)) return;
        this.closeSwatches(false);
      }),
    );
  }

  update(state: HeaderState): void {
    const previous = this.state;
    this.state = state;
    const c = state.conversation;
    if (previous && previous.conversation.id !== c.id) this.closeSwatches(false);

    if (c.kind === 'channel') {
      const mark = this.palette.find((option) => option.id === state.mark);
      this.markButton.classList.toggle('conversation-header__mark--coloured', Boolean(mark));
      if (mark) this.markButton.style.setProperty('--mark-colour', `var(--mark-${mark.id})`);
      else this.markButton.style.removeProperty('--mark-colour');
      this.markButton.setAttribute('aria-label', markName(mark));
      if (this.markWrap.firstElementChild !== this.markButton)
        setChildren(this.markWrap, this.markButton);
      if (this.swatches) this.markSwatches(this.swatches);
    } else {
      this.closeSwatches(false);
      this.personBadge.textContent = c.partnerInitials;
      if (this.markWrap.firstElementChild !== this.personBadge)
        setChildren(this.markWrap, this.personBadge);
    }

    this.title.textContent = c.title;
    this.subtitle.textContent = headerSubtitle(state);
    this.invite.hidden = !state.mayInvite;
    this.remove.hidden = !state.mayDelete;
    const callName = callButtonName(state.call);
    this.call.setAttribute('aria-label', callName);
    this.call.title = callName;
    this.call.classList.toggle('conversation-header__call--active', state.call.kind === 'mine');
    this.call.classList.toggle('conversation-header__call--going', state.call.kind === 'going');
  }

  dispose(): void {
    this.closeSwatches(false);
    this.disposables.dispose();
  }

  private openSwatches(): void {
    const row = h('div', {
      class: 'mark-colour-strip',
      id: 'conversation-mark-colours',
      role: 'group',
      'aria-label': 'Channel colour, only you see it',
    });
    const store = new DisposableStore();
    const pick = (id: string | null) => {
      this.actions.onPickMark(id);
      this.closeSwatches(true);
    };
    for (const option of this.palette) {
      const swatch = h(
        'button',
        {
          type: 'button',
          class: 'mark-colour-strip__swatch',
          style: `--swatch: var(--mark-${option.id})`,
          'aria-label': option.label,
          title: option.label,
          'data-mark': option.id,
        },
        Icon('check', 18),
      );
      store.add(listen(swatch, 'click', () => pick(option.id)));
      row.append(swatch);
    }
    const none = h(
      'button',
      {
        type: 'button',
        class: 'mark-colour-strip__swatch mark-colour-strip__swatch--none',
        'aria-label': 'No colour',
        title: 'No colour',
        'data-mark': '',
      },
      Icon('close', 18),
    );
    store.add(listen(none, 'click', () => pick(null)));
    row.append(none);
    store.add(
      listen(row, 'keydown', (event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        this.closeSwatches(true);
      }),
    );
    this.swatchStore = store;
    this.swatches = row;
    this.markWrap.append(row);
    this.markButton.setAttribute('aria-expanded', 'true');
    this.markSwatches(row);
    row.querySelector<HTMLButtonElement>('[aria-pressed="true"]')?.focus();
  }

  private markSwatches(row: HTMLDivElement): void {
    const current = this.palette.some((option) => option.id === this.state?.mark)
      ? (this.state?.mark ?? '')
      : '';
    for (const swatch of row.querySelectorAll<HTMLButtonElement>('.mark-colour-strip__swatch')) {
      swatch.setAttribute('aria-pressed', String(swatch.dataset['mark'] === current));
    }
  }

  private closeSwatches(focusMark: boolean): void {
    if (!this.swatches) return;
    this.swatchStore?.dispose();
    this.swatchStore = null;
    this.swatches.remove();
    this.swatches = null;
    this.markButton.setAttribute('aria-expanded', 'false');
    if (focusMark && this.markButton.isConnected) this.markButton.focus();
  }
}
