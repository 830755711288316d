// The outbox in Chromium against the real backend, through a proxy that writes down every
// request and, where a case needs it, loses an answer or says again what the backend said:
// messages written offline go out in order, a resend after a lost answer is stored once,
// refusals and damaged stored entries cost only themselves, and messages with pictures
// upload each object once, again only when the backend asks, and after a restart only
// what was not up yet. What reached the backend is read from its database.

import { randomUUID } from 'node:crypto';
import { backendUrl, onHost } from './env';
import { test as base, expect } from './fixtures';
import {
  openOutboxPage,
  signUpUser,
  skipWithoutFileStorage,
  type OutboxPage,
  type TestUser,
} from './filesHarness';
import type { OutboxEntry } from '../../client/messaging/outboxFormat';
import type { MadeFile } from './pages/outbox';
import { query } from './support/database';
import { FaultProxy, type Exchange } from './support/faultProxy';
import { skipUnlessAlone, startDatabase, stopDatabase } from './support/postgres';

const SEND = { method: 'POST', path: /\/rest\/v1\/rpc\/send_message$/ };
const TUS = /\/storage\/v1\/upload\/resumable/;
const CREATE = { method: 'POST', path: TUS };

interface Desk {
  outbox: OutboxPage;
  user: TestUser;
  proxy: FaultProxy;
  /** A channel of the user's. */
  conversationId: string;
}

const test = base.extend<{ desk: Desk; withFiles: boolean }>({
  /** The test sends files: it needs a backend that serves file storage. */
  withFiles: [false, { option: true }],
  desk: async ({ appBrowser, mailbox, withFiles }, use, testInfo) => {
    if (withFiles) await skipWithoutFileStorage(testInfo);
    const proxy = await FaultProxy.start(backendUrl);
    const outbox = await openOutboxPage(appBrowser, proxy.url);
    const user = await signUpUser(outbox, mailbox, 'Writer');
    const conversationId = await outbox.call((h, u) => h.createChannel('outbox', u), user.userId);
    if (!conversationId) throw new Error('the channel was not created');
    proxy.log.length = 0;
    await use({ outbox, user, proxy, conversationId });
    await outbox.context.close();
    await proxy.stop();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

interface StoredMessage {
  id: string;
  sender_id: string;
  body: string;
  client_sent_at: Date | null;
  created_at: Date;
}

/** The conversation's messages as the database holds them, in timeline order. */
const storedMessages = (conversationId: string) =>
  query<StoredMessage>(
    `select id::text, sender_id::text, body, client_sent_at, created_at
       from public.messages where conversation_id = $1 order by created_at, id`,
    [conversationId],
  );

interface StoredAttachment {
  storage_path: string;
  preview_path: string | null;
  file_name: string;
  mime_type: string;
  size_bytes: string;
}

const storedAttachments = (messageId: string) =>
  query<StoredAttachment>(
    `select storage_path, preview_path, file_name, mime_type, size_bytes::text
       from public.message_attachments where message_id = $1 order by storage_path`,
    [messageId],
  );

/** The entries as the page's outbox holds them: body and state, in queue order. */
const states = (outbox: OutboxPage) =>
  outbox.call((h) => h.entries().map((e) => [e.body, e.state, e.error] as const), null);

interface StoredValue {
  id: string;
  body: string;
  clientSentAt: string;
  files?: unknown[];
  [field: string]: unknown;
}

/** A stored entry as a run of the program writes it. */
function storedEntry(desk: Desk, body: string, more: Partial<StoredValue> = {}): StoredValue {
  return {
    id: randomUUID(),
    conversationId: desk.conversationId,
    senderId: desk.user.userId,
    body,
    clientSentAt: new Date().toISOString(),
    state: 'queued',
    error: null,
    files: [],
    ...more,
  };
}

/** The states an entry went through, each once per stretch. */
function stretches(states: (string | undefined)[]): (string | undefined)[] {
  return states.filter((state, i) => i === 0 || state !== states[i - 1]);
}

/** The backend's error code in a logged answer. */
const codeOf = (e: Exchange) => (JSON.parse(e.responseBody ?? '{}') as { code?: string }).code;

test('three messages written offline go out in the order written when the online event comes', async ({
  desk,
}) => {
  const { outbox, proxy, user, conversationId: C } = desk;
  await outbox.call((h, u) => h.open(u), user.userId);
  await outbox.context.setOffline(true);
  const bodies = ['Leaving the harbour now', 'Wind is picking up', 'Anchored behind the reef'];
  for (const body of bodies) {
    expect(await outbox.call((h, a) => h.send(a.C, a.body, []), { C, body })).toBe(true);
  }
  // Each of them is on the device at once, and waits there: the link is down.
  await expect.poll(() => states(outbox)).toEqual(bodies.map((body) => [body, 'queued', null]));
  const stored = (await outbox.call((h, u) => h.stored(u), user.userId)) as StoredValue[];
  expect(stored.map((e) => e.body)).toEqual(bodies);
  expect(proxy.seen(SEND)).toEqual([]);

  await outbox.context.setOffline(false);
  await expect.poll(() => states(outbox)).toEqual([]);
  const rows = await storedMessages(C);
  expect(rows.map((r) => r.body)).toEqual(bodies);
  expect(rows.every((r) => r.sender_id === user.userId)).toBe(true);
  // One call each, one after another, each answered with its stored row.
  expect(proxy.seen(SEND).map((e) => e.status)).toEqual([200, 200, 200]);
  const sent = await outbox.call((h) => h.sent, null);
  expect(sent.map((m) => [m.id, m.body, m.attachments])).toEqual(
    rows.map((r) => [r.id, r.body, []]),
  );
  // The time each was written travels with it, in the order written.
  expect(rows.map((r) => r.client_sent_at?.toISOString())).toEqual(
    stored.map((e) => e.clientSentAt),
  );
  expect(await outbox.call((h, u) => h.stored(u), user.userId)).toEqual([]);
  expect(await outbox.call((h) => h.logs, null)).toEqual([]);
});

test('PostgreSQL away for 20 s while three messages are sent: all three stored once, in order, none shown failed', async ({
  desk,
}, testInfo) => {
  skipUnlessAlone(testInfo);
  test.setTimeout(150_000);
  const { outbox, proxy, user, conversationId: C } = desk;
  await outbox.call((h, u) => h.open(u), user.userId);
  const bodies = ['Engine room flooding', 'Pumps running', 'Water level dropping'];
  await stopDatabase();
  const stoppedAt = Date.now();
  try {
    for (const body of bodies) {
      expect(await outbox.call((h, a) => h.send(a.C, a.body, []), { C, body })).toBe(true);
    }
    // The backend answers while its database is away, and the answer means "not now".
    await expect.poll(() => proxy.seen(SEND).length).toBeGreaterThan(0);
    await new Promise((resolve) =>
      setTimeout(resolve, Math.max(0, 20_000 - (Date.now() - stoppedAt))),
    );
    expect(await states(outbox)).toEqual(bodies.map((body) => [body, 'queued', null]));
  } finally {
    await startDatabase();
  }
  // No trigger of its own: the outbox's poll finds the database back.
  await expect.poll(() => states(outbox), { timeout: 45_000 }).toEqual([]);

  const rows = await storedMessages(C);
  expect(rows.map((r) => r.body)).toEqual(bodies);
  const sends = proxy.seen(SEND);
  const refusedWhileAway = sends.filter((e) => e.status !== 200);
  expect(refusedWhileAway.length).toBeGreaterThan(0);
  expect(new Set(refusedWhileAway.map((e) => e.status))).toEqual(new Set([503]));
  expect(sends.filter((e) => e.status === 200)).toHaveLength(3);
  // Never a failed row on the way, and nothing logged: the database restarting is no fault.
  const changes = await outbox.call((h) => h.changes, null);
  expect(changes.flat().map((c) => c.state)).not.toContain('failed');
  expect(await outbox.call((h) => h.logs, null)).toEqual([]);
});

test('a send whose answer was lost is stored once: the resend meets 23505 and reads the message back', async ({
  desk,
}) => {
  const { outbox, proxy, user, conversationId: C } = desk;
  await outbox.call((h, u) => h.open(u), user.userId);
  proxy.drop(SEND);
  expect(await outbox.call((h, c) => h.send(c, 'Did this reach you?', []), C)).toBe(true);

  // The backend stored it, but the answer never came: the client keeps it queued.
  await expect.poll(() => proxy.seen(SEND).map((e) => e.dropped)).toEqual([true]);
  await expect.poll(() => states(outbox)).toEqual([['Did this reach you?', 'queued', null]]);
  const [entry] = await outbox.call((h) => h.entries(), null);
  expect((await storedMessages(C)).map((r) => r.id)).toEqual([entry!.id]);
  expect(await outbox.call((h) => h.sent, null)).toEqual([]);

  // The next drain sends it again under the same id.
  await outbox.call((h) => h.flush(), null);
  await expect.poll(() => states(outbox)).toEqual([]);
  const sends = proxy.seen(SEND);
  expect(sends.map((e) => [e.status, codeOf(e)])).toEqual([
    [200, undefined],
    [409, '23505'],
  ]);
  const readBack = proxy.seen({
    method: 'GET',
    path: new RegExp(`/rest/v1/messages\\?.*id=eq\\.${entry!.id}`),
  });
  expect(readBack.map((e) => e.status)).toEqual([200]);
  expect(readBack[0]!.at).toBeGreaterThanOrEqual(sends[1]!.at);

  const rows = await storedMessages(C);
  expect(rows.map((r) => [r.id, r.body])).toEqual([[entry!.id, 'Did this reach you?']]);
  // What the timeline gets is the stored message as read back, files (none) included.
  const sent = await outbox.call((h) => h.sent, null);
  expect(sent).toEqual([
    {
      id: entry!.id,
      conversationId: C,
      senderId: user.userId,
      body: 'Did this reach you?',
      replyTo: null,
      clientSentAt: expect.any(String),
      createdAt: expect.any(String),
      editedAt: null,
      deletedAt: null,
      attachments: [],
    },
  ]);
  expect(Date.parse(sent[0]!.createdAt)).toBe(rows[0]!.created_at.getTime());
  expect(Date.parse(sent[0]!.clientSentAt!)).toBe(Date.parse(entry!.clientSentAt));
  expect(await outbox.call((h, u) => h.stored(u), user.userId)).toEqual([]);
  expect(await outbox.call((h) => h.logs, null)).toEqual([]);
});

test('a malformed stored entry is dropped by itself; the entries around it go out', async ({
  desk,
}) => {
  const { outbox, proxy, user, conversationId: C } = desk;
  const first = storedEntry(desk, 'Queued before the damage');
  // The program stopped while this one was on its way: it goes out again.
  const second = storedEntry(desk, 'Was being sent', { state: 'sending' });
  // Written before files were kept with entries: none.
  const third = storedEntry(desk, 'Queued by an older version');
  delete third.files;
  const fileId = randomUUID();
  const damaged = storedEntry(desk, 'Never sent', {
    files: [
      {
        id: fileId,
        name: 'log.txt',
        type: 'text/plain',
        size: 3,
        path: `${C}/x/${fileId}.txt`,
        previewPath: null,
        uploaded: true,
        // previewUploaded is missing.
      },
    ],
  });
  await outbox.call((h, a) => h.store(a.u, a.value), {
    u: user.userId,
    value: [first, damaged, second, 'not an entry', third],
  });
  await outbox.call((h, u) => h.open(u), user.userId);

  await expect.poll(() => states(outbox)).toEqual([]);
  const rows = await storedMessages(C);
  expect(rows.map((r) => [r.id, r.body])).toEqual(
    [first, second, third].map((e) => [e.id, e.body]),
  );
  expect(proxy.seen(SEND)).toHaveLength(3);
  // Nothing of the damaged entry is left on the device either.
  expect(await outbox.call((h, u) => h.stored(u), user.userId)).toEqual([]);
});

test('refused messages fail by themselves, with the reason; the ones behind them go out', async ({
  desk,
}) => {
  const { outbox, proxy, user, conversationId: C } = desk;
  const refusals = [
    {
      // A channel the user was removed from while offline.
      conversationId: randomUUID(),
      body: 'Anyone on watch?',
      reason: "You can't post in this conversation right now.",
    },
    { conversationId: C, body: 'x'.repeat(8001), reason: 'The message is too long.' },
    { conversationId: C, body: '', reason: "The message couldn't be sent as it is." },
  ];
  const accepted = ['Second one', 'Fourth one', 'Last one'];
  await outbox.call((h, u) => h.open(u), user.userId);
  await outbox.context.setOffline(true);
  for (const [i, refused] of refusals.entries()) {
    for (const [c, body] of [
      [refused.conversationId, refused.body],
      [C, accepted[i]!],
    ] as const) {
      expect(await outbox.call((h, a) => h.send(a.c, a.body, []), { c, body })).toBe(true);
    }
  }
  await expect
    .poll(async () => (await states(outbox)).map((s) => s[1]))
    .toEqual(Array(6).fill('queued'));
  await outbox.context.setOffline(false);

  const failed = refusals.map((r) => [r.body, 'failed', r.reason]);
  await expect.poll(() => states(outbox)).toEqual(failed);
  expect((await storedMessages(C)).map((r) => r.body)).toEqual(accepted);
  expect(proxy.seen(SEND).map((e) => [e.status, codeOf(e)])).toEqual([
    [403, '42501'],
    [200, undefined],
    [400, '23514'],
    [200, undefined],
    [400, '22023'],
    [200, undefined],
  ]);
  const logs = await outbox.call((h) => h.logs, null);
  expect(logs.map((l) => l.context)).toEqual(['messages.send', 'messages.send', 'messages.send']);

  // They stay failed across a restart until the user acts: nothing is tried again.
  await outbox.reload();
  await outbox.call((h, u) => h.open(u), user.userId);
  expect(await states(outbox)).toEqual(failed);
  expect(await outbox.call((h) => h.changes, null)).toEqual([]);
  expect(proxy.seen(SEND)).toHaveLength(6);
});

test.describe('messages with pictures', () => {
  test.use({ withFiles: true });

  /** A picture with a preview, made in the page from `seed`. */
  const picture = (name: string, size: number, seed: number): MadeFile => ({
    id: randomUUID(),
    name,
    type: 'image/jpeg',
    size,
    seed,
    preview: { size: 20000 + seed, type: 'image/webp' },
  });

  /** The object an upload creation names. */
  const objectName = (e: Exchange) => {
    const metadata = String(e.headers['upload-metadata'] ?? '');
    const pair = metadata.split(',').find((p) => p.startsWith('objectName '));
    return pair ? Buffer.from(pair.slice('objectName '.length), 'base64').toString('utf8') : null;
  };

  test('P0002 uploads the files again once in a drain; a second P0002 leaves the message queued', async ({
    desk,
  }) => {
    const { outbox, proxy, user, conversationId: C } = desk;
    // An entry whose objects were up once, and have gone from storage since.
    const photo = picture('Reef.jpg', 300_000, 3);
    const entry = storedEntry(desk, 'The reef at low tide');
    const paths = await outbox.call(
      (h, a) => h.paths(a.C, a.id, a.photo.id, a.photo.name, 'image/webp'),
      { C, id: entry.id, photo },
    );
    entry.files = [
      {
        id: photo.id,
        name: photo.name,
        type: photo.type,
        size: photo.size,
        path: paths.path,
        previewPath: paths.previewPath,
        uploaded: true,
        previewUploaded: true,
      },
    ];
    expect(
      await outbox.call((h, a) => h.keepFiles(a.u, a.id, [a.photo]), {
        u: user.userId,
        id: entry.id,
        photo,
      }),
    ).toBe(true);
    await outbox.call((h, a) => h.store(a.u, [a.entry]), { u: user.userId, entry });

    // The backend misses the objects; after one upload of both, it misses them again.
    proxy.pass(SEND, 1);
    proxy.repeat(SEND, 1);
    await outbox.call((h, u) => h.open(u), user.userId);
    await expect.poll(() => proxy.seen(SEND).map(codeOf)).toEqual(['P0002', 'P0002']);
    await expect.poll(() => states(outbox)).toEqual([[entry.body, 'queued', null]]);
    expect(proxy.seen(CREATE).map(objectName)).toEqual([paths.path, paths.previewPath]);
    // The drain stopped there: the entry was set queued and not taken again.
    const changes = await outbox.call((h) => h.changes.map((c) => c[0]?.state), null);
    expect(stretches(changes)).toEqual(['sending', 'queued', 'sending', 'queued']);
    const [held] = await outbox.call((h) => h.entries(), null);
    expect(held!.files.map((f) => [f.uploaded, f.previewUploaded])).toEqual([[true, true]]);
    expect(await storedMessages(C)).toEqual([]);

    // The next trigger sends it; the objects are up, so nothing is uploaded again.
    await outbox.call((h) => h.flush(), null);
    await expect.poll(() => states(outbox)).toEqual([]);
    expect(proxy.seen(SEND).map((e) => e.status)).toEqual([
      proxy.seen(SEND)[0]!.status,
      proxy.seen(SEND)[0]!.status,
      200,
    ]);
    expect(proxy.seen(CREATE)).toHaveLength(2);
    expect((await storedMessages(C)).map((r) => r.id)).toEqual([entry.id]);
    expect(await storedAttachments(entry.id)).toEqual([
      {
        storage_path: paths.path,
        preview_path: paths.previewPath,
        file_name: 'Reef.jpg',
        mime_type: 'image/jpeg',
        size_bytes: String(photo.size),
      },
    ]);
    const sent = await outbox.call((h) => h.sent, null);
    expect(sent.map((m) => m.attachments)).toEqual([
      [
        {
          id: photo.id,
          name: 'Reef.jpg',
          type: 'image/jpeg',
          size: photo.size,
          path: paths.path,
          previewPath: paths.previewPath,
        },
      ],
    ]);
    expect(
      await outbox.call((h, a) => h.keptFiles(a.u, a.id), { u: user.userId, id: entry.id }),
    ).toEqual([]);
  });

  test('two pictures cut off after the first object resume with only the rest after a reload', async ({
    desk,
  }) => {
    const { outbox, proxy, user, conversationId: C } = desk;
    const pictures = [picture('Bow.jpg', 400_000, 5), picture('Stern.jpg', 500_000, 7)];
    // The first object goes up whole; the link breaks in the middle of the second.
    proxy.pass(CREATE, 1);
    proxy.hold(CREATE, 4096);
    await outbox.call((h, u) => h.open(u), user.userId);
    expect(
      await outbox.call((h, a) => h.send(a.C, 'Both ends of the boat', a.pictures), {
        C,
        pictures,
      }),
    ).toBe(true);
    await expect.poll(() => proxy.holding).toBe(1);
    const [entry] = await outbox.call((h) => h.entries(), null);
    const objects = entry!.files.flatMap((f) => [f.path, f.previewPath!]);
    expect(proxy.seen(CREATE).map(objectName)).toEqual(objects.slice(0, 2));
    // The first object's mark is on the device already.
    const stored = (await outbox.call((h, u) => h.stored(u), user.userId)) as OutboxEntry[];
    expect(stored[0]!.files.map((f) => [f.uploaded, f.previewUploaded])).toEqual([
      [true, false],
      [false, false],
    ]);

    await outbox.reload();
    const restart = proxy.log.length;
    await outbox.call((h, u) => h.open(u), user.userId);
    await expect.poll(() => states(outbox)).toEqual([]);
    const after = proxy.log.slice(restart).filter((e) => TUS.test(e.path));
    // Nothing names the first object again; the others go up once each, whole.
    const sizes = pictures.flatMap((p) => [p.size, p.preview!.size]);
    expect(after.map((e) => [e.method, objectName(e), e.bodyBytes, e.status])).toEqual(
      objects.slice(1).map((object, i) => ['POST', object, sizes[i + 1], 201]),
    );

    expect((await storedMessages(C)).map((r) => [r.id, r.body])).toEqual([
      [entry!.id, 'Both ends of the boat'],
    ]);
    expect(await storedAttachments(entry!.id)).toEqual(
      entry!.files
        .map((f) => ({
          storage_path: f.path,
          preview_path: f.previewPath,
          file_name: f.name,
          mime_type: 'image/jpeg',
          size_bytes: String(f.size),
        }))
        // The database's order: byte by byte.
        .sort((a, b) => (a.storage_path < b.storage_path ? -1 : 1)),
    );
  });
});
