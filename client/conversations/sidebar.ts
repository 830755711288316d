// The sidebar: the user's channels and direct conversations, each row with its unread
// badge, the partner's presence and a sign of a running call, plus the failure box of a
// refresh and the buttons to join with a code or make a channel. Built once by the chat
// screen, updated with the directory state on every render. Rows are kept per
// conversation id and only their texts and flags change, so the frequent renders of
// presence and typing cost nothing here and a row keeps its focus.

import { DisposableStore, listen } from '../core/disposable';
import { h } from '../core/dom';
import { Icon } from '../core/kit/icons';
import type { ConversationSummary } from '../backend';
import type { ListStatus } from './directory';
import { presenceOf, type PresenceMap, type ShownPresence } from './presence';
import { badgeText, listLabel, splitConversations } from './summary';

/** A conversation's call as the sidebar shows it. */
export interface SidebarCall {
  /** People in the call now. */
  participants: number;
  /** The user is one of them. */
  mine: boolean;
}

export interface SidebarState {
  conversations: readonly ConversationSummary[];
  listStatus: ListStatus;
  listError: string | null;
  selectedId: string | null;
  /** The presence map of a watched conversation, if known. */
  presence(conversationId: string): PresenceMap | undefined;
  /** The conversation's call, if one is going or the user is in it. */
  call(conversationId: string): SidebarCall | undefined;
  /** Ordering of channel names; the user's locale by default. */
  locale?: string | string[];
}

export interface SidebarActions {
  onSelect(conversationId: string): void;
  onRetry(): void;
  onJoin(): void;
  onNewChannel(): void;
}

export const SIDEBAR_TEXT = {
  label: 'Conversations',
  channels: 'Channels',
  directs: 'Direct messages',
  loading: 'Loading…',
  noChannels: 'No channels yet.',
  noDirects: 'No direct messages yet.',
  retry: 'Try again',
  join: 'Join with a code',
  newChannel: 'New channel',
  away: 'Away',
} as const;

/** The spoken call text of a row. */
export function spokenCall(call: SidebarCall): string {
  if (call.mine) return ", you're in its call";
  const people = call.participants === 1 ? '1 person' : `${call.participants} people`;
  return `, call going, ${people} in it`;
}

const hidden = (cls = '') => h('span', { class: `visually-hidden${cls}` });

function setText(el: Element, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

function setHidden(el: HTMLElement, value: boolean): void {
  if (el.hidden !== value) el.hidden = value;
}

class Row {
  readonly element: HTMLLIElement;
  private readonly button: HTMLButtonElement;
  private readonly dot: HTMLSpanElement | null;
  private readonly label: HTMLSpanElement;
  private readonly spokenStatus: HTMLSpanElement | null;
  private readonly status: HTMLSpanElement | null;
  private readonly call: HTMLSpanElement;
  private readonly callCount: HTMLSpanElement;
  private readonly spokenCall: HTMLSpanElement;
  private readonly spokenUnread: HTMLSpanElement;
  private readonly badge: HTMLSpanElement;

  constructor(
    readonly conversationId: string,
    direct: boolean,
    select: (id: string) => void,
    disposables: DisposableStore,
  ) {
    this.dot = direct ? h('span', { class: 'presence-dot', 'aria-hidden': 'true' }) : null;
    this.label = h('span', { class: 'conversation-panel__label' });
    this.spokenStatus = direct ? hidden() : null;
    this.status = direct ? h('span', { class: 'conversation-panel__status' }) : null;
    this.callCount = h('span', { class: 'conversation-panel__call-count', 'aria-hidden': 'true' });
    this.spokenCall = hidden();
    this.call = h(
      'span',
      { class: 'conversation-panel__call' },
      Icon('phone', 14),
      this.callCount,
      this.spokenCall,
    );
    this.spokenUnread = hidden();
    this.badge = h('span', { class: 'conversation-panel__badge', 'aria-hidden': 'true' });
    this.button = h(
      'button',
      {
        type: 'button',
        class: `conversation-panel__item${direct ? ' conversation-panel__item--dm' : ''}`,
      },
      this.dot,
      this.label,
      this.spokenStatus,
      this.status,
      this.call,
      this.spokenUnread,
      this.badge,
    );
    this.element = h('li', this.button);
    disposables.add(listen(this.button, 'click', () => select(conversationId)));
  }

  update(
    c: ConversationSummary,
    selected: boolean,
    presence: ShownPresence,
    call: SidebarCall | undefined,
  ): void {
    setText(this.label, listLabel(c));
    if (this.dot && this.spokenStatus && this.status) {
      if (this.dot.dataset.status !== presence) this.dot.dataset.status = presence;
      const away = presence === 'away';
      setText(this.status, away ? SIDEBAR_TEXT.away : '');
      setHidden(this.status, !away);
      setText(this.spokenStatus, away ? '' : `, ${presence}`);
    }

    const inCall = call !== undefined && (call.mine || call.participants > 0);
    setHidden(this.call, !inCall);
    this.call.classList.toggle('conversation-panel__call--mine', inCall && call.mine);
    setText(this.callCount, inCall && call.participants > 0 ? String(call.participants) : '');
    setText(this.spokenCall, inCall ? spokenCall(call) : '');

    const badge = badgeText(c.unreadCount);
    setText(this.badge, badge ?? '');
    setHidden(this.badge, badge === null);
    setText(this.spokenUnread, badge === null ? '' : ` (${badge} unread)`);
    this.button.classList.toggle('conversation-panel__item--unread', badge !== null);

    if (selected) this.button.setAttribute('aria-current', 'true');
    else this.button.removeAttribute('aria-current');
  }
}

class Section {
  readonly element: HTMLElement;
  readonly list: HTMLUListElement;
  readonly empty: HTMLParagraphElement;

  constructor(heading: string, extraClass: string) {
    this.list = h('ul', { class: 'conversation-panel__list' });
    this.empty = h('p', { class: 'conversation-panel__empty' });
    this.element = h(
      'section',
      { class: `conversation-panel__section${extraClass}` },
      h('h2', { class: 'conversation-panel__heading' }, heading),
      this.list,
      this.empty,
    );
  }

  /**
   * Puts the rows in this order (rows no longer listed are already gone), moving only
   * those out of place. A focused row that had to move gets its focus back.
   */
  show(rows: readonly Row[], emptyText: string): void {
    const active = document.activeElement;
    const focused = active instanceof HTMLElement && this.list.contains(active) ? active : null;
    let next: Element | null = null;
    for (let i = rows.length - 1; i >= 0; i--) {
      const element = rows[i]!.element;
      if (element.parentElement !== this.list || element.nextElementSibling !== next) {
        this.list.insertBefore(element, next);
      }
      next = element;
    }
    if (focused && focused.isConnected && document.activeElement !== focused) {
      focused.focus({ preventScroll: true });
    }
    setText(this.empty, emptyText);
    setHidden(this.empty, rows.length > 0);
  }
}

export class ConversationSidebar {
  readonly element: HTMLElement;
  private readonly disposables = new DisposableStore();
  private readonly rows = new Map<string, { row: Row; store: DisposableStore }>();
  private readonly channels = new Section(
    SIDEBAR_TEXT.channels,
    ' conversation-panel__section--channels',
  );
  private readonly directs = new Section(SIDEBAR_TEXT.directs, '');
  private readonly failure: HTMLDivElement;
  private readonly failureText: HTMLParagraphElement;

  constructor(private readonly actions: SidebarActions) {
    const action = (cls: string, content: (Node | string)[], onClick: () => void) => {
      const button = h('button', { type: 'button', class: cls }, content);
      this.disposables.add(listen(button, 'click', () => onClick()));
      return button;
    };
    this.failureText = h('p');
    this.failure = h(
      'div',
      { class: 'conversation-panel__failure', role: 'alert', hidden: true },
      this.failureText,
      action('conversation-panel__action', [SIDEBAR_TEXT.retry], () => this.actions.onRetry()),
    );
    this.element = h(
      'aside',
      { class: 'conversation-panel', 'aria-label': SIDEBAR_TEXT.label },
      this.channels.element,
      this.directs.element,
      this.failure,
      h(
        'div',
        { class: 'conversation-panel__footer' },
        action('conversation-panel__action', [Icon('key', 16), SIDEBAR_TEXT.join], () =>
          this.actions.onJoin(),
        ),
        action(
          'conversation-panel__action conversation-panel__action--primary',
          [Icon('plus', 16), SIDEBAR_TEXT.newChannel],
          () => this.actions.onNewChannel(),
        ),
      ),
    );
  }

  update(state: SidebarState): void {
    const { channels, directs } = splitConversations(state.conversations, state.locale);
    const seen = new Set<string>();
    const rowsOf = (list: ConversationSummary[]) =>
      list.map((c) => {
        seen.add(c.conversationId);
        const row = this.row(c);
        row.update(
          c,
          c.conversationId === state.selectedId,
          c.kind === 'dm' ? presenceOf(state.presence(c.conversationId), c.dmPartnerId) : 'offline',
          state.call(c.conversationId),
        );
        return row;
      });
    const channelRows = rowsOf(channels);
    const directRows = rowsOf(directs);
    for (const [id, { row, store }] of this.rows) {
      if (seen.has(id)) continue;
      row.element.remove();
      store.dispose();
      this.rows.delete(id);
    }
    const loading = state.listStatus === 'loading' && state.conversations.length === 0;
    this.channels.show(channelRows, loading ? SIDEBAR_TEXT.loading : SIDEBAR_TEXT.noChannels);
    this.directs.show(directRows, loading ? SIDEBAR_TEXT.loading : SIDEBAR_TEXT.noDirects);
    const failed = state.listStatus === 'failed';
    setText(this.failureText, failed ? (state.listError ?? '') : '');
    setHidden(this.failure, !failed);
  }

  dispose(): void {
    for (const { store } of this.rows.values()) store.dispose();
    this.rows.clear();
    this.disposables.dispose();
  }

  private row(c: ConversationSummary): Row {
    const held = this.rows.get(c.conversationId);
    if (held) return held.row;
    const store = new DisposableStore();
    const row = new Row(
      c.conversationId,
      c.kind === 'dm',
      (id) => this.actions.onSelect(id),
      store,
    );
    this.rows.set(c.conversationId, { row, store });
    return row;
  }
}
