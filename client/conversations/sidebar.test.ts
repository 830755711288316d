import { afterEach, describe, expect, test } from 'vitest';
import type { ConversationSummary } from '../backend';
import type { PresenceMap } from './presence';
import { ConversationSidebar, type SidebarCall, type SidebarState } from './sidebar';
import { at, conversation, dm } from './testFixtures';

const actions = () => {
  const calls: string[] = [];
  const sidebar = new ConversationSidebar({
    onSelect: (id) => calls.push(`select ${id}`),
    onRetry: () => calls.push('retry'),
    onJoin: () => calls.push('join'),
    onNewChannel: () => calls.push('new'),
  });
  document.body.append(sidebar.element);
  return { sidebar, calls };
};

afterEach(() => document.body.replaceChildren());

function state(
  conversations: ConversationSummary[],
  change: Partial<SidebarState> = {},
  presence: Record<string, PresenceMap> = {},
  calls: Record<string, SidebarCall> = {},
): SidebarState {
  return {
    conversations,
    listStatus: 'ready',
    listError: null,
    selectedId: null,
    presence: (id) => presence[id],
    call: (id) => calls[id],
    locale: 'en',
    ...change,
  };
}

const items = (selector = '.conversation-panel__item') => [
  ...document.querySelectorAll<HTMLButtonElement>(selector),
];
const spoken = (button: HTMLElement) => button.textContent;

describe('structure', () => {
  test('sections, empty texts, failure box and footer, in that order', () => {
    const { sidebar } = actions();
    sidebar.update(state([], { listStatus: 'loading' }));
    const aside = sidebar.element;
    expect(aside.tagName).toBe('ASIDE');
    expect(aside.getAttribute('aria-label')).toBe('Conversations');
    expect([...aside.children].map((el) => `${el.tagName.toLowerCase()}.${el.className}`)).toEqual([
      'section.conversation-panel__section conversation-panel__section--channels',
      'section.conversation-panel__section',
      'div.conversation-panel__failure',
      'div.conversation-panel__footer',
    ]);
    const sections = aside.querySelectorAll('section');
    expect(
      [...sections].map((s) =>
        [...s.children].map((c) => `${c.tagName.toLowerCase()}.${c.className}`),
      ),
    ).toEqual([
      [
        'h2.conversation-panel__heading',
        'ul.conversation-panel__list',
        'p.conversation-panel__empty',
      ],
      [
        'h2.conversation-panel__heading',
        'ul.conversation-panel__list',
        'p.conversation-panel__empty',
      ],
    ]);
    expect([...aside.querySelectorAll('h2')].map((h) => h.textContent)).toEqual([
      'Channels',
      'Direct messages',
    ]);
    const footer = [...aside.querySelectorAll('.conversation-panel__footer button')];
    expect(
      footer.map((b) => [
        b.className,
        b.textContent,
        b.querySelector('svg')?.getAttribute('width'),
      ]),
    ).toEqual([
      ['conversation-panel__action', 'Join with a code', '16'],
      ['conversation-panel__action conversation-panel__action--primary', 'New channel', '16'],
    ]);
    expect(aside.querySelector('.conversation-panel__failure')?.getAttribute('role')).toBe('alert');
  });

  test.each([
    // status, listed, empty texts shown (channels, directs)
    ['loading', [], ['Loading…', 'Loading…']],
    ['ready', [], ['No channels yet.', 'No direct messages yet.']],
    ['failed', [], ['No channels yet.', 'No direct messages yet.']],
    ['loading', [conversation('a')], [null, 'No direct messages yet.']],
    ['ready', [dm('d', null)], ['No channels yet.', null]],
  ] as const)('%s with %j listed', (listStatus, listed, texts) => {
    const { sidebar } = actions();
    sidebar.update(state([...listed], { listStatus }));
    const empties = [...document.querySelectorAll<HTMLElement>('.conversation-panel__empty')];
    expect(empties.map((p) => (p.hidden ? null : p.textContent))).toEqual(texts);
  });

  test('the failure box shows the error and retries; the buttons call their actions', () => {
    const { sidebar, calls } = actions();
    sidebar.update(
      state([conversation('a')], {
        listStatus: 'failed',
        listError: "Couldn't refresh conversations. Oops",
      }),
    );
    const box = document.querySelector<HTMLElement>('.conversation-panel__failure')!;
    expect([box.hidden, box.querySelector('p')?.textContent]).toEqual([
      false,
      "Couldn't refresh conversations. Oops",
    ]);
    for (const button of document.querySelectorAll<HTMLButtonElement>(
      '.conversation-panel__action',
    ))
      button.click();
    items()[0]!.click();
    expect(calls).toEqual(['retry', 'join', 'new', 'select a']);
    sidebar.update(state([conversation('a')]));
    expect(box.hidden).toBe(true);
  });
});

describe('rows', () => {
  test('a channel row: label, badge and its spoken text, unread styling, current mark', () => {
    const { sidebar } = actions();
    sidebar.update(
      state([conversation('a', { name: 'deck-ops', unreadCount: 150 })], { selectedId: 'a' }),
    );
    const [row] = items();
    expect(row!.parentElement?.tagName).toBe('LI');
    expect([...row!.children].map((c) => c.className)).toEqual([
      'conversation-panel__label',
      'conversation-panel__call',
      'visually-hidden',
      'conversation-panel__badge',
    ]);
    expect(row!.className).toBe('conversation-panel__item conversation-panel__item--unread');
    expect(row!.getAttribute('aria-current')).toBe('true');
    expect(row!.querySelector('.conversation-panel__badge')?.textContent).toBe('99+');
    expect(spoken(row!)).toBe('# deck-ops (99+ unread)99+');
  });

  test.each([
    [0, false],
    [-2, false],
  ])('%i unread: no badge, no unread styling', (unreadCount, unread) => {
    const { sidebar } = actions();
    sidebar.update(state([conversation('a', { unreadCount })]));
    const [row] = items();
    expect(row!.classList.contains('conversation-panel__item--unread')).toBe(unread);
    expect(row!.querySelector<HTMLElement>('.conversation-panel__badge')?.hidden).toBe(true);
    expect(spoken(row!)).toBe('# a');
  });

  test.each([
    // partner status, dot, shown word, spoken text
    ['online', 'online', null, 'Maren, online'],
    ['away', 'away', 'Away', 'MarenAway'],
    [undefined, 'offline', null, 'Maren, offline'],
  ] as const)('a direct conversation with the partner %s', (status, dot, word, text) => {
    const { sidebar } = actions();
    const presence: Record<string, PresenceMap> = status ? { d: new Map([['u-d', status]]) } : {};
    sidebar.update(state([dm('d', at(1), 'Maren')], {}, presence));
    const [row] = items();
    expect(row!.className).toBe('conversation-panel__item conversation-panel__item--dm');
    expect(row!.firstElementChild?.className).toBe('presence-dot');
    expect(row!.querySelector<HTMLElement>('.presence-dot')?.dataset.status).toBe(dot);
    const shown = row!.querySelector<HTMLElement>('.conversation-panel__status')!;
    expect(shown.hidden ? null : shown.textContent).toBe(word);
    expect(spoken(row!)).toBe(text);
  });

  test.each([
    // call, sign shown, mine, count, spoken call text
    [undefined, false, false, '', ''],
    [{ participants: 0, mine: false }, false, false, '', ''],
    [{ participants: 1, mine: false }, true, false, '1', ', call going, 1 person in it'],
    [{ participants: 3, mine: false }, true, false, '3', ', call going, 3 people in it'],
    [{ participants: 2, mine: true }, true, true, '2', ", you're in its call"],
  ])('call %j', (call, shown, mine, count, text) => {
    const { sidebar } = actions();
    sidebar.update(state([conversation('a')], {}, {}, call ? { a: call } : {}));
    const sign = document.querySelector<HTMLElement>('.conversation-panel__call')!;
    expect([
      !sign.hidden,
      sign.classList.contains('conversation-panel__call--mine'),
      sign.querySelector('.conversation-panel__call-count')?.textContent,
      sign.querySelector('.visually-hidden')?.textContent,
      sign.querySelector('svg')?.getAttribute('width'),
    ]).toEqual([shown, mine, count, text, '14']);
  });

  test('rows are kept per conversation id across renders, reordered, and dropped when gone', () => {
    const { sidebar } = actions();
    sidebar.update(state([dm('x', at(1)), dm('y', at(2)), dm('z', at(3))]));
    const [z, y, x] = items();
    expect(items().map((b) => b.textContent)).toEqual(['z, offline', 'y, offline', 'x, offline']);
    x!.focus();
    sidebar.update(state([dm('x', at(9)), dm('z', at(3))]));
    expect(items()).toEqual([x, z]);
    expect(document.activeElement).toBe(x);
    expect(y!.isConnected).toBe(false);
  });

  test('a dropped row no longer selects; dispose removes every listener', () => {
    const { sidebar, calls } = actions();
    sidebar.update(state([conversation('a'), conversation('b')]));
    const [a, b] = items();
    sidebar.update(state([conversation('b')]));
    a!.click();
    sidebar.dispose();
    b!.click();
    (document.querySelector('.conversation-panel__action--primary') as HTMLButtonElement).click();
    expect(calls).toEqual([]);
  });
});
