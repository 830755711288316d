// Specimens of the conversation widgets for the development gallery (assets/gallery.html):
// the sidebar in each of its states, the typing and connection lines, and the member
// colours. Built with the real widgets and rules from sample data; never part of the program.

import type { ConversationSummary } from '../backend';
import { h } from '../core/dom';
import { connectionLine, type LiveStatus } from './connectionLine';
import { memberColourCss, memberColours, type ConversationMember } from './members';
import type { PresenceMap } from './presence';
import { ConversationSidebar, type SidebarCall, type SidebarState } from './sidebar';
import { typingLine } from './typing';

const HOUR = 3_600_000;

function summary(
  id: string,
  kind: 'channel' | 'dm',
  name: string | null,
  unreadCount: number,
  hoursAgo: number | null,
  partner?: string,
): ConversationSummary {
  const at = (h: number | null) =>
    h === null ? null : new Date(Date.now() - h * HOUR).toISOString();
  return {
    conversationId: id,
    kind,
    name: kind === 'channel' ? name : null,
    topic: null,
    role: 'member',
    lastReadAt: null,
    lastMessageAt: at(hoursAgo),
    unreadCount,
    memberCount: kind === 'dm' ? 2 : 6,
    dmPartnerId: partner ?? null,
    dmPartnerName: kind === 'dm' ? name : null,
    createdAt: at(2000),
  };
}

const SAMPLE: ConversationSummary[] = [
  summary('c-bridge', 'channel', 'bridge-watch', 0, 0.2),
  summary('c-engine', 'channel', 'engine-room', 3, 1),
  summary('c-shore', 'channel', 'shore-office', 150, 5),
  summary('c-galley', 'channel', 'galley', 0, 30),
  summary('c-unnamed', 'channel', null, 0, null),
  summary('d-maren', 'dm', 'Maren Solberg', 1, 0.5, 'u-maren'),
  summary('d-tobias', 'dm', 'Tobias Erlund', 0, 2, 'u-tobias'),
  summary('d-ilse', 'dm', 'Ilse Vaart', 0, 48, 'u-ilse'),
  summary('d-gone', 'dm', null, 0, null, 'u-gone'),
];

const PRESENCE: Record<string, PresenceMap> = {
  'd-maren': new Map([['u-maren', 'online']]),
  'd-tobias': new Map([['u-tobias', 'away']]),
};

const CALLS: Record<string, SidebarCall> = {
  'c-engine': { participants: 2, mine: false },
  'd-ilse': { participants: 2, mine: true },
};

function sidebar(state: Partial<SidebarState>): HTMLElement {
  const widget = new ConversationSidebar({
    onSelect: () => undefined,
    onRetry: () => undefined,
    onJoin: () => undefined,
    onNewChannel: () => undefined,
  });
  widget.update({
    conversations: SAMPLE,
    listStatus: 'ready',
    listError: null,
    selectedId: 'c-bridge',
    presence: (id) => PRESENCE[id],
    call: (id) => CALLS[id],
    locale: 'en',
    ...state,
  });
  return h('div', { class: 'gallery__sidebar' }, widget.element);
}

function lines(): HTMLElement {
  const names = new Map([
    ['u-maren', 'Maren Solberg'],
    ['u-tobias', 'Tobias Erlund'],
  ]);
  const typing = [[], ['u-maren'], ['u-maren', 'u-new'], ['u-maren', 'u-tobias', 'u-new']].map(
    (typists) => h('li', typingLine(typists, (id) => names.get(id)) || '(empty line)'),
  );
  const states: [boolean, boolean, LiveStatus][] = [
    [false, true, 'live'],
    [true, false, 'connecting'],
    [true, true, 'down'],
    [true, true, 'live'],
  ];
  const connection = states.map(([online, confirmed, live]) => {
    const line = connectionLine(online, confirmed, live);
    return h('li', `${line.tone}: ${line.text}`);
  });
  return h(
    'div',
    h('p', 'Typing line, 0 to 3 people:'),
    h('ul', { class: 'gallery__lines' }, typing),
    h('p', 'Connection line:'),
    h('ul', { class: 'gallery__lines' }, connection),
  );
}

function colours(): HTMLElement {
  const members: ConversationMember[] = Array.from({ length: 37 }, (_, i) => ({
    userId: `u${String(i).padStart(2, '0')}`,
    role: 'member',
    lastReadAt: null,
    joinedAt: new Date(Date.UTC(2026, 0, 1) + i * HOUR).toISOString(),
  }));
  const byMember = memberColours(members);
  return h(
    'ol',
    { class: 'gallery__member-colours' },
    members.map((m, i) => {
      const colour = byMember.get(m.userId)!;
      return h(
        'li',
        {
          class: 'gallery__member-colour',
          style: `background: ${memberColourCss(colour)}`,
          title: `${colour.colour} ${colour.lightness}`,
        },
        String(i + 1),
      );
    }),
  );
}

/** The specimens, each with its caption. */
export function conversationSpecimens(): [label: string, content: HTMLElement][] {
  return [
    ['sidebar · unread, presence, calls, "Former member", 99+', sidebar({})],
    ['sidebar · first start, loading', sidebar({ conversations: [], listStatus: 'loading' })],
    [
      'sidebar · refresh failed, list kept',
      sidebar({
        conversations: SAMPLE.slice(0, 2),
        listStatus: 'failed',
        listError:
          "Couldn't refresh conversations. Can't reach the server. Check the connection and try again.",
        selectedId: null,
      }),
    ],
    ['sidebar · no conversations', sidebar({ conversations: [], selectedId: null })],
    ['typing and connection lines', lines()],
    ['member colours · 37 members in joining order', colours()],
  ];
}
