// The live side's decisions with the realtime connection replaced by recorders: the test
// raises feed and channel events itself, so every dispatch rule, the watched set, the
// timers and the window events can be shown one by one. The real channels and feed run
// against the real backend in tests/e2e/live.spec.ts.

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FileDeletedPayload, PresenceStatus } from '../backend';
import { ok } from '../core/opResult';
import type { Attachment } from '../files/attachments';
import type { Message } from '../messaging/message';
import type { MessagePage } from '../messaging/messageService';
import type { ChangeFeedHandlers } from './changeFeed';
import type { ChannelHandle, ConversationChannelHandlers } from './conversationChannel';
import { Directory } from './directory';
import { DirectoryCache } from './directoryCache';
import { FIRST_READS_WAIT_MS, LiveSync, SHARED_FILES_RELOAD_MS, type LiveDeps } from './liveSync';
import { at, conversation, dm, message } from './testFixtures';
import { userKey } from '../core/deviceCache';

const ME = 'me';

class FakeChannel implements ChannelHandle {
  statuses: PresenceStatus[] = [];
  typing = 0;
  disposed = false;
  constructor(
    readonly conversationId: string,
    readonly handlers: ConversationChannelHandlers,
    status: PresenceStatus,
  ) {
    this.statuses.push(status);
  }
  setStatus(status: PresenceStatus) {
    this.statuses.push(status);
  }
  sendTyping() {
    this.typing++;
  }
  dispose() {
    this.disposed = true;
  }
}

const file = (path: string): Attachment => ({
  id: `a-${path}`,
  name: path,
  type: 'image/png',
  size: 10,
  path,
  previewPath: null,
});

class Screen {
  log: string[] = [];
  channels: FakeChannel[] = [];
  feed: ChangeFeedHandlers | null = null;
  feedDisposed = false;
  open: string | null = null;
  timeline: Message[] = [];
  sharedShows: string | null = null;
  sharedPaths = new Set<string>();
  renders = 0;
  pages: MessagePage[] = [];
  /** What the latest-page reads answer, in turn; nothing read when none is left. */
  latestPages: (MessagePage | Promise<MessagePage>)[] = [];
  directory: Directory;
  live: LiveSync;
  visibility: DocumentVisibilityState = 'visible';
  readonly events = new EventTarget();

  constructor(
    list = [conversation('open'), conversation('other'), dm('d1', at(2)), dm('d2', at(1))],
    options: { online?: boolean; open?: string; timeline?: Message[] } = {},
  ) {
    this.open = options.open ?? null;
    this.timeline = options.timeline ?? [];
    localStorage.setItem(userKey('overview', ME), JSON.stringify(list));
    this.directory = new Directory(
      ME,
      {
        fetchOverview: async () => {
          this.log.push('refresh');
          return ok(list);
        },
        fetchMembers: async (c) => {
          this.log.push(`members ${c}`);
          return ok([]);
        },
        sendMarkRead: async (c) => {
          this.log.push(`mark read ${c}`);
          return ok();
        },
        openTimeline: () =>
          this.open === null
            ? null
            : { conversationId: this.open, newestAt: this.timeline.at(-1)?.createdAt ?? null },
        isVisible: () => this.visibility === 'visible',
        fetchNames: () => {},
        cache: new DirectoryCache(ME),
      },
      { onChange: () => {}, onRefreshed: () => {} },
    );
    const doc = Object.assign(this.events, {}) as unknown as Document;
    Object.defineProperty(doc, 'visibilityState', { get: () => this.visibility });
    const win = Object.assign(new EventTarget(), {
      navigator: { onLine: options.online ?? true },
    }) as unknown as Window;
    this.win = win;
    const deps: LiveDeps = {
      userId: ME,
      directory: this.directory,
      timeline: {
        openConversationId: () => this.open,
        newestMessage: () => this.timeline.at(-1) ?? null,
        hasMessage: (id) => this.timeline.some((m) => m.id === id),
        hasFile: (path) => this.timeline.some((m) => m.attachments?.some((f) => f.path === path)),
        merge: (messages) => {
          this.log.push(`merge ${messages.map((m) => m.id).join(',')}`);
          this.timeline.push(...messages);
          this.live.messagesMerged(messages);
        },
        attach: (messageId, a) => this.log.push(`attach ${messageId} ${a.path}`),
        loadLatest: async (c) => {
          this.log.push(`latest ${c}`);
          const page = await this.latestPages.shift();
          if (page?.ok) this.timeline.push(...page.messages);
          return page?.ok ?? false;
        },
        fetchNewer: async (c, newest) => {
          this.log.push(`newer ${c} after ${newest.id}`);
          return this.pages.shift() ?? { ok: true, messages: [], hasMore: false };
        },
      },
      sharedFiles: {
        shows: (c) => this.sharedShows === c,
        hasPath: (p) => this.sharedPaths.has(p),
        addFirst: (messageId, a) => this.log.push(`shared add ${messageId} ${a.path}`),
        reload: (c) => this.log.push(`shared reload ${c}`),
      },
      calls: {
        reload: () => this.log.push('calls reload'),
        participant: (c) => this.log.push(`call ${c.conversationId} ${c.userId}`),
      },
      outbox: { flush: () => this.log.push('outbox flush') },
      membership: {
        removedSelf: (c) => this.log.push(`removed self ${c}`),
        channelDeleted: (c) => this.log.push(`deleted ${c}`),
      },
      fileDeleted: (p: FileDeletedPayload) => this.log.push(`file deleted ${p.path}`),
      onOnline: () => this.log.push('profile'),
      onChange: () => this.renders++,
      window: win,
      document: doc,
      realtime: {
        channel: (c, _u, status, handlers) => {
          const channel = new FakeChannel(c, handlers, status);
          this.channels.push(channel);
          return channel;
        },
        feed: (_u, handlers) => {
          this.feed = handlers;
          return { dispose: () => (this.feedDisposed = true) };
        },
      },
    };
    this.live = new LiveSync(deps);
    this.live.start();
  }

  win: Window;

  channel(conversationId: string): FakeChannel {
    const found = this.channels.filter((c) => c.conversationId === conversationId && !c.disposed);
    if (found.length !== 1) throw new Error(`${found.length} live channels for ${conversationId}`);
    return found[0]!;
  }

  take(): string[] {
    const log = this.log;
    this.log = [];
    return log;
  }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

let screen: Screen;
beforeEach(async () => {
  vi.useFakeTimers({ now: Date.UTC(2026, 2, 1, 12) });
  localStorage.clear();
  screen = new Screen();
  // Most cases start past the first reads, with a feed that has not been live yet: its
  // first `live` then catches up as after an outage. The first reads have cases of their own.
  vi.advanceTimersByTime(FIRST_READS_WAIT_MS);
  await settle();
  screen.take();
});
afterEach(() => {
  screen.live.dispose();
  vi.useRealTimers();
});

describe('messages', () => {
  test('for a conversation not listed: the list is refreshed, nothing is counted', async () => {
    screen.feed!.message(message('m', { conversationId: 'new-channel' }), 'insert');
    await settle();
    expect(screen.take()).toEqual(['refresh']);
  });

  test('for the open conversation: merged into the timeline', () => {
    screen.open = 'open';
    screen.feed!.message(message('m', { conversationId: 'open' }), 'insert');
    expect(screen.take()).toEqual(['merge m']);
    expect(screen.directory.summary('open')?.unreadCount).toBe(0);
  });

  test('for another listed conversation: its unread count rises', () => {
    screen.open = 'open';
    screen.feed!.message(message('m', { conversationId: 'other', senderId: 'x' }), 'insert');
    expect(screen.directory.summary('other')?.unreadCount).toBe(1);
    expect(screen.take()).toEqual([]);
  });
});

describe('member rows', () => {
  test('an insert refreshes the list and reloads the members of the open conversation', async () => {
    screen.open = 'open';
    screen.feed!.member(
      { conversationId: 'open', userId: 'x', role: 'member', lastReadAt: null },
      'insert',
    );
    screen.feed!.member(
      { conversationId: 'other', userId: 'y', role: 'member', lastReadAt: null },
      'insert',
    );
    await settle();
    // Two inserts in one turn: the read that went out for the first answers the second.
    expect(screen.take().sort()).toEqual(['members open', 'refresh']);
  });

  test('an update of the own row elsewhere reads the conversation', () => {
    screen.feed!.message(message('m', { conversationId: 'other', senderId: 'x' }), 'insert');
    screen.feed!.member(
      { conversationId: 'other', userId: ME, role: 'member', lastReadAt: at(30) },
      'update',
    );
    expect(screen.directory.summary('other')?.unreadCount).toBe(0);
  });
});

describe('files', () => {
  test('of a message in the timeline: added to the shared list and attached', () => {
    screen.open = 'open';
    screen.sharedShows = 'open';
    screen.timeline = [message('m', { conversationId: 'open' })];
    screen.feed!.attachment({
      messageId: 'm',
      conversationId: 'open',
      attachment: file('open/m/f.png'),
    });
    screen.sharedPaths.add('open/m/g.png');
    screen.feed!.attachment({
      messageId: 'm',
      conversationId: 'open',
      attachment: file('open/m/g.png'),
    });
    expect(screen.take()).toEqual([
      'shared add m open/m/f.png',
      'attach m open/m/f.png',
      'attach m open/m/g.png',
    ]);
  });

  test('before their message: held for it, and the shared list reloads 2 s after the last', () => {
    screen.open = 'open';
    screen.sharedShows = 'open';
    screen.feed!.attachment({ messageId: 'm', conversationId: 'open', attachment: file('p1') });
    vi.advanceTimersByTime(SHARED_FILES_RELOAD_MS - 500);
    screen.feed!.attachment({ messageId: 'm', conversationId: 'open', attachment: file('p2') });
    screen.feed!.attachment({ messageId: 'm', conversationId: 'open', attachment: file('p1') });
    vi.advanceTimersByTime(SHARED_FILES_RELOAD_MS - 1);
    expect(screen.take()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(screen.take()).toEqual(['shared reload open']);
    expect(screen.live.takeHeldFiles('m').map((f) => f.path)).toEqual(['p1', 'p2']);
    expect(screen.live.takeHeldFiles('m')).toEqual([]);
  });

  test('a status report cancels the pending reload; files of other conversations are ignored', () => {
    screen.open = 'open';
    screen.sharedShows = 'open';
    screen.feed!.attachment({ messageId: 'm', conversationId: 'open', attachment: file('p1') });
    screen.feed!.status('down');
    screen.feed!.attachment({ messageId: 'x', conversationId: 'other', attachment: file('p9') });
    vi.advanceTimersByTime(10_000);
    expect(screen.take()).toEqual([]);
    expect(screen.live.takeHeldFiles('x')).toEqual([]);
  });

  test('a deleted file is checked only when it is shown here', () => {
    screen.open = 'open';
    screen.timeline = [
      message('m', { conversationId: 'open', attachments: [file('open/m/a.png')] }),
    ];
    screen.sharedPaths.add('open/x/b.png');
    screen.live.updateWatched();
    const channel = screen.channel('d1');
    for (const path of ['open/m/a.png', 'open/x/b.png', 'elsewhere.png']) {
      channel.handlers.fileDeleted({
        conversationId: 'd1',
        messageId: 'm',
        path,
        previewPath: null,
      });
    }
    expect(screen.take()).toEqual(['file deleted open/m/a.png', 'file deleted open/x/b.png']);
  });
});

describe('conversation channels', () => {
  test('the watched set: channels made and left as the selection changes, presence and typing dropped', () => {
    screen.live.updateWatched();
    expect(screen.live.watched).toEqual(['d1', 'd2']);
    screen.directory.select('open');
    screen.live.updateWatched();
    expect(screen.live.watched).toEqual(['open', 'd1', 'd2']);
    const open = screen.channel('open');
    open.handlers.presence(new Map([['x', 'online']]));
    open.handlers.typing('x');
    expect([screen.live.presence('open')?.get('x'), screen.live.typists('open')]).toEqual([
      'online',
      ['x'],
    ]);

    screen.directory.select('other');
    screen.live.updateWatched();
    expect(screen.live.watched).toEqual(['other', 'd1', 'd2']);
    expect(open.disposed).toBe(true);
    expect([screen.live.presence('open'), screen.live.typists('open')]).toEqual([undefined, []]);
    // The channels of conversations still watched were kept, not made again.
    expect(screen.channels.map((c) => c.conversationId)).toEqual(['d1', 'd2', 'open', 'other']);
  });

  test('typing shows for 5 s after the last signal, or until that person’s message arrives', () => {
    screen.open = 'd1';
    screen.live.updateWatched();
    const d1 = screen.channel('d1');
    d1.handlers.typing('x');
    d1.handlers.typing('y');
    vi.advanceTimersByTime(3000);
    d1.handlers.typing('x');
    const names = new Map([['x', 'Xena']]);
    expect(screen.live.typingLine('d1', (id) => names.get(id))).toBe(
      'Xena and Someone are typing…',
    );
    const renders = screen.renders;
    vi.advanceTimersByTime(2000);
    expect([screen.live.typists('d1'), screen.renders]).toEqual([['x'], renders + 1]);
    // The prune timer runs every second but renders only when it removed someone.
    vi.advanceTimersByTime(1000);
    expect(screen.renders).toBe(renders + 1);
    screen.feed!.message(message('m', { conversationId: 'd1', senderId: 'x' }), 'insert');
    expect(screen.live.typists('d1')).toEqual([]);
  });

  test('a member removed: another member reloads the members and the list; the user is checked', async () => {
    screen.open = 'open';
    screen.directory.select('open');
    screen.live.updateWatched();
    screen.channel('open').handlers.memberRemoved('x');
    await settle();
    expect(screen.take().sort()).toEqual(['members open', 'refresh']);
    screen.channel('open').handlers.memberRemoved(ME);
    screen.channel('open').handlers.channelDeleted();
    expect(screen.take()).toEqual(['removed self open', 'deleted open']);
  });

  test('typing goes out on the conversation’s own channel only', () => {
    screen.live.updateWatched();
    screen.live.sendTyping('d1');
    screen.live.sendTyping('not-watched');
    expect([screen.channel('d1').typing, screen.channel('d2').typing]).toEqual([1, 0]);
  });
});

describe('the window', () => {
  test('hidden: every channel publishes away, and mark-read waits; shown: online and marked read', () => {
    screen.directory.select('open');
    screen.open = 'open';
    screen.timeline = [message('m', { conversationId: 'open', createdAt: at(40) })];
    screen.feed!.message(message('n', { conversationId: 'open', senderId: 'x' }), 'update');
    screen.take();
    screen.live.updateWatched();
    screen.visibility = 'hidden';
    screen.events.dispatchEvent(new Event('visibilitychange'));
    expect(screen.channels.map((c) => c.statuses.at(-1))).toEqual(['away', 'away', 'away']);
    screen.live.updateWatched();
    screen.visibility = 'visible';
    screen.events.dispatchEvent(new Event('visibilitychange'));
    expect(screen.channels.map((c) => c.statuses)).toEqual([
      ['online', 'away', 'online'],
      ['online', 'away', 'online'],
      ['online', 'away', 'online'],
    ]);
    expect(screen.live.presenceStatus).toBe('online');
  });

  test('a channel made while hidden starts away', () => {
    screen.visibility = 'hidden';
    screen.events.dispatchEvent(new Event('visibilitychange'));
    screen.live.updateWatched();
    expect(screen.channel('d1').statuses).toEqual(['away']);
  });

  test.each([
    { feed: 'live all along', before: ['live'], online: ['refresh', 'profile'] },
    // The feed's return catches up, list included: one refresh, not two.
    { feed: 'not live', before: ['live', 'down'], online: ['profile'] },
  ] as const)('back online with the feed $feed: $online', async ({ before, online }) => {
    for (const status of before) screen.feed!.status(status);
    vi.advanceTimersByTime(3000);
    await settle();
    screen.win.dispatchEvent(new Event('offline'));
    expect(screen.live.connection(true).text).toBe('Offline · messages wait on this device');
    screen.take();
    screen.win.dispatchEvent(new Event('online'));
    await settle();
    expect(screen.take()).toEqual(online);
    screen.feed!.status('live');
    expect(screen.live.connection(true).text).toBe('Connected');
  });
});

describe('the first reads', () => {
  const m = (id: string, minute: number) =>
    message(id, { conversationId: 'open', createdAt: at(minute) });
  const READS = [
    'calls reload',
    'outbox flush',
    'refresh',
    'members open',
    'shared reload open',
    'latest open',
  ];
  const fresh = (online = true) =>
    new Screen(undefined, { online, open: 'open', timeline: [m('m0', 0)] });

  test('wait for the feed’s first live, then go at once, and no catch-up repeats them', async () => {
    const s = fresh();
    expect(s.live.readsWait).toBe(true);
    s.feed!.status('connecting');
    vi.advanceTimersByTime(FIRST_READS_WAIT_MS - 1);
    await settle();
    expect(s.take()).toEqual([]);
    s.feed!.status('live');
    await settle();
    expect([s.take(), s.live.readsWait]).toEqual([READS, false]);
    vi.advanceTimersByTime(60_000);
    await settle();
    expect(s.take()).toEqual([]);
    s.live.dispose();
  });

  // Read before the feed was live, they may miss what was written meanwhile: its first
  // live then catches up from the newest message held when it came.
  test.each([
    { name: 'the window offline at the start', online: false, before: [] },
    { name: 'the feed down first', online: true, before: ['down'] },
    { name: 'the feed not live in time', online: true, before: ['wait'] },
  ])('go without the feed with $name; its first live catches up', async ({ online, before }) => {
    const s = fresh(online);
    for (const step of before) {
      if (step === 'wait') vi.advanceTimersByTime(FIRST_READS_WAIT_MS);
      else s.feed!.status('down');
    }
    await settle();
    expect([s.take(), s.live.readsWait]).toEqual([READS, false]);
    s.timeline.push(m('m1', 1));
    s.feed!.status('live');
    vi.advanceTimersByTime(3000);
    await settle();
    expect(s.take()).toEqual([...READS.slice(0, -1), 'newer open after m1']);
    s.live.dispose();
  });

  // The cached m0 shows when the feed first goes live; the latest page brings m1 and m2.
  test.each([
    // The feed brought all after the page: the outage starts where the timeline stood.
    { name: 'the page shown while live', page: true, dropFirst: false, from: 'm3' },
    { name: 'the page not read', page: false, dropFirst: false, from: 'm0' },
    { name: 'the feed down before the page came', page: true, dropFirst: true, from: 'm0' },
  ])('an outage after them catches up from the right message: $name', async (c) => {
    const s = fresh();
    const page: MessagePage = c.page
      ? { ok: true, messages: [m('m1', 1), m('m2', 2)], hasMore: false }
      : { ok: false, message: 'offline' };
    let answer = (_: MessagePage) => {};
    s.latestPages = [new Promise<MessagePage>((resolve) => (answer = resolve))];
    s.feed!.status('live');
    await settle();
    if (c.dropFirst) s.feed!.status('down');
    answer(page);
    await settle();
    s.feed!.message(m('m3', 3), 'insert');
    if (!c.dropFirst) s.feed!.status('down');
    s.feed!.status('live');
    s.take();
    vi.advanceTimersByTime(3000);
    await settle();
    expect(s.take().filter((line) => line.startsWith('newer'))).toEqual([
      `newer open after ${c.from}`,
    ]);
    s.live.dispose();
  });
});

describe('status and catch-up', () => {
  test('3 s after live: calls, outbox, list, members, shared files, then the pages after the newest', async () => {
    screen.open = 'open';
    screen.timeline = [message('m0', { conversationId: 'open', createdAt: at(0) })];
    screen.pages = [
      {
        ok: true,
        messages: [message('m1', { conversationId: 'open', createdAt: at(1) })],
        hasMore: false,
      },
    ];
    screen.feed!.status('live');
    vi.advanceTimersByTime(2999);
    expect(screen.take()).toEqual([]);
    vi.advanceTimersByTime(1);
    await settle();
    expect(screen.take()).toEqual([
      'calls reload',
      'outbox flush',
      'refresh',
      'members open',
      'shared reload open',
      'newer open after m0',
      'merge m1',
    ]);
  });

  // The catch-up pages on from the newest message the timeline held when the feed left
  // live (or, the first time, reached it). Messages merged after that may be newer than
  // rows the feed missed: starting from them would skip those rows for good.
  const m = (id: string, minute: number) =>
    message(id, { conversationId: 'open', createdAt: at(minute) });
  test.each([
    {
      name: 'the user’s own message stored while the feed was down',
      steps: ['live', 'catch-up', 'down', 'own m5', 'live'],
      from: 'm0',
    },
    {
      name: 'the user’s own message stored before the feed first reached live',
      steps: ['own m5', 'live'],
      from: 'm0',
    },
    {
      name: 'a live message that came before the first catch-up',
      steps: ['live', 'live m7'],
      from: 'm0',
    },
    {
      name: 'a flapping feed: live messages and own ones between the outages',
      steps: ['live', 'catch-up', 'down', 'live', 'live m2', 'down', 'own m3', 'live'],
      from: 'm0',
    },
    {
      name: 'a finished catch-up: the next outage starts where the timeline then stood',
      steps: ['live', 'live m4', 'catch-up', 'down', 'own m6', 'live'],
      from: 'm4',
    },
    // The outbox's answer can show an own message before the feed has brought the rows
    // stored just ahead of it; the feed bringing the message itself says none is left.
    {
      name: 'the user’s own message shown while live, the feed down before it brought it',
      steps: ['live', 'catch-up', 'live m2', 'own m5', 'down', 'live'],
      from: 'm2',
    },
    {
      name: 'the user’s own message shown while live and then brought by the feed',
      steps: ['live', 'catch-up', 'live m2', 'own m5', 'echo m5', 'down', 'live'],
      from: 'm5',
    },
  ])(
    'starts from where the feed stood, not from messages merged since: $name',
    async ({ steps, from }) => {
      screen.open = 'open';
      screen.timeline = [m('m0', 0)];
      let minute = 10;
      const owns = new Map<string, Message>();
      for (const step of steps) {
        const [what, id] = step.split(' ');
        if (what === 'live' && id) screen.feed!.message(m(id, minute++), 'insert');
        else if (what === 'own') {
          // The screen's merge tells the live side first, then the timeline takes it.
          const own = { ...m(id!, minute++), senderId: ME };
          owns.set(own.id, own);
          screen.live.messagesMerged([own]);
          screen.timeline.push(own);
        } else if (what === 'echo') {
          screen.feed!.message(owns.get(id!)!, 'insert');
        } else if (what === 'catch-up') {
          vi.advanceTimersByTime(3000);
          await settle();
        } else screen.feed!.status(what === 'live' ? 'live' : 'down');
      }
      screen.take();
      vi.advanceTimersByTime(3000);
      await settle();
      expect(screen.take().filter((line) => line.startsWith('newer'))).toEqual([
        `newer open after ${from}`,
      ]);
    },
  );

  test('a catch-up that failed leaves its start for the next one', async () => {
    screen.open = 'open';
    screen.timeline = [m('m0', 0)];
    screen.pages = [{ ok: false, message: 'offline' }];
    screen.feed!.status('live');
    screen.feed!.message(m('m1', 1), 'insert');
    vi.advanceTimersByTime(3000);
    await settle();
    screen.feed!.status('down');
    screen.feed!.status('live');
    screen.take();
    vi.advanceTimersByTime(3000);
    await settle();
    expect(screen.take().filter((line) => line.startsWith('newer'))).toEqual([
      'newer open after m0',
    ]);
  });

  test('an empty timeline when the feed came back: the latest page is read', async () => {
    screen.open = 'open';
    screen.feed!.status('live');
    screen.feed!.message(m('m1', 1), 'insert');
    screen.take();
    vi.advanceTimersByTime(3000);
    await settle();
    expect(screen.take().filter((line) => /^(newer|latest)/.test(line))).toEqual(['latest open']);
  });

  test('after dispose nothing runs and nothing is raised', () => {
    screen.live.updateWatched();
    const feed = screen.feed!;
    const renders = screen.renders;
    screen.live.dispose();
    feed.status('live');
    feed.message(message('m', { conversationId: 'other', senderId: 'x' }), 'insert');
    vi.advanceTimersByTime(10_000);
    expect([screen.take(), screen.renders, screen.feedDisposed]).toEqual([[], renders, true]);
    expect(screen.channels.every((c) => c.disposed)).toBe(true);
    expect(screen.directory.summary('other')?.unreadCount).toBe(0);
  });
});
