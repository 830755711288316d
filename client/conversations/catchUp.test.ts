import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Message } from '../messaging/message';
import type { MessagePage } from '../messaging/messageService';
import { CATCH_UP_DELAY_MS, catchUpTimeline, FeedStatus, type TimelineCatchUp } from './catchUp';
import { at, message } from './testFixtures';

describe('feed status', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('down and up twice within 3 s: one catch-up, 3 s after the last live', () => {
    const reports: string[] = [];
    const catchUps: number[] = [];
    const start = Date.now();
    const status = new FeedStatus(
      (s) => reports.push(s),
      () => catchUps.push(Date.now() - start),
    );
    status.report('live');
    vi.advanceTimersByTime(CATCH_UP_DELAY_MS);
    expect(catchUps).toEqual([3000]);

    status.report('down');
    vi.advanceTimersByTime(500);
    status.report('live');
    vi.advanceTimersByTime(1000);
    status.report('down');
    vi.advanceTimersByTime(500);
    status.report('live');
    vi.advanceTimersByTime(CATCH_UP_DELAY_MS - 1);
    expect(catchUps).toEqual([3000]);
    vi.advanceTimersByTime(1);
    expect(catchUps).toEqual([3000, 8000]);
    expect(reports).toEqual(['live', 'down', 'live', 'down', 'live']);
  });

  test('connecting or down cancels a pending catch-up; dispose cancels it too', () => {
    let catchUps = 0;
    const status = new FeedStatus(
      () => {},
      () => catchUps++,
    );
    status.report('live');
    status.report('connecting');
    status.report('live');
    status.dispose();
    vi.advanceTimersByTime(10 * CATCH_UP_DELAY_MS);
    expect(catchUps).toBe(0);
  });
});

/** A conversation whose server holds `total` messages after the timeline's newest. */
class Server implements TimelineCatchUp {
  held: Message[];
  fetches = 0;
  latestLoads = 0;
  open: string | null = 'c1';
  failAt = -1;
  moveAt = -1;

  constructor(
    private readonly total: number,
    heldCount = 1,
  ) {
    this.held = Array.from({ length: heldCount }, (_, i) =>
      message(`m${String(i).padStart(4, '0')}`, { createdAt: at(i) }),
    );
  }

  openConversationId() {
    return this.open;
  }
  newestMessage() {
    return this.held.at(-1) ?? null;
  }
  async fetchNewer(_c: string, newest: Message): Promise<MessagePage> {
    const n = this.fetches++;
    if (n === this.moveAt) this.open = 'c2';
    if (n === this.failAt) return { ok: false, message: 'down' };
    const from = Number(newest.id.slice(1)) + 1;
    const end = Math.min(this.total + 1, from + 51);
    const rows = Array.from({ length: Math.max(0, end - from) }, (_, i) =>
      message(`m${String(from + i).padStart(4, '0')}`, { createdAt: at(from + i) }),
    );
    return { ok: true, messages: rows.slice(0, 50), hasMore: rows.length > 50 };
  }
  merge(messages: Message[]) {
    this.held = [...this.held, ...messages];
  }
  loadLatest() {
    this.latestLoads++;
  }
}

describe('catch-up of the open timeline', () => {
  test.each([
    // missed messages, pages fetched, end
    [0, 1, 'caught up'],
    [30, 1, 'caught up'],
    [50, 1, 'caught up'],
    [51, 2, 'caught up'],
    [120, 3, 'caught up'],
    [500, 10, 'caught up'],
  ])('%i missed: %i reads, then %s, every message held once', async (missed, reads, end) => {
    const server = new Server(missed);
    expect(await catchUpTimeline(server)).toBe(end);
    expect(server.fetches).toBe(reads);
    expect(server.held.map((m) => m.id)).toEqual(
      Array.from({ length: missed + 1 }, (_, i) => `m${String(i).padStart(4, '0')}`),
    );
  });

  test('ten full pages are not enough: the latest page is loaded instead', async () => {
    const server = new Server(501);
    expect(await catchUpTimeline(server)).toBe('latest');
    expect([server.fetches, server.latestLoads]).toEqual([10, 1]);
  });

  test('an empty timeline loads its latest page without paging', async () => {
    const server = new Server(10, 0);
    expect(await catchUpTimeline(server)).toBe('latest');
    expect([server.fetches, server.latestLoads]).toEqual([0, 1]);
  });

  test('a failed read or another conversation opened stops it without further action', async () => {
    const failing = new Server(200);
    failing.failAt = 1;
    expect(await catchUpTimeline(failing)).toBe('failed');
    expect([failing.fetches, failing.held.length, failing.latestLoads]).toEqual([2, 51, 0]);

    const moved = new Server(200);
    moved.moveAt = 0;
    expect(await catchUpTimeline(moved)).toBe('moved');
    expect([moved.held.length, moved.latestLoads]).toEqual([1, 0]);
  });

  test('no timeline open: nothing to read', async () => {
    const server = new Server(10);
    server.open = null;
    expect(await catchUpTimeline(server)).toBe('none');
    expect(server.fetches).toBe(0);
  });
});
