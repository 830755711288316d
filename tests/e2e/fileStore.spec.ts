// The local file store in Chromium's own IndexedDB: its format, the queued files, the
// download cache's admission rule and eviction, the clean-ups, and what happens between
// two windows of the same profile. The store is driven through a test-only page
// (pages/fileStore.ts); the last case boots the real build to see the clean-up hook run.

import type { BrowserContext, Page } from '@playwright/test';
import { baseURL, onHost } from './env';
import { test as base, expect } from './fixtures';
import type {} from './pages/fileStore';
import { serveTestPage } from './testPages';

const U = '6f1c2b1e-1111-4222-8333-944455556666';
const DB = `tessivo-files.${U}`;
const MiB = 1024 * 1024;

interface FileStorePages {
  context: BrowserContext;
  /** A first harness page, ready. */
  page: Page;
  /** Another window of the same profile (same origin, same IndexedDB). */
  openPage(): Promise<Page>;
}

const test = base.extend<{ fs: FileStorePages }>({
  fs: async ({ appBrowser }, use) => {
    const context = await appBrowser.newContext({ baseURL });
    const path = await serveTestPage(context, 'fileStore');
    const openPage = async () => {
      const page = await context.newPage();
      await page.goto(path);
      await page.waitForFunction(() => window.fileStoreHarness !== undefined);
      return page;
    };
    await use({ context, page: await openPage(), openPage });
    await context.close();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

test('a new database has the persisted format', async ({ fs }) => {
  const schema = await fs.page.evaluate(async (u) => {
    const h = window.fileStoreHarness;
    await h.store.getQueued(u, 'm');
    return { names: await h.databases(), schema: await h.schema(`tessivo-files.${u}`) };
  }, U);
  expect(schema.names).toContain(DB);
  expect(schema.schema).toEqual({
    version: 1,
    stores: [
      { name: 'downloadData', keyPath: null, autoIncrement: false, indexes: [] },
      { name: 'downloadInfo', keyPath: 'path', autoIncrement: false, indexes: [] },
      {
        name: 'queued',
        keyPath: 'id',
        autoIncrement: false,
        indexes: [{ name: 'messageId', keyPath: 'messageId', unique: false, multiEntry: false }],
      },
    ],
  });
});

test.describe('queued files', () => {
  test('written together, read by message, replaced by id, deleted by message', async ({ fs }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      const file = (id: string, messageId: string, body: string, preview: string | null) => ({
        id,
        messageId,
        name: `${id}.txt`,
        type: 'text/plain',
        size: body.length,
        file: new Blob([body], { type: 'text/plain' }),
        preview: preview === null ? null : new Blob([preview], { type: 'image/webp' }),
      });
      const read = async (messageId: string) =>
        Promise.all(
          ((await h.store.getQueued(u, messageId)) ?? []).map(async (r) => [
            r.id,
            r.name,
            r.size,
            await r.file.text(),
            r.preview && [await r.preview.text(), r.preview.type],
          ]),
        );
      const written = await h.store.putQueued(u, [
        file('f1', 'm1', 'one', 'p1'),
        file('f2', 'm1', 'two', null),
        file('f3', 'm2', 'three', null),
      ]);
      const first = await read('m1');
      const replaced = await h.store.putQueued(u, [
        { ...file('f2', 'm1', 'TWO!', null), name: 'renamed.txt' },
      ]);
      const second = await read('m1');
      await h.store.deleteQueued(u, 'm1');
      return {
        written,
        first,
        replaced,
        second,
        deleted: await read('m1'),
        other: await read('m2'),
        unknown: await read('m9'),
        logs: h.logs,
      };
    }, U);
    expect(got.written).toBe(true);
    expect(got.first).toEqual([
      ['f1', 'f1.txt', 3, 'one', ['p1', 'image/webp']],
      ['f2', 'f2.txt', 3, 'two', null],
    ]);
    expect(got.replaced).toBe(true);
    expect(got.second).toEqual([
      ['f1', 'f1.txt', 3, 'one', ['p1', 'image/webp']],
      ['f2', 'renamed.txt', 4, 'TWO!', null],
    ]);
    expect(got.deleted).toEqual([]);
    expect(got.other).toEqual([['f3', 'f3.txt', 5, 'three', null]]);
    expect(got.unknown).toEqual([]);
    expect(got.logs).toEqual([]);
  });

  test('a write that fails stores none of the message’s files', async ({ fs }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      const good = {
        id: 'f1',
        messageId: 'm1',
        name: 'a.txt',
        type: 'text/plain',
        size: 1,
        file: new Blob(['a']),
        preview: null,
      };
      // No key: the second put fails after the first one was made.
      const broken = { ...good, id: undefined } as unknown as typeof good;
      const written = await h.store.putQueued(u, [good, broken]);
      return { written, stored: await h.store.getQueued(u, 'm1'), logs: h.logs };
    }, U);
    expect(got.written).toBe(false);
    expect(got.stored).toEqual([]);
    expect(got.logs.map((l) => l.context)).toEqual(['fileStore.putQueued']);
    expect(got.logs[0]!.error).toMatch(/^DataError/);
  });

  test('damaged records are skipped without notice, and deleted with their message', async ({
    fs,
  }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      const name = `tessivo-files.${u}`;
      await h.store.getQueued(u, 'm'); // creates the database
      const whole = {
        id: 'ok',
        messageId: 'm',
        name: 'a.txt',
        type: 'text/plain',
        size: 1,
        file: new Blob(['a']),
        preview: null as Blob | null,
      };
      const { preview: _dropped, ...withoutPreview } = whole;
      const damaged: Record<string, unknown>[] = [
        { ...withoutPreview, id: 'no-preview' },
        { ...whole, id: 'preview-undefined', preview: undefined },
        { ...whole, id: 'preview-text', preview: 'data:image/webp;base64,' },
        { ...whole, id: 'file-text', file: 'a' },
        { ...whole, id: 'size-text', size: '1' },
        { ...whole, id: 'name-missing', name: undefined },
      ];
      await h.rawPut(name, 'queued', { ...whole, preview: new Blob(['p']), id: 'ok-preview' });
      await h.rawPut(name, 'queued', whole);
      for (const record of damaged) await h.rawPut(name, 'queued', record);
      const read = ((await h.store.getQueued(u, 'm')) ?? []).map((r) => r.id);
      await h.store.deleteQueued(u, 'm');
      return { read, left: await h.dump(name, 'queued'), logs: h.logs };
    }, U);
    expect(got.read).toEqual(['ok', 'ok-preview']);
    expect(got.left).toEqual([]);
    expect(got.logs).toEqual([]);
  });
});

// One step of a download-cache story: store a blob of `size` bytes under `key`, or read
// `key`. The fake clock advances by one before each step; the step's number is the byte
// every stored blob is filled with, so the data shows which write it came from.
type Step = ['store', string, number] | ['read', string];

test.describe('download cache with a limit of 100 bytes', () => {
  const cases: [string, Step[], string[]][] = [
    [
      'a file over the limit is refused and evicts nothing',
      [
        ['store', 'a', 60],
        ['store', 'big', 101],
      ],
      ['a 60 #1'],
    ],
    [
      'a file of exactly the limit is kept and evicts every other file',
      [
        ['store', 'a', 30],
        ['store', 'b', 30],
        ['store', 'full', 100],
      ],
      ['full 100 #3'],
    ],
    [
      'storing a cached key replaces it; its old size does not count',
      [
        ['store', 'a', 40],
        ['store', 'b', 40],
        ['store', 'b', 60],
      ],
      ['a 40 #1', 'b 60 #3'],
    ],
    [
      'a refused replacement leaves the earlier copy',
      [
        ['store', 'a', 50],
        ['store', 'a', 101],
      ],
      ['a 50 #1'],
    ],
    [
      'the least recently stored file goes first',
      [
        ['store', 'a', 40],
        ['store', 'b', 40],
        ['store', 'c', 40],
      ],
      ['b 40 #2', 'c 40 #3'],
    ],
    [
      'a read in between keeps the file read',
      [
        ['store', 'a', 40],
        ['store', 'b', 40],
        ['read', 'a'],
        ['store', 'c', 40],
      ],
      ['a 40 #1', 'c 40 #4'],
    ],
    [
      'as many go as needed, oldest first, and no more',
      [
        ['store', 'a', 25],
        ['store', 'b', 25],
        ['store', 'c', 25],
        ['store', 'd', 25],
        ['read', 'a'],
        ['store', 'e', 45],
      ],
      ['a 25 #1', 'd 25 #4', 'e 45 #6'],
    ],
    [
      'reading a key that is not cached writes nothing',
      [
        ['store', 'a', 10],
        ['read', 'zzz'],
      ],
      ['a 10 #1'],
    ],
  ];

  for (const [name, steps, want] of cases) {
    test(name, async ({ fs }) => {
      const got = await fs.page.evaluate(
        async ([u, steps]) => {
          const h = window.fileStoreHarness;
          h.configure({ downloadLimit: 100, fakeClock: true });
          const reads: (number | null)[] = [];
          for (const [i, step] of steps.entries()) {
            h.clock += 1;
            if (step[0] === 'store') {
              await h.store.storeDownload(u, step[1], h.blob(step[2], i + 1));
            } else {
              reads.push((await h.store.readDownload(u, step[1]))?.size ?? null);
            }
          }
          return { reads, stored: await h.downloads(u), logs: h.logs };
        },
        [U, steps] as const,
      );
      const info = got.stored.info as { path: string; size: number; lastUsed: number }[];
      const described = got.stored.data.map((d) => `${String(d.key)} ${d.size} #${d.first}`);
      expect(described).toEqual(want);
      // Every blob has its entry with the same size, and nothing else.
      expect(info.map((e) => `${e.path} ${e.size}`)).toEqual(
        got.stored.data.map((d) => `${String(d.key)} ${d.size}`),
      );
      // A read finds the whole blob of a kept file and null for any other.
      const expectedReads = steps
        .filter((s): s is ['read', string] => s[0] === 'read')
        .map(([, key]) => {
          const at = steps.findIndex((s) => s[0] === 'store' && s[1] === key);
          return at < 0 ? null : (steps[at] as ['store', string, number])[2];
        });
      expect(got.reads).toEqual(expectedReads);
      expect(got.logs).toEqual([]);
    });
  }

  test('a read refreshes the time of use', async ({ fs }) => {
    const info = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      h.configure({ downloadLimit: 100, fakeClock: true });
      h.clock = 5;
      await h.store.storeDownload(u, 'a', h.blob(10));
      h.clock = 9;
      await h.store.readDownload(u, 'a');
      return (await h.downloads(u)).info;
    }, U);
    expect(info).toEqual([{ path: 'a', size: 10, lastUsed: 9 }]);
  });

  test('malformed entries are neither counted nor evicted', async ({ fs }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      const name = `tessivo-files.${u}`;
      h.configure({ downloadLimit: 100, fakeClock: true });
      await h.store.readDownload(u, 'x'); // creates the database
      await h.rawPut(name, 'downloadInfo', { path: 'junk', size: '90', lastUsed: 0 });
      await h.rawPut(name, 'downloadData', h.blob(90), 'junk');
      await h.rawPut(name, 'downloadInfo', { path: 'nan', size: Number.NaN, lastUsed: 0 });
      await h.rawPut(name, 'downloadInfo', { path: 'old', size: 70, lastUsed: Number.NaN });
      h.clock = 10;
      await h.store.storeDownload(u, 'a', h.blob(60));
      h.clock = 11;
      await h.store.storeDownload(u, 'b', h.blob(60));
      const stored = await h.downloads(u);
      return {
        info: (stored.info as { path: string }[]).map((e) => e.path),
        data: stored.data.map((d) => d.key),
        logs: h.logs,
      };
    }, U);
    expect(got.info).toEqual(['b', 'junk', 'nan', 'old']);
    expect(got.data).toEqual(['b', 'junk']);
    expect(got.logs).toEqual([]);
  });

  test('concurrent stores never overfill the cache', async ({ fs }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      h.configure({ downloadLimit: 100 });
      await Promise.all(
        ['a', 'b', 'c', 'd', 'e'].map((key) => h.store.storeDownload(u, key, h.blob(40))),
      );
      const stored = await h.downloads(u);
      return { sizes: stored.data.map((d) => d.size ?? 0), info: stored.info.length };
    }, U);
    expect(got.sizes).toEqual([40, 40]);
    expect(got.info).toBe(2);
  });

  test('forgotten keys leave both stores; unknown keys are no trouble', async ({ fs }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      await h.store.storeDownload(u, 'c/m/f1.pdf', h.blob(3));
      await h.store.storeDownload(u, 'c/m/f1-preview.webp', h.blob(2));
      await h.store.storeDownload(u, 'avatars/u/a.webp', h.blob(1));
      await h.store.forgetDownloads(u, ['c/m/f1.pdf', 'c/m/f1-preview.webp', 'c/m/none']);
      const stored = await h.downloads(u);
      return {
        info: (stored.info as { path: string }[]).map((e) => e.path),
        data: stored.data.map((d) => d.key),
        read: await h.store.readDownload(u, 'c/m/f1.pdf'),
        logs: h.logs,
      };
    }, U);
    expect(got).toEqual({
      info: ['avatars/u/a.webp'],
      data: ['avatars/u/a.webp'],
      read: null,
      logs: [],
    });
  });

  test('a conversation that went away takes its files along and no one else’s', async ({ fs }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      for (const path of [
        'c1/m/f.pdf',
        'c1/m/p-preview.webp',
        'c1/n/😀.png',
        'c10/m/f.pdf',
        'c2/m/f.pdf',
        'c1',
      ]) {
        await h.store.storeDownload(u, path, h.blob(1));
      }
      await h.store.forgetConversation(u, 'c1');
      const stored = await h.downloads(u);
      return {
        info: (stored.info as { path: string }[]).map((e) => e.path),
        data: stored.data.map((d) => d.key),
        logs: h.logs,
      };
    }, U);
    expect(got).toEqual({
      info: ['c1', 'c10/m/f.pdf', 'c2/m/f.pdf'],
      data: ['c1', 'c10/m/f.pdf', 'c2/m/f.pdf'],
      logs: [],
    });
  });
});

test('with the real 200 MiB limit: exactly the limit is kept, one byte more is not', async ({
  fs,
}) => {
  const got = await fs.page.evaluate(
    async ([u, limit]) => {
      const h = window.fileStoreHarness;
      await h.store.storeDownload(u, 'small-1', h.blob(1));
      await h.store.storeDownload(u, 'small-2', h.blob(1));
      await h.store.storeDownload(u, 'full', h.blob(limit, 7));
      const afterFull = (await h.downloads(u)).data;
      await h.store.storeDownload(u, 'over', h.blob(limit + 1));
      const afterOver = (await h.downloads(u)).data;
      return { afterFull, afterOver, logs: h.logs };
    },
    [U, 200 * MiB] as const,
  );
  expect(got.afterFull).toEqual([{ key: 'full', size: 200 * MiB, first: 7 }]);
  expect(got.afterOver).toEqual(got.afterFull);
  expect(got.logs).toEqual([]);
});

test.describe('clean-ups', () => {
  test('clearUser deletes the database; late work cannot bring it back, the user’s return can', async ({
    fs,
  }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      const queued = {
        id: 'f1',
        messageId: 'm1',
        name: 'a.txt',
        type: 'text/plain',
        size: 1,
        file: new Blob(['a']),
        preview: null,
      };
      await h.store.putQueued(u, [queued]);
      await h.store.storeDownload(u, 'k', h.blob(5));
      await h.store.clearUser(u);
      const afterClear = await h.databases();
      // Late work of the user who left: a download that finishes, a send that ends.
      const late = await Promise.all([
        h.store.storeDownload(u, 'late', h.blob(3)),
        h.store.putQueued(u, [queued]),
        h.store.getQueued(u, 'm1'),
        h.store.readDownload(u, 'k'),
      ]);
      const afterLate = await h.databases();
      // Back again: the next use opens an empty database.
      h.store.welcome(u);
      const queuedAfter = await h.store.getQueued(u, 'm1');
      const readAfter = await h.store.readDownload(u, 'k');
      await h.store.storeDownload(u, 'k2', h.blob(2));
      return {
        afterClear,
        late: late.slice(1),
        afterLate,
        queuedAfter,
        readAfter,
        afterReopen: await h.databases(),
        stored: await h.downloads(u),
        logs: h.logs,
      };
    }, U);
    expect(got.afterClear).not.toContain(DB);
    expect(got.late).toEqual([false, null, null]);
    expect(got.afterLate).not.toContain(DB);
    expect(got.queuedAfter).toEqual([]);
    expect(got.readAfter).toBeNull();
    expect(got.afterReopen).toContain(DB);
    expect(got.stored.data.map((d) => d.key)).toEqual(['k2']);
    expect(got.logs).toEqual([]);
  });

  test('clearUser lets a write already started finish, then deletes it', async ({ fs }) => {
    const got = await fs.page.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      const queued = {
        id: 'f1',
        messageId: 'm1',
        name: 'a.txt',
        type: 'text/plain',
        size: 1,
        file: new Blob(['a']),
        preview: null,
      };
      const [written] = await Promise.all([h.store.putQueued(u, [queued]), h.store.clearUser(u)]);
      h.store.welcome(u);
      return { written, left: await h.store.getQueued(u, 'm1'), logs: h.logs };
    }, U);
    expect(got).toEqual({ written: true, left: [], logs: [] });
  });

  test('clearAll deletes every user’s database and keeps everyone else’s', async ({ fs }) => {
    const got = await fs.page.evaluate(async () => {
      const h = window.fileStoreHarness;
      const foreign = ['other-app', 'tessivo-files.', 'tessivo-files', 'tessivo-filesX.u'];
      for (const name of foreign) await h.createForeign(name);
      // Both users' connections stay open in the store's cache.
      await h.store.storeDownload('u1', 'k', h.blob(1));
      await h.store.storeDownload('u2', 'k', h.blob(1));
      const before = await h.databases();
      await h.store.clearAll();
      const after = await h.databases();
      const readAfter = await h.store.readDownload('u1', 'k');
      await h.store.storeDownload('u1', 'k', h.blob(4));
      const readAgain = (await h.store.readDownload('u1', 'k'))?.size ?? null;
      return { foreign, before, after, readAfter, readAgain, logs: h.logs };
    });
    expect(got.before).toEqual([...got.foreign, 'tessivo-files.u1', 'tessivo-files.u2'].sort());
    expect(got.after).toEqual([...got.foreign].sort());
    expect(got.readAfter).toBeNull();
    expect(got.readAgain).toBe(4);
    expect(got.logs).toEqual([]);
  });

  test('an empty user id touches no database', async ({ fs }) => {
    const got = await fs.page.evaluate(async () => {
      const h = window.fileStoreHarness;
      await h.createForeign('tessivo-files.');
      await h.store.clearUser('');
      await h.store.storeDownload('', 'k', h.blob(1));
      const read = await h.store.getQueued('', 'm');
      return { read, schema: await h.schema('tessivo-files.'), logs: h.logs };
    });
    expect(got.read).toBeNull();
    expect(got.schema).toEqual({ version: 1, stores: [] });
    expect(got.logs.map((l) => l.context)).toEqual([
      'fileStore.clearUser',
      'fileStore.storeDownload',
      'fileStore.getQueued',
    ]);
  });
});

test.describe('two windows', () => {
  // Bounds a clean-up that would hang if the other window kept its connection.
  const within = (page: Page, what: 'clearUser' | 'clearAll', userId: string) =>
    page.evaluate(
      async ([what, u]) => {
        const h = window.fileStoreHarness;
        // After a clearUser the user comes back (signs in again) before the store is used.
        const work =
          what === 'clearUser'
            ? h.store.clearUser(u).then(() => h.store.welcome(u))
            : h.store.clearAll();
        const timer = new Promise<string>((r) => setTimeout(() => r('still waiting'), 5000));
        return Promise.race([work.then(() => 'done'), timer]);
      },
      [what, userId] as const,
    );

  for (const what of ['clearUser', 'clearAll'] as const) {
    test(`${what} in one window closes the other's connection; both reopen afresh`, async ({
      fs,
    }) => {
      const a = fs.page;
      const b = await fs.openPage();
      await a.evaluate(
        (u) => window.fileStoreHarness.store.storeDownload(u, 'k', new Blob(['a'])),
        U,
      );
      await b.evaluate((u) => window.fileStoreHarness.store.readDownload(u, 'k'), U);

      expect(await within(b, what, U)).toBe('done');

      const readInA = await a.evaluate(async (u) => {
        const h = window.fileStoreHarness;
        const before = await h.store.readDownload(u, 'k');
        await h.store.storeDownload(u, 'k2', new Blob(['from a']));
        return before;
      }, U);
      expect(readInA).toBeNull();
      const readInB = await b.evaluate(async (u) => {
        const blob = await window.fileStoreHarness.store.readDownload(u, 'k2');
        return blob && blob.text();
      }, U);
      expect(readInB).toBe('from a');
      for (const page of [a, b]) {
        expect(await page.evaluate(() => window.fileStoreHarness.logs)).toEqual([]);
      }
    });
  }

  test('an upgrade by a later version in another window is not held up', async ({ fs }) => {
    const a = fs.page;
    const b = await fs.openPage();
    await a.evaluate((u) => window.fileStoreHarness.store.getQueued(u, 'm'), U);
    expect(await b.evaluate((db) => window.fileStoreHarness.holdOpen(db, 2), DB)).toBe('open');
    // This version cannot use the upgraded database: the operation fails quietly, logged.
    const got = await a.evaluate(async (u) => {
      const h = window.fileStoreHarness;
      return { queued: await h.store.getQueued(u, 'm'), logs: h.logs };
    }, U);
    // Null, not an empty list: a store that cannot be read says nothing about the files.
    expect(got.queued).toBeNull();
    expect(got.logs.map((l) => l.context)).toEqual(['fileStore.getQueued']);
    expect(got.logs[0]!.error).toMatch(/^VersionError/);
  });
});

test('starting signed out removes every user’s files and keeps other databases', async ({ fs }) => {
  await fs.page.evaluate(async () => {
    const h = window.fileStoreHarness;
    await h.createForeign('other-app');
    await h.store.storeDownload('earlier-user', 'k', h.blob(1));
  });
  await fs.page.close();
  const app = await fs.context.newPage();
  await app.goto('/');
  await expect(app.locator('#app h1').first()).toBeVisible();
  await expect
    .poll(() => app.evaluate(async () => (await indexedDB.databases()).map((d) => d.name)))
    .toEqual(['other-app']);
});
