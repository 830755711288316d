import { expect, test } from 'vitest';
import { connectionLine, type LiveStatus } from './connectionLine';
import { presenceFromState, presenceOf } from './presence';
import { watchedConversations } from './watched';
import { conversation, dm } from './testFixtures';

test('presence: online on any device wins, then away; entries without a status count for nothing', () => {
  const map = presenceFromState({
    twoDevices: [
      { presence_ref: '1', status: 'away' },
      { presence_ref: '2', status: 'online' },
    ],
    away: [{ presence_ref: '3', status: 'away' }],
    odd: [{ presence_ref: '4', status: 'busy' }, { presence_ref: '5' }],
  });
  expect([...map]).toEqual([
    ['twoDevices', 'online'],
    ['away', 'away'],
  ]);
  expect([
    presenceOf(map, 'odd'),
    presenceOf(map, 'away'),
    presenceOf(undefined, 'x'),
    presenceOf(map, null),
  ]).toEqual(['offline', 'away', 'offline', 'offline']);
});

test.each([
  // online, confirmed, feed, tone, text
  [false, true, 'live', 'offline', 'Offline · messages wait on this device'],
  [false, false, 'connecting', 'offline', 'Offline · messages wait on this device'],
  [true, false, 'live', 'connecting', 'Connecting…'],
  [true, true, 'connecting', 'connecting', 'Connecting…'],
  [true, true, 'down', 'connecting', 'Reconnecting · will catch up'],
  [true, true, 'live', 'online', 'Connected'],
] as const)(
  'connection line: online %s, confirmed %s, feed %s → %s',
  (online, confirmed, live, tone, text) => {
    expect(connectionLine(online, confirmed, live as LiveStatus)).toEqual({ tone, text });
  },
);

test('watched: the selected conversation first, then the 25 most recent direct conversations', () => {
  const time = (i: number) => `2026-03-01T10:${String(i).padStart(2, '0')}:00+00:00`;
  const directs = Array.from({ length: 30 }, (_, i) => dm(`d${i}`, time(i)));
  const list = [conversation('ch'), dm('quiet', null), ...directs];
  const newest25 = directs
    .slice(5)
    .reverse()
    .map((c) => c.conversationId);

  expect(watchedConversations(list, null)).toEqual(newest25);
  // A channel is watched only while selected.
  expect(watchedConversations(list, 'ch')).toEqual(['ch', ...newest25]);
  // A selected direct conversation among the 25 is not there twice.
  expect(watchedConversations(list, 'd20')).toEqual([
    'd20',
    ...newest25.filter((id) => id !== 'd20'),
  ]);
  // One beyond the 25 joins them while selected: 26 at most.
  const withOld = watchedConversations(list, 'd0');
  expect([withOld.length, withOld[0]]).toEqual([26, 'd0']);
});
