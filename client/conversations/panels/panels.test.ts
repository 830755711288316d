import { describe, expect, test } from 'vitest';
import type { SharedFile } from '../../files/attachments';
import { emptyColumnTexts } from './emptyColumn';
import { columnLayout, OPEN_PANELS, parsePanelPrefs } from './folding';
import { callButtonName, headerSubtitle, type HeaderCall, type HeaderState } from './header';
import { roleWord } from './membersCard';
import {
  NO_SHARED_FILES,
  sharedFailed,
  sharedLoaded,
  sharedLoadStarted,
  sharedOlderLoaded,
  sharedRemoved,
  sharedToggleSelection,
} from './sharedFiles';
import { stripChip } from './strips';

function header(
  over: Partial<HeaderState['conversation']>,
  rest: Partial<HeaderState> = {},
): HeaderState {
  return {
    conversation: {
      id: 'c1',
      kind: 'channel',
      title: 'bridge',
      topic: null,
      memberCount: 3,
      partnerInitials: '',
      ...over,
    },
    onlineCount: null,
    call: { kind: 'none' },
    mayInvite: false,
    mayDelete: false,
    mark: null,
    ...rest,
  };
}

describe('conversation header words', () => {
  test.each<[string, HeaderState, string]>([
    ['one member', header({ memberCount: 1 }), '1 member'],
    ['presence unknown', header({}), '3 members'],
    ['presence known, nobody on', header({}, { onlineCount: 0 }), '3 members · 0 online'],
    [
      "someone else's call and a topic",
      header({ topic: 'Watch rota' }, { onlineCount: 2, call: { kind: 'going', count: 2 } }),
      '3 members · 2 online · Call going — 2 in it · Watch rota',
    ],
    ['own call is not announced', header({}, { call: { kind: 'mine' } }), '3 members'],
    ['a direct conversation has no topic', header({ kind: 'dm', topic: 'x' }), '3 members'],
  ])('subtitle: %s', (_, state, want) => expect(headerSubtitle(state)).toBe(want));

  test.each<[HeaderCall, string]>([
    [{ kind: 'mine' }, 'Leave call'],
    [{ kind: 'going', count: 3 }, 'Join the call (3 in it)'],
    [{ kind: 'none' }, 'Start voice call'],
  ])('call button %j is named %s', (call, want) => expect(callButtonName(call)).toBe(want));

  test.each([
    ['owner', 'Owner'],
    ['admin', 'Admin'],
    ['moderator', 'Admin'],
    ['member', null],
  ])('role %s reads %s', (role, want) => expect(roleWord(role)).toBe(want));
});

describe('folding', () => {
  test.each<[unknown, typeof OPEN_PANELS]>([
    [undefined, OPEN_PANELS],
    [[false, false], OPEN_PANELS],
    ['closed', OPEN_PANELS],
    [
      { conversationsOpen: false, detailsOpen: false },
      { conversationsOpen: false, detailsOpen: false },
    ],
    [
      { conversationsOpen: 'no', detailsOpen: false },
      { conversationsOpen: true, detailsOpen: false },
    ],
    [{ detailsOpen: 0 }, OPEN_PANELS],
  ])('stored %j reads as %j', (stored, want) => expect(parsePanelPrefs(stored)).toEqual(want));

  const closed = { conversationsOpen: false, detailsOpen: false };
  test.each([
    [OPEN_PANELS, false, false, { conversations: 'column', details: 'column' }],
    [closed, false, true, { conversations: 'strip', details: 'strip' }],
    // A narrow window closes the details whatever is stored; only the overlay opens them.
    [OPEN_PANELS, true, false, { conversations: 'column', details: 'strip' }],
    [closed, true, true, { conversations: 'strip', details: 'overlay' }],
  ])('layout of %j, narrow %s, overlay %s', (prefs, narrow, overlay, want) =>
    expect(columnLayout(prefs, narrow, overlay)).toEqual(want),
  );
});

test.each([
  [true, false, 'No conversations yet'],
  [true, true, 'No conversation open'],
  [false, false, 'No conversation open'],
])('empty column with list empty %s, loading %s: %s', (empty, loading, title) =>
  expect(emptyColumnTexts(empty, loading)[0]).toBe(title),
);

test.each([
  ['channel', 'engine-room', '', '#en'],
  ['channel', '🚢🌊 deck', '', '#🚢🌊'],
  ['dm', 'Ann Berg', 'AB', 'AB'],
] as const)('strip chip of %s %s', (kind, name, initials, want) =>
  expect(stripChip(kind, name, initials)).toBe(want),
);

function file(id: string, senderId = 'u2'): SharedFile {
  return {
    id,
    name: `${id}.png`,
    type: 'image/png',
    size: 10,
    path: `c1/${id}.png`,
    previewPath: null,
    messageId: `m${id}`,
    senderId,
    createdAt: '2026-03-03T10:00:00Z',
  };
}

describe('shared-files list steps', () => {
  test('a reload of the same conversation keeps files, selection and a ready status', () => {
    let s = sharedLoaded(
      sharedLoadStarted(NO_SHARED_FILES, 'c1'),
      'c1',
      [file('a'), file('b')],
      true,
    );
    s = sharedToggleSelection(s, 'b');
    const again = sharedLoadStarted(s, 'c1');
    expect(again).toBe(s);
    expect(again.status).toBe('ready');
  });

  test('another conversation starts empty and loading, and late answers for the old one are ignored', () => {
    const c1 = sharedLoaded(sharedLoadStarted(NO_SHARED_FILES, 'c1'), 'c1', [file('a')], false);
    const c2 = sharedLoadStarted(c1, 'c2');
    expect(c2).toMatchObject({
      conversationId: 'c2',
      files: [],
      status: 'loading',
      selectedId: null,
    });
    expect(sharedLoaded(c2, 'c1', [file('z')], false)).toBe(c2);
    expect(sharedFailed(c2, 'c1', 'x')).toBe(c2);
  });

  test('a failure keeps files already shown, and words the error only when none are', () => {
    const shown = sharedLoaded(sharedLoadStarted(NO_SHARED_FILES, 'c1'), 'c1', [file('a')], false);
    expect(sharedFailed(shown, 'c1', 'Offline')).toMatchObject({
      status: 'ready',
      files: [file('a')],
    });
    const none = sharedLoadStarted(NO_SHARED_FILES, 'c1');
    expect(sharedFailed(none, 'c1', 'Offline')).toMatchObject({
      status: 'failed',
      error: 'Offline',
    });
  });

  test('older files append without repeats; a failed page only ends the loading', () => {
    const s = {
      ...sharedLoaded(sharedLoadStarted(NO_SHARED_FILES, 'c1'), 'c1', [file('a'), file('b')], true),
      loadingOlder: true,
    };
    const more = sharedOlderLoaded(s, 'c1', [file('b'), file('c')], false);
    expect(more.files.map((f) => f.id)).toEqual(['a', 'b', 'c']);
    expect(more).toMatchObject({ hasOlder: false, loadingOlder: false });
    expect(sharedOlderLoaded(s, 'c1', null, false)).toMatchObject({
      loadingOlder: false,
      hasOlder: true,
    });
  });

  test('pressing the selected file clears it; a removed file takes its selection along', () => {
    let s = sharedLoaded(
      sharedLoadStarted(NO_SHARED_FILES, 'c1'),
      'c1',
      [file('a'), file('b')],
      false,
    );
    s = sharedToggleSelection(s, 'a');
    expect(sharedToggleSelection(s, 'a').selectedId).toBeNull();
    const gone = sharedRemoved(s, 'c1/a.png');
    expect(gone.files.map((f) => f.id)).toEqual(['b']);
    expect(gone.selectedId).toBeNull();
    expect(sharedRemoved(s, 'c1/none.png')).toBe(s);
  });
});
