// The channel actions with a real Directory on the real device cache (happy-dom's local
// storage) and scripted answers: the one-at-a-time marker, the
// deletion started here, and what a conversation that goes away leaves on the device.

import { beforeEach, describe, expect, test } from 'vitest';
import type { ConversationSummary } from '../../backend';
import { userKey } from '../../core/deviceCache';
import { fail, ok, type OpResult } from '../../core/opResult';
import type { Question } from '../channels';
import { Directory } from '../directory';
import { DirectoryCache } from '../directoryCache';
import { conversation } from '../testFixtures';
import { ChannelActions, LEAVING, type ChannelActionsPorts } from './channelActions';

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

/** Everything the actions did, in order, as short lines. */
let events: string[];
let answers: {
  confirm: Deferred<boolean>[];
  request: Deferred<OpResult>[];
  overview: Deferred<OpResult<ConversationSummary[]>>[];
};

const mess = conversation('mess', { role: 'owner', memberCount: 3 });
const deck = conversation('deck', { role: 'member' });
const dmWithAnn = conversation('ann', {
  kind: 'dm',
  name: null,
  dmPartnerName: 'Ann',
  dmPartnerId: 'u-ann',
});

function build(
  list: ConversationSummary[],
  selected: string | null,
  change: Partial<ChannelActionsPorts> = {},
  server: ConversationSummary[] = list,
) {
  localStorage.setItem(userKey('overview', ME), JSON.stringify(list));
  if (selected !== null) localStorage.setItem(userKey('selectedConversation', ME), selected);
  for (const c of list) localStorage.setItem(userKey(`messages.${c.conversationId}`, ME), '[]');
  const directory = new Directory(
    ME,
    {
      fetchOverview: async () => {
        events.push('refresh');
        return ok(server);
      },
      fetchMembers: async (id) => {
        events.push(`members ${id}`);
        return ok([]);
      },
      sendMarkRead: async () => ok(),
      openTimeline: () => null,
      isVisible: () => true,
      fetchNames: () => undefined,
      cache: new DirectoryCache(ME),
    },
    { onChange: () => undefined, onRefreshed: () => undefined },
  );
  const pending = <T>(queue: Deferred<T>[], line: string) => {
    events.push(line);
    const d = deferred<T>();
    queue.push(d);
    return d.promise;
  };
  const actions = new ChannelActions({
    userId: ME,
    directory,
    live: {
      updateWatched: () => events.push('watched'),
    },
    select: (id) => events.push(`select ${id}`),
    forgetComposer: (id) => events.push(`forget composer ${id}`),
    files: {
      forgetConversation: async (user, id) => void events.push(`forget files ${user} ${id}`),
    },
    showSelection: () => events.push('show selection'),
    calls: { conversationGone: (id, notice) => events.push(`call ${id}: ${notice}`) },
    onChange: () => events.push(`render busy=${actions.membershipBusy}`),
    confirm: (q: Question) => pending(answers.confirm, `ask ${q.title} ${q.message}`),
    notify: (text, type) => events.push(`${type}: ${text}`),
    requests: {
      deleteChannel: (c) => pending(answers.request, `delete ${c}`),
      removeMember: (c, id) => pending(answers.request, `remove ${c} ${id}`),
      leaveChannel: (c, id) => pending(answers.request, `leave ${c} ${id}`),
      fetchOverview: () => pending(answers.overview, 'overview'),
    },
    ...change,
  });
  return { actions, directory };
}

const listed = (d: Directory) => d.state.conversations.map((c) => c.conversationId);
const storedList = () =>
  (JSON.parse(localStorage.getItem(userKey('overview', ME)) ?? '[]') as ConversationSummary[]).map(
    (c) => c.conversationId,
  );

beforeEach(() => {
  localStorage.clear();
  events = [];
  answers = { confirm: [], request: [], overview: [] };
});

describe('removing a member', () => {
  const anna = { userId: 'anna', name: 'Anna' };

  test('marks the removal, then tells and reloads once the server agreed', async () => {
    const { actions } = build([mess], 'mess');
    const done = actions.removeMember(anna);
    expect(actions.membershipBusy).toBe('anna');
    answers.confirm[0]!.resolve(true);
    await settle();
    answers.request[0]!.resolve(ok());
    await settle();
    await done;
    expect(events).toEqual([
      'render busy=anna',
      'ask Remove Anna? Anna loses access to #mess, its messages and files, and is taken out of its call. They can come back only with a new invite.',
      'remove mess anna',
      'success: Anna was removed from #mess.',
      'members mess',
      'refresh',
      'render busy=null',
    ]);
  });

  test('while one runs, no other removal or leaving starts', async () => {
    const { actions } = build([mess, deck], 'mess');
    const first = actions.removeMember(anna);
    await actions.removeMember({ userId: 'bob', name: 'Bob' });
    await actions.leave();
    expect(events.filter((e) => e.startsWith('ask'))).toHaveLength(1);
    answers.confirm[0]!.resolve(false);
    await first;
    expect(actions.membershipBusy).toBeNull();
  });

  test.each<[string, boolean, OpResult | null, string[]]>([
    ['a cancelled question sends nothing', false, null, []],
    [
      'a refusal is an error notice and nothing else',
      true,
      fail('Only the owner or an admin can remove members, and not each other.'),
      [
        'remove mess anna',
        'error: Only the owner or an admin can remove members, and not each other.',
      ],
    ],
  ])('%s', async (_what, yes, result, middle) => {
    const { actions, directory } = build([mess], 'mess');
    const done = actions.removeMember(anna);
    answers.confirm[0]!.resolve(yes);
    await settle();
    if (result) answers.request[0]!.resolve(result);
    await done;
    expect(events.slice(2)).toEqual([...middle, 'render busy=null']);
    expect(listed(directory)).toEqual(['mess']);
  });
});

describe('leaving', () => {
  test('takes the channel off the device once the server agreed', async () => {
    const { actions, directory } = build([mess, { ...deck, role: 'admin' }], 'deck');
    const done = actions.leave();
    expect(actions.membershipBusy).toBe(LEAVING);
    answers.confirm[0]!.resolve(true);
    await settle();
    answers.request[0]!.resolve(ok());
    await done;
    expect(events).toEqual([
      'render busy=leave',
      'ask Leave #deck? You lose access to #deck, its messages and files. You can come back only with a new invite.',
      'leave deck me',
      'forget files me deck',
      'forget composer deck',
      'call deck: null',
      'success: You left #deck.',
      'show selection',
      'render busy=leave',
      'watched',
      'render busy=null',
    ]);
    expect(listed(directory)).toEqual(['mess']);
    expect(storedList()).toEqual(['mess']);
    expect(directory.state.selectedId).toBeNull();
    expect(localStorage.getItem(userKey('messages.deck', ME))).toBeNull();
    expect(localStorage.getItem(userKey('messages.mess', ME))).toBe('[]');
  });

  test("the server's word that the user is out, while leaving, is not taken for a removal", async () => {
    const { actions, directory } = build([mess, deck], 'deck');
    const done = actions.leave();
    answers.confirm[0]!.resolve(true);
    await settle();
    actions.membership.removedSelf('deck');
    answers.request[0]!.resolve(ok());
    await settle();
    await done;
    actions.membership.removedSelf('deck');
    await settle();
    expect(
      events.filter((e) => e === 'overview' || e.startsWith('success') || e.startsWith('info')),
    ).toEqual(['success: You left #deck.']);
    expect(listed(directory)).toEqual(['mess']);
  });

  test.each([
    ['the owner', [mess], 'mess'],
    ['a direct conversation', [dmWithAnn], 'ann'],
    ['nothing open', [deck], null],
  ])('is not offered for %s', async (_what, list, selected) => {
    const { actions } = build(list, selected);
    await actions.leave();
    expect(events).toEqual([]);
  });
});

describe('deleting', () => {
  test('asks with the member count, and a signal for it while it runs is not checked', async () => {
    const { actions, directory } = build([mess, deck], 'mess');
    const done = actions.deleteChannel();
    await settle();
    expect(events).toEqual([
      "ask Delete #mess? #mess is deleted for you and 2 other members, with all its messages and files. This can't be undone.",
    ]);
    answers.confirm[0]!.resolve(true);
    await settle();
    expect([...actions.deleting]).toEqual(['mess']);
    // The server's own signal can come before its answer does.
    actions.membership.channelDeleted('mess');
    await settle();
    expect(answers.overview).toHaveLength(0);
    answers.request[0]!.resolve(ok());
    await done;
    expect(actions.deleting.size).toBe(0);
    expect(events.slice(2)).toEqual([
      'forget files me mess',
      'forget composer mess',
      'call mess: The call ended because #mess was deleted.',
      'success: #mess was deleted.',
      'show selection',
      'render busy=null',
      'watched',
    ]);
    expect(listed(directory)).toEqual(['deck']);
  });

  test('a failure is an error notice and keeps the channel', async () => {
    const { actions, directory } = build([mess], 'mess');
    const done = actions.deleteChannel();
    answers.confirm[0]!.resolve(true);
    await settle();
    answers.request[0]!.resolve(fail("Only the channel's owner can delete it."));
    await done;
    expect(events.slice(1)).toEqual([
      'delete mess',
      "error: Only the channel's owner can delete it.",
    ]);
    expect(listed(directory)).toEqual(['mess']);
    expect(actions.deleting.size).toBe(0);
  });

  test('is not offered to a member', async () => {
    const { actions } = build([deck], 'deck');
    await actions.deleteChannel();
    expect(events).toEqual([]);
  });
});

describe('signals that a conversation went away', () => {
  type Signal = 'removedSelf' | 'channelDeleted';
  test.each<[Signal, string, string]>([
    [
      'removedSelf',
      'info: You were removed from #deck.',
      'The call ended because you were removed from #deck.',
    ],
    [
      'channelDeleted',
      'info: #deck was deleted by its owner.',
      'The call ended because #deck was deleted.',
    ],
  ])(
    '%s: gone from a fresh list, it is taken off, and the fetched list is not shown',
    async (signal, notice, callNotice) => {
      const { actions, directory } = build([mess, deck], null);
      actions.membership[signal]('deck');
      await settle();
      // The server's list, which also has a channel this device does not know yet.
      answers.overview[0]!.resolve(ok([mess, conversation('new')]));
      await settle();
      expect(events).toEqual([
        'overview',
        'forget files me deck',
        'forget composer deck',
        `call deck: ${callNotice}`,
        notice,
        'render busy=null',
        'watched',
      ]);
      expect(listed(directory)).toEqual(['mess']);
    },
  );

  test.each<[Signal, OpResult<ConversationSummary[]>]>([
    ['removedSelf', ok([mess, deck])],
    ['channelDeleted', ok([mess, deck])],
    ['removedSelf', fail("Can't reach the server. Check the connection and try again.")],
    ['channelDeleted', fail("Can't reach the server. Check the connection and try again.")],
  ])(
    '%s: still listed by the server, or no list to check against, changes nothing',
    async (signal, answer) => {
      const { actions, directory } = build([mess, deck], 'deck');
      actions.membership[signal]('deck');
      await settle();
      answers.overview[0]!.resolve(answer);
      await settle();
      expect(events).toEqual(['overview']);
      expect(listed(directory)).toEqual(['mess', 'deck']);
    },
  );

  test('about a conversation not listed, nothing is asked', async () => {
    const { actions } = build([mess], null);
    actions.membership.removedSelf('elsewhere');
    await settle();
    expect(events).toEqual([]);
  });
});

describe('a new channel', () => {
  const fresh = conversation('fresh');
  test.each<[string, string | null, ConversationSummary[], string[]]>([
    [
      'is opened once the refreshed list holds it',
      'fresh',
      [mess, fresh],
      ['refresh', 'select fresh'],
    ],
    ['is not opened when the list does not hold it yet', 'fresh', [mess], ['refresh']],
    ['closed without creating, nothing follows', null, [mess, fresh], []],
  ])('%s', async (_what, made, server, want) => {
    const { actions } = build([mess], null, { dialogs: { newChannel: async () => made } }, server);
    await actions.newChannel();
    expect(events).toEqual(want);
  });
});
