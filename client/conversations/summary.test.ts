import { describe, expect, test } from 'vitest';
import {
  badgeText,
  displayName,
  inlineName,
  listLabel,
  splitConversations,
  unreadTotal,
} from './summary';
import { conversation, dm } from './testFixtures';

describe('badgeText', () => {
  test.each([
    [-3, null],
    [0, null],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [150, '99+'],
  ])('%i unread → %s', (count, badge) => expect(badgeText(count)).toBe(badge));
});

describe('names', () => {
  test.each([
    // conversation, header title, sidebar label, inline name
    [conversation('a', { name: 'deck-ops' }), 'deck-ops', '# deck-ops', '#deck-ops'],
    [conversation('a', { name: null }), 'Unnamed channel', '# Unnamed channel', '#Unnamed channel'],
    [dm('d', null, 'Maren Solberg'), 'Maren Solberg', 'Maren Solberg', 'Maren Solberg'],
    [dm('d', null, null), 'Former member', 'Former member', 'Former member'],
  ])('%#', (c, title, label, inline) => {
    expect([displayName(c), listLabel(c), inlineName(c)]).toEqual([title, label, inline]);
  });
});

describe('splitConversations', () => {
  test('channels by name in the user’s locale; the sort follows the locale, not code points', () => {
    const list = [
      conversation('z', { name: 'zulu' }),
      conversation('ae', { name: 'ärende' }),
      conversation('a', { name: 'alpha' }),
    ];
    const names = (locale: string) => splitConversations(list, locale).channels.map((c) => c.name);
    // German sorts "ä" with "a"; Swedish puts it after "z".
    expect(names('de')).toEqual(['alpha', 'ärende', 'zulu']);
    expect(names('sv')).toEqual(['alpha', 'zulu', 'ärende']);
  });

  test('direct conversations newest first, those without messages last, ties in server order', () => {
    const list = [
      dm('none-1', null),
      dm('old', '2026-03-01T10:00:00+00:00'),
      dm('tie-1', '2026-03-02T10:00:00+00:00'),
      conversation('channel'),
      dm('gone', '2026-03-03T10:00:00+00:00', null),
      dm('tie-2', '2026-03-02T10:00:00+00:00'),
      dm('none-2', null),
    ];
    const { channels, directs } = splitConversations(list);
    expect(channels.map((c) => c.conversationId)).toEqual(['channel']);
    expect(directs.map((c) => c.conversationId)).toEqual([
      'gone',
      'tie-1',
      'tie-2',
      'old',
      'none-1',
      'none-2',
    ]);
    // The list itself is left as the server gave it.
    expect(list[0]!.conversationId).toBe('none-1');
  });
});

test('unreadTotal leaves out the selected conversation and counts nothing below zero', () => {
  const list = [
    conversation('a', { unreadCount: 3 }),
    conversation('b', { unreadCount: 150 }),
    conversation('c', { unreadCount: -4 }),
    conversation('d', { unreadCount: 2 }),
  ];
  expect(unreadTotal(list, 'b')).toBe(5);
  expect(unreadTotal(list, null)).toBe(155);
});
