// The "Members" card of the details column: who is in the open conversation, with their
// presence, role and the remove and leave buttons the role rules allow. The chat screen
// hands it the members already in their shown order and with their names.

import { DisposableStore, listen } from '../../core/disposable';
import { h, setChildren } from '../../core/dom';
import { Icon } from '../../core/kit/icons';
import { showEmpty, SideCard } from './sideCard';

export type PresenceStatus = 'online' | 'away' | 'offline';

export interface PanelMember {
  readonly userId: string;
  /** "You" for the user, else the display name or "Former member". */
  readonly name: string;
  readonly status: PresenceStatus;
  readonly role: string;
  /** Whether the role rules let the user remove this member. */
  readonly mayRemove: boolean;
}

export interface MembersState {
  /** The open conversation, or null when none is open. */
  readonly conversation: { readonly id: string; readonly channelName: string } | null;
  /** Null until the open conversation's members are loaded: the list stays empty. */
  readonly members: readonly PanelMember[] | null;
  readonly mayLeave: boolean;
  /** "Started … · …" for a channel, null for a direct conversation. */
  readonly started: string | null;
  /** One removal or leave at a time: while one runs, their buttons are disabled. */
  readonly busy: boolean;
  /** The call card shows the open conversation's call (or its end): this card steps aside. */
  readonly hidden: boolean;
}

export interface MembersActions {
  onRemove(member: PanelMember): void;
  onLeave(): void;
}

const STATUS_WORDS: Readonly<Record<PresenceStatus, string>> = {
  online: 'Online',
  away: 'Away',
  offline: 'Offline',
};

export function roleWord(role: string): string | null {
  if (role === 'member') return null;
  return role === 'owner' ? 'Owner' : 'Admin';
}

function memberSignature(state: MembersState): string {
  return JSON.stringify([
    state.conversation?.channelName,
    state.busy,
    state.members?.map((m) => [m.userId, m.name, m.status, m.role, m.mayRemove]),
  ]);
}

export class MembersCard {
  readonly card = new SideCard('Members');
  private readonly list: HTMLUListElement;
  private readonly leave: HTMLButtonElement;
  private readonly started: HTMLParagraphElement;
  private readonly content: HTMLDivElement;
  private readonly disposables = new DisposableStore();
  private readonly rowDisposables = new DisposableStore();
  private shownSignature = '';

  constructor(private readonly actions: MembersActions) {
    this.list = h('ul', { class: 'swap-column__members' });
    this.leave = h('button', { type: 'button', class: 'swap-column__leave' }, 'Leave channel');
    this.started = h('p', { class: 'swap-column__started' });
    this.content = h(
      'div',
      { class: 'swap-column__members-wrap' },
      this.list,
      this.leave,
      this.started,
    );
    this.disposables.add(listen(this.leave, 'click', () => this.actions.onLeave()));
    this.disposables.add(this.rowDisposables);
  }

  get element(): HTMLElement {
    return this.card.element;
  }

  update(state: MembersState): void {
    this.card.element.hidden = state.hidden;
    if (!state.conversation) {
      this.shownSignature = '';
      this.rowDisposables.clear();
      showEmpty(this.card, "Open a conversation to see who's in it.");
      return;
    }
    if (this.card.body.firstElementChild !== this.content)
      setChildren(this.card.body, this.content);
    const signature = memberSignature(state);
    if (signature !== this.shownSignature) {
      this.shownSignature = signature;
      this.renderRows(state);
    }
    this.leave.hidden = !state.mayLeave;
    this.leave.disabled = state.busy;
    this.started.hidden = state.started === null;
    this.started.textContent = state.started ?? '';
  }

  dispose(): void {
    this.disposables.dispose();
  }

  private renderRows(state: MembersState): void {
    this.rowDisposables.clear();
    const channel = state.conversation?.channelName ?? '';
    const rows = (state.members ?? []).map((member) => {
      const role = roleWord(member.role);
      let remove: HTMLButtonElement | null = null;
      if (member.mayRemove) {
        const name = `Remove ${member.name} from #${channel}`;
        remove = h(
          'button',
          {
            type: 'button',
            class: 'swap-column__remove',
            'aria-label': name,
            title: name,
            disabled: state.busy,
          },
          Icon('close', 14),
        );
        this.rowDisposables.add(listen(remove, 'click', () => this.actions.onRemove(member)));
      }
      return h(
        'li',
        { class: 'swap-column__member', 'data-user': member.userId },
        h('span', { class: 'presence-dot', 'data-status': member.status, 'aria-hidden': 'true' }),
        h('span', { class: 'swap-column__name' }, member.name),
        h('span', { class: 'swap-column__status' }, STATUS_WORDS[member.status]),
        role ? h('span', { class: 'swap-column__role' }, role) : null,
        remove,
      );
    });
    setChildren(this.list, rows);
  }
}
