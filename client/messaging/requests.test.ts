// How backend answers become outcomes: the page reads and one send_message attempt. The
// backend client is the real one, so the failures have the shapes it really gives; only
// its transport is scripted. The real backend answers the same in tests/e2e/outbox.spec.ts.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

let client: SupabaseClient;
vi.mock('../backend/client', () => ({ backendClient: () => client }));

const { latest, older, sendMessage } = await import('./messageService');
const { messageFromRow } = await import('./message');

type Reply = (path: string, body: string | null) => Response | Promise<Response>;
let reply: Reply;
let requests: { path: string; query: string; body: string | null }[];
let logged: string[];

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const pgError = (code: string, status = 400) =>
  json({ code, message: `error ${code}`, details: null, hint: null }, status);

const C = '6f1c1d2e-0000-4000-8000-000000000001';
const M = '6f1c1d2e-0000-4000-8000-0000000000aa';
const T = '2026-11-26T08:15:00.123456+00:00';
const row = {
  id: M,
  conversation_id: C,
  sender_id: 'u',
  body: 'hi',
  reply_to: null,
  client_sent_at: T,
  created_at: T,
  edited_at: null,
  deleted_at: null,
};
const entry = {
  id: M,
  conversationId: C,
  senderId: 'u',
  body: 'hi',
  clientSentAt: T,
  state: 'sending' as const,
  error: null,
  files: [
    {
      id: 'f1',
      name: 'a.png',
      type: 'image/png',
      size: 9,
      path: `${C}/${M}/f1.png`,
      previewPath: `${C}/${M}/f1-preview.webp`,
      uploaded: true,
      previewUploaded: true,
    },
  ],
};

let clients = 0;
beforeEach(() => {
  requests = [];
  logged = [];
  vi.spyOn(console, 'error').mockImplementation((first: unknown) => {
    logged.push(String(first).replace('[tessivo] ', ''));
  });
  client = createClient('http://backend.test', 'sb_publishable_test', {
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `req-${++clients}` },
    global: {
      fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = new URL(input instanceof Request ? input.url : String(input));
        const body = typeof init?.body === 'string' ? init.body : null;
        requests.push({ path: url.pathname, query: url.search, body });
        return reply(url.pathname, body);
      },
    },
  });
});

afterEach(() => vi.useRealTimers());

const offline: Reply = () => {
  throw new TypeError('Failed to fetch');
};

describe('sendMessage', () => {
  test('stored: the row comes back with the files just named', async () => {
    reply = () => json(row);
    const outcome = await sendMessage(entry);
    expect(JSON.parse(requests[0]!.body!)).toEqual({
      p_id: M,
      p_conversation_id: C,
      p_body: 'hi',
      p_client_sent_at: T,
      p_attachments: [
        {
          storage_path: `${C}/${M}/f1.png`,
          preview_path: `${C}/${M}/f1-preview.webp`,
          file_name: 'a.png',
        },
      ],
    });
    expect(outcome).toEqual({
      kind: 'sent',
      message: {
        id: M,
        conversationId: C,
        senderId: 'u',
        body: 'hi',
        replyTo: null,
        clientSentAt: T,
        createdAt: T,
        editedAt: null,
        deletedAt: null,
        attachments: [
          {
            id: 'f1',
            name: 'a.png',
            type: 'image/png',
            size: 9,
            path: `${C}/${M}/f1.png`,
            previewPath: `${C}/${M}/f1-preview.webp`,
          },
        ],
      },
    });
    expect(logged).toEqual([]);
  });

  test.each<[string, Reply, unknown, string[]]>([
    ['no connection: retry, not logged', offline, { kind: 'retry' }, []],
    ['P0002: upload again', () => pgError('P0002'), { kind: 'reupload' }, []],
    [
      '42501',
      () => pgError('42501', 403),
      { kind: 'refused', reason: "You can't post in this conversation right now." },
      ['messages.send'],
    ],
    [
      '23514',
      () => pgError('23514'),
      { kind: 'refused', reason: 'The message is too long.' },
      ['messages.send'],
    ],
    [
      '22023',
      () => pgError('22023'),
      { kind: 'refused', reason: "The message couldn't be sent as it is." },
      ['messages.send'],
    ],
    [
      'another code',
      () => pgError('XX000', 500),
      { kind: 'refused', reason: 'Something went wrong. Try again.' },
      ['messages.send'],
    ],
    // Trouble that passes keeps the message queued, and is no fault of the client's.
    ['the database out of reach (503)', () => pgError('PGRST000', 503), { kind: 'retry' }, []],
    ['every connection taken (503)', () => pgError('PGRST003', 503), { kind: 'retry' }, []],
    ['the database shutting down', () => pgError('57P01', 503), { kind: 'retry' }, []],
    ['a deadlock', () => pgError('40P01', 500), { kind: 'retry' }, []],
    ['the access token expired (401)', () => pgError('PGRST301', 401), { kind: 'retry' }, []],
    [
      "a gateway's page instead of an answer (502)",
      () => new Response('<html><body>Bad Gateway</body></html>', { status: 502 }),
      { kind: 'retry' },
      [],
    ],
    [
      'a gateway with nothing to say (504)',
      () => new Response('', { status: 504 }),
      { kind: 'retry' },
      [],
    ],
    ['throttled (429)', () => json({ message: 'slow down' }, 429), { kind: 'retry' }, []],
    [
      'an answer that is not a message row',
      () => json({ id: M }),
      { kind: 'refused', reason: 'Something went wrong. Try again.' },
      ['messages.send'],
    ],
  ])('%s', async (_name, answer, outcome, logs) => {
    reply = answer;
    expect(await sendMessage(entry)).toEqual(outcome);
    expect(logged).toEqual(logs);
  });

  test('no answer within 30 s: retry, not logged', async () => {
    vi.useFakeTimers();
    reply = () => new Promise<Response>(() => {});
    const pending = sendMessage(entry);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await pending).toEqual({ kind: 'retry' });
    expect(logged).toEqual([]);
  });

  describe('23505: an earlier attempt got through', () => {
    const withFiles = {
      ...row,
      message_attachments: [
        {
          id: 'server-row-id',
          storage_path: `${C}/${M}/f1.png`,
          preview_path: null,
          file_name: 'a.png',
          mime_type: 'image/png',
          size_bytes: 9,
        },
      ],
    };

    test.each<[string, Reply, unknown, string[]]>([
      [
        'read back: sent, with the backend’s files',
        () => json([withFiles]),
        {
          kind: 'sent',
          message: expect.objectContaining({
            id: M,
            attachments: [expect.objectContaining({ id: 'server-row-id', previewPath: null })],
          }),
        },
        [],
      ],
      ['not found: retry', () => json([]), { kind: 'retry' }, []],
      [
        'the read fails: retry, logged',
        () => pgError('XX000', 500),
        { kind: 'retry' },
        ['messages.send'],
      ],
      ['the read cannot reach the server: retry, not logged', offline, { kind: 'retry' }, []],
    ])('%s', async (_name, read, outcome, logs) => {
      reply = (path, body) =>
        path.endsWith('/rpc/send_message') ? pgError('23505', 409) : read(path, body);
      // Reads are retried by the table client a few times, over 7 s, before they fail.
      vi.useFakeTimers();
      const pending = sendMessage(entry);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(await pending).toEqual(outcome);
      expect(requests.slice(0, 2).map((r) => r.path)).toEqual([
        '/rest/v1/rpc/send_message',
        '/rest/v1/messages',
      ]);
      expect(new URLSearchParams(requests[1]!.query).get('id')).toBe(`eq.${M}`);
      expect(logged).toEqual(logs);
    });
  });
});

describe('page reads', () => {
  test('a page of newest-first rows comes back ascending', async () => {
    reply = () =>
      json([
        { ...row, id: 'b', created_at: T },
        { ...row, id: 'a', created_at: T },
      ]);
    const page = await latest(C);
    expect(page).toMatchObject({ ok: true, hasMore: false });
    expect(page.ok && page.messages.map((m) => m.id)).toEqual(['a', 'b']);
  });

  test.each<[string, Reply, string, string[]]>([
    [
      'no connection: not logged',
      offline,
      "Can't reach the server. Check the connection and try again.",
      [],
    ],
    [
      'an error answer: logged',
      () => pgError('42501', 403),
      'Something went wrong. Try again.',
      ['messages.older'],
    ],
    [
      'a reply without rows',
      () => json({ rows: [] }),
      'Something went wrong. Try again.',
      ['messages.older'],
    ],
  ])('%s', async (_name, answer, text, logs) => {
    reply = answer;
    vi.useFakeTimers();
    const pending = older(C, messageFromRow(row));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await pending).toEqual({ ok: false, message: text });
    expect(logged).toEqual(logs);
  });

  test('no answer within 30 s', async () => {
    vi.useFakeTimers();
    reply = () => new Promise<Response>(() => {});
    const pending = latest(C);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await pending).toEqual({
      ok: false,
      message: 'No answer from the server yet. The link may be slow or down — try again shortly.',
    });
    expect(logged).toEqual([]);
  });
});
