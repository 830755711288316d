// The directory against scripted requests and the real device cache (happy-dom's local
// storage): every answer is decided by the test, so a refresh can be held open while more
// are asked for, and a members answer can arrive after the user moved on.

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ConversationSummary } from '../backend';
import { userKey } from '../core/deviceCache';
import { fail, ok, type OpResult } from '../core/opResult';
import { Directory, type DirectoryDeps, type OpenTimeline } from './directory';
import { DirectoryCache, parseOverview } from './directoryCache';
import type { ConversationMember } from './members';
import { at, conversation, dm } from './testFixtures';

const ME = 'me';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

class Scripted {
  overviews: Deferred<OpResult<ConversationSummary[]>>[] = [];
  members: { conversationId: string; answer: Deferred<OpResult<ConversationMember[]>> }[] = [];
  markReads: [string, string][] = [];
  names: string[][] = [];
  timeline: OpenTimeline | null = null;
  visible = true;
  changes = 0;
  refreshed = 0;

  deps(): DirectoryDeps {
    return {
      fetchOverview: () => {
        const answer = deferred<OpResult<ConversationSummary[]>>();
        this.overviews.push(answer);
        return answer.promise;
      },
      fetchMembers: (conversationId) => {
        const answer = deferred<OpResult<ConversationMember[]>>();
        this.members.push({ conversationId, answer });
        return answer.promise;
      },
      sendMarkRead: async (conversationId, readAt) => {
        this.markReads.push([conversationId, readAt]);
        return ok();
      },
      openTimeline: () => this.timeline,
      isVisible: () => this.visible,
      fetchNames: (ids) => this.names.push([...ids]),
      cache: new DirectoryCache(ME),
    };
  }

  directory(): Directory {
    return new Directory(ME, this.deps(), {
      onChange: () => this.changes++,
      onRefreshed: () => this.refreshed++,
    });
  }
}

const stored = (name: 'overview' | 'selectedConversation' | 'markColours') =>
  localStorage.getItem(userKey(name, ME));
const storeOverview = (list: ConversationSummary[]) =>
  localStorage.setItem(userKey('overview', ME), JSON.stringify(list));
const ids = (d: Directory) => d.state.conversations.map((c) => c.conversationId);

let s: Scripted;
beforeEach(() => {
  localStorage.clear();
  s = new Scripted();
});
afterEach(() => vi.useRealTimers());

describe('start', () => {
  test('the cached list shows at once with the stored selection, if it is listed', () => {
    storeOverview([conversation('a'), conversation('b')]);
    localStorage.setItem(userKey('selectedConversation', ME), 'b');
    const d = s.directory();
    expect([ids(d), d.state.listStatus, d.state.selectedId]).toEqual([['a', 'b'], 'ready', 'b']);
    expect(s.overviews).toHaveLength(0);
  });

  test('without a valid cache the list is empty and loading, and nothing is selected', () => {
    localStorage.setItem(
      userKey('overview', ME),
      JSON.stringify([conversation('a'), { conversationId: 'b' }]),
    );
    localStorage.setItem(userKey('selectedConversation', ME), 'a');
    const d = s.directory();
    expect([ids(d), d.state.listStatus, d.state.selectedId]).toEqual([[], 'loading', null]);
  });
});

describe('refresh', () => {
  test('asked three times while one runs: exactly one more runs, and every caller waits for it', async () => {
    const d = s.directory();
    const first = d.refresh();
    await settle();
    const later = [d.refresh(), d.refresh(), d.refresh()];
    await settle();
    expect(s.overviews).toHaveLength(1);
    s.overviews[0]!.resolve(ok([conversation('a')]));
    await settle();
    expect(s.overviews).toHaveLength(2);
    let done = false;
    void Promise.all([first, ...later]).then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    s.overviews[1]!.resolve(ok([conversation('a'), conversation('b')]));
    await settle();
    expect([done, s.overviews.length, ids(d)]).toEqual([true, 2, ['a', 'b']]);
    expect(s.refreshed).toBe(2);
  });

  test('asked again in the turn its read went out (two events at once): that read answers both', async () => {
    const d = s.directory();
    const both = [d.refresh(), d.refresh()];
    let done = false;
    void Promise.all(both).then(() => (done = true));
    s.overviews[0]!.resolve(ok([conversation('a')]));
    await settle();
    expect([done, s.overviews.length, s.refreshed, ids(d)]).toEqual([true, 1, 1, ['a']]);
  });

  test('a list on screen stays while it reloads; an empty one shows loading', async () => {
    storeOverview([conversation('a')]);
    const d = s.directory();
    void d.refresh();
    expect(d.state.listStatus).toBe('ready');
    s.overviews[0]!.resolve(ok([]));
    await settle();
    void d.refresh();
    expect(d.state.listStatus).toBe('loading');
  });

  test('a failure keeps the list and the cache, and says why; the next refresh clears it', async () => {
    storeOverview([conversation('a')]);
    const cached = stored('overview');
    const d = s.directory();
    void d.refresh();
    s.overviews[0]!.resolve(fail("Can't reach the server. Check the connection and try again."));
    await settle();
    expect([ids(d), d.state.listStatus, d.state.listError, stored('overview')]).toEqual([
      ['a'],
      'failed',
      "Couldn't refresh conversations. Can't reach the server. Check the connection and try again.",
      cached,
    ]);
    expect(s.refreshed).toBe(1);
    void d.refresh();
    expect(d.state.listError).toBeNull();
  });

  test('the new list is stored; messages of conversations that left the list are removed', async () => {
    storeOverview([conversation('stay'), conversation('gone')]);
    for (const id of ['stay', 'gone']) localStorage.setItem(userKey(`messages.${id}`, ME), '[]');
    const d = s.directory();
    void d.refresh();
    s.overviews[0]!.resolve(ok([conversation('stay'), conversation('new')]));
    await settle();
    expect(parseOverview(JSON.parse(stored('overview')!))?.map((c) => c.conversationId)).toEqual([
      'stay',
      'new',
    ]);
    expect(localStorage.getItem(userKey('messages.stay', ME))).toBe('[]');
    expect(localStorage.getItem(userKey('messages.gone', ME))).toBeNull();
  });

  test.each([
    // selected before, stored selection, listed after, selected after
    ['a', 'b', ['a', 'b'], 'a'],
    ['a', 'b', ['b'], 'b'],
    ['a', 'a', ['b'], null],
    ['a', 'c', ['b'], null],
    [null, 'b', ['b'], 'b'],
  ])('selected %s, stored %s, then listed %j → %s', async (before, kept, listed, after) => {
    storeOverview([conversation('a'), conversation('b'), conversation('c')]);
    const d = s.directory();
    if (before) d.select(before);
    localStorage.setItem(userKey('selectedConversation', ME), kept);
    void d.refresh();
    s.overviews[0]!.resolve(ok(listed.map((id) => conversation(id))));
    await settle();
    expect(d.state.selectedId).toBe(after);
  });

  test('nothing is applied after dispose', async () => {
    const d = s.directory();
    void d.refresh();
    d.dispose();
    s.overviews[0]!.resolve(ok([conversation('a')]));
    await settle();
    expect([ids(d), s.refreshed, stored('overview')]).toEqual([[], 0, null]);
  });
});

describe('local updates', () => {
  const list = () => [
    conversation('open'),
    conversation('other', { lastMessageAt: at(1) }),
    dm('d', at(2)),
  ];

  test.each([
    // what arrived, unread after, last message after
    ['a new message of someone else', { senderId: 'x' }, 'insert', 1, at(5)],
    ['an own message', { senderId: ME }, 'insert', 0, at(1)],
    ['a deleted message', { senderId: 'x', deletedAt: at(5) }, 'insert', 0, at(1)],
    ['an update', { senderId: 'x' }, 'update', 0, at(1)],
  ] as const)('%s', (_what, facts, kind, unread, last) => {
    storeOverview(list());
    const d = s.directory();
    d.applyMessage({ conversationId: 'other', createdAt: at(5), deletedAt: null, ...facts }, kind);
    expect([d.summary('other')?.unreadCount, d.summary('other')?.lastMessageAt]).toEqual([
      unread,
      last,
    ]);
    // What counts is written at once.
    expect(parseOverview(JSON.parse(stored('overview')!))?.[1]?.unreadCount).toBe(unread);
  });

  test('a message for the open timeline counts nothing here', () => {
    storeOverview(list());
    s.timeline = { conversationId: 'open', newestAt: at(1) };
    const d = s.directory();
    d.applyMessage(
      { conversationId: 'open', senderId: 'x', createdAt: at(5), deletedAt: null },
      'insert',
    );
    expect(d.summary('open')?.unreadCount).toBe(0);
  });

  test('merged messages move the last-message time forward only, in memory', () => {
    storeOverview(list());
    const before = stored('overview');
    const d = s.directory();
    d.noteMerged([
      { conversationId: 'other', senderId: 'x', createdAt: at(0), deletedAt: null },
      { conversationId: 'open', senderId: 'x', createdAt: at(7), deletedAt: null },
      { conversationId: 'open', senderId: 'x', createdAt: at(4), deletedAt: null },
    ]);
    expect([d.summary('other')?.lastMessageAt, d.summary('open')?.lastMessageAt]).toEqual([
      at(1),
      at(7),
    ]);
    expect(stored('overview')).toBe(before);
  });

  test('the own read mark moving forward elsewhere clears the unread count; backwards changes nothing', () => {
    storeOverview([conversation('c', { lastReadAt: at(3), unreadCount: 4 })]);
    const d = s.directory();
    d.applyMemberUpdate({ conversationId: 'c', userId: ME, role: 'member', lastReadAt: at(2) });
    expect(d.summary('c')?.unreadCount).toBe(4);
    d.applyMemberUpdate({ conversationId: 'c', userId: 'x', role: 'member', lastReadAt: at(9) });
    expect(d.summary('c')?.unreadCount).toBe(4);
    d.applyMemberUpdate({ conversationId: 'c', userId: ME, role: 'member', lastReadAt: at(5) });
    expect([d.summary('c')?.unreadCount, d.summary('c')?.lastReadAt]).toEqual([0, at(5)]);
  });

  test('a member row change updates the loaded member list', async () => {
    storeOverview([conversation('c')]);
    s.timeline = { conversationId: 'c', newestAt: null };
    const d = s.directory();
    void d.loadMembers('c');
    s.members[0]!.answer.resolve(
      ok([{ userId: 'x', role: 'member', lastReadAt: null, joinedAt: at(0) }]),
    );
    await settle();
    d.applyMemberUpdate({ conversationId: 'c', userId: 'x', role: 'admin', lastReadAt: at(3) });
    expect(d.state.members?.list).toEqual([
      { userId: 'x', role: 'admin', lastReadAt: at(3), joinedAt: at(0) },
    ]);
  });

  test('removing a conversation leaves nothing of it on the device', () => {
    storeOverview([conversation('a'), conversation('b'), conversation('c')]);
    localStorage.setItem(userKey('messages.b', ME), '[]');
    localStorage.setItem(userKey('messages.c', ME), '[]');
    localStorage.setItem(userKey('markColours', ME), JSON.stringify({ a: 'red', b: 'navy' }));
    const d = s.directory();
    d.select('b');
    expect(d.remove('b')?.conversationId).toBe('b');
    expect(ids(d)).toEqual(['a', 'c']);
    expect(d.state.selectedId).toBeNull();
    expect([...d.state.markColours]).toEqual([['a', 'red']]);
    const leftOf = (key: Parameters<typeof userKey>[0]) => localStorage.getItem(userKey(key, ME));
    expect([leftOf('messages.b'), leftOf('selectedConversation'), leftOf('markColours')]).toEqual([
      null,
      null,
      '{"a":"red"}',
    ]);
    expect(d.remove('b')).toBeUndefined();

    // Another one that was not selected: the stored selection stays.
    d.select('a');
    d.remove('c');
    expect([leftOf('messages.c'), leftOf('selectedConversation')]).toEqual([null, 'a']);
    expect(d.state.selectedId).toBe('a');
  });
});

describe('mark-read', () => {
  const setUp = (change: Partial<ConversationSummary>) => {
    storeOverview([conversation('c', change)]);
    const d = s.directory();
    d.select('c');
    s.timeline = { conversationId: 'c', newestAt: at(5) };
    return d;
  };

  test('marks the open conversation read up to its newest message, stores it and sends it once', () => {
    const d = setUp({ unreadCount: 3, lastReadAt: at(1) });
    d.markRead();
    d.markRead();
    expect([d.summary('c')?.unreadCount, d.summary('c')?.lastReadAt]).toEqual([0, at(5)]);
    expect(s.markReads).toEqual([['c', at(5)]]);
    expect(parseOverview(JSON.parse(stored('overview')!))?.[0]?.lastReadAt).toBe(at(5));
  });

  test.each([
    ['the window is hidden', () => (s.visible = false)],
    ['the timeline is empty', () => (s.timeline = { conversationId: 'c', newestAt: null })],
    ['another timeline is open', () => (s.timeline = { conversationId: 'x', newestAt: at(5) })],
    ['no timeline is open', () => (s.timeline = null)],
  ])('nothing happens when %s', (_why, arrange) => {
    const d = setUp({ unreadCount: 3 });
    arrange();
    d.markRead();
    expect([d.summary('c')?.unreadCount, s.markReads]).toEqual([3, []]);
  });

  test('a conversation read that far with no unread messages is left alone', () => {
    const d = setUp({ unreadCount: 0, lastReadAt: at(5) });
    d.markRead();
    expect(s.markReads).toEqual([]);
  });

  test('a read mark further on stays where it is, but the count is cleared', () => {
    const d = setUp({ unreadCount: 2, lastReadAt: at(9) });
    d.markRead();
    expect([d.summary('c')?.lastReadAt, d.summary('c')?.unreadCount]).toEqual([at(9), 0]);
  });

  test('a conversation opened while hidden is marked read when the window shows', () => {
    const d = setUp({ unreadCount: 2 });
    s.visible = false;
    d.markRead();
    expect(s.markReads).toEqual([]);
    s.visible = true;
    d.markRead();
    expect(s.markReads).toEqual([['c', at(5)]]);
  });

  test('a refresh ends with mark-read', async () => {
    const d = setUp({});
    void d.refresh();
    s.overviews[0]!.resolve(ok([conversation('c', { unreadCount: 1 })]));
    await settle();
    expect(s.markReads).toEqual([['c', at(5)]]);
  });
});

describe('members', () => {
  const row = (userId: string): ConversationMember => ({
    userId,
    role: 'member',
    lastReadAt: null,
    joinedAt: at(0),
  });

  test('loaded for the open conversation, then names are asked for the others', async () => {
    s.timeline = { conversationId: 'c', newestAt: null };
    const d = s.directory();
    void d.loadMembers('c');
    s.members[0]!.answer.resolve(ok([row(ME), row('x'), row('y')]));
    await settle();
    expect(d.state.members?.list.map((m) => m.userId)).toEqual([ME, 'x', 'y']);
    expect(s.names).toEqual([['x', 'y']]);
  });

  test('an answer for a conversation that is no longer open is dropped', async () => {
    s.timeline = { conversationId: 'c', newestAt: null };
    const d = s.directory();
    void d.loadMembers('c');
    s.timeline = { conversationId: 'other', newestAt: null };
    s.members[0]!.answer.resolve(ok([row('x')]));
    await settle();
    expect([d.state.members, s.names]).toEqual([null, []]);
  });

  test('an answer overtaken by a later load is dropped; a failure changes nothing', async () => {
    s.timeline = { conversationId: 'c', newestAt: null };
    const d = s.directory();
    void d.loadMembers('c');
    void d.loadMembers('c');
    s.members[1]!.answer.resolve(ok([row('new')]));
    await settle();
    s.members[0]!.answer.resolve(ok([row('stale')]));
    await settle();
    expect(d.state.members?.list.map((m) => m.userId)).toEqual(['new']);
    void d.loadMembers('c');
    s.members[2]!.answer.resolve(fail('x'));
    await settle();
    expect(d.state.members?.list.map((m) => m.userId)).toEqual(['new']);
  });
});

test('a colour mark is stored for the selected channel, dropping channels no longer listed', () => {
  storeOverview([conversation('a'), conversation('b')]);
  localStorage.setItem(userKey('markColours', ME), JSON.stringify({ a: 'red', left: 'navy' }));
  const d = s.directory();
  d.select('b');
  d.setMark('purple');
  expect(JSON.parse(stored('markColours')!)).toEqual({ a: 'red', b: 'purple' });
  d.setMark(null);
  expect(JSON.parse(stored('markColours')!)).toEqual({ a: 'red' });
  expect([...d.state.markColours]).toEqual([['a', 'red']]);
});

describe('the stored list', () => {
  const good = conversation('a');
  test.each([
    ['a valid list', [good], 1],
    ['an entry from before the creation time was kept', [{ ...good, createdAt: undefined }], 1],
    ['one damaged entry among good ones', [good, { ...good, unreadCount: '3' }], null],
    ['an unknown kind', [{ ...good, kind: 'group' }], null],
    ['a missing nullable field', [{ ...good, topic: undefined }], null],
    ['a creation time that is a number', [{ ...good, createdAt: 5 }], null],
    ['not a list', { a: good }, null],
  ])('%s', (_what, value, length) => {
    expect(parseOverview(JSON.parse(JSON.stringify(value)))?.length ?? null).toBe(length);
  });
});
