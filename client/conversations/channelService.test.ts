// The channel operations with the real backend client over a scripted transport: what each
// answer becomes for the user and what reaches the log. The same operations run against the
// real backend in tests/e2e/channels.spec.ts.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { beforeEach, describe, expect, test, vi } from 'vitest';

let client: SupabaseClient;
vi.mock('../backend/client', () => ({ backendClient: () => client }));

const { acceptInvite, createChannel, createInvite, deleteChannel, leaveChannel, removeMember } =
  await import('./channelService');

interface Sent {
  method: string;
  path: string;
  query: string;
  body: unknown;
}

let sent: Sent[];
let reply: (request: Sent) => Response | Promise<Response>;
let clients = 0;

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

const pgError = (code: string, status: number) =>
  json({ code, message: code, details: null, hint: null }, status);
const down = (): Response => {
  throw new TypeError('Failed to fetch');
};

beforeEach(() => {
  sent = [];
  reply = () => json([]);
  client = createClient('http://backend.test', 'sb_publishable_test', {
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `test-${++clients}` },
    global: {
      fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = new URL(input instanceof Request ? input.url : String(input));
        const body = typeof init?.body === 'string' ? (JSON.parse(init.body) as unknown) : null;
        const request = {
          method: init?.method ?? 'GET',
          path: url.pathname,
          query: decodeURIComponent(url.search),
          body,
        };
        sent.push(request);
        return reply(request);
      },
    },
  });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const logged = () =>
  vi
    .mocked(console.error)
    .mock.calls.map(([line, error]) => [
      String(line).replace('[tessivo] ', ''),
      error instanceof Error ? error.message : typeof error,
    ]);

const CONNECTION = "Can't reach the server. Check the connection and try again.";
const GENERIC = 'Something went wrong. Try again.';
const C = '7d8f1c2e-55a4-4c1e-9a61-0c5a3e1f2b77';

describe('createChannel', () => {
  test.each<[string, () => Response, { ok: boolean; message?: string }, string[]]>([
    ['stored', () => json(null, 201), { ok: true }, []],
    [
      'an earlier attempt with this id got through (23505)',
      () => pgError('23505', 409),
      { ok: true },
      [],
    ],
    [
      'a name or topic the server refuses (23514)',
      () => pgError('23514', 400),
      { ok: false, message: 'Use 1 to 60 characters for the name and at most 250 for the topic.' },
      [],
    ],
    [
      'a refusal of another kind',
      () => pgError('42501', 403),
      { ok: false, message: GENERIC },
      ['conversation.createChannel'],
    ],
    ['the link down', down, { ok: false, message: CONNECTION }, []],
  ])('%s', async (_what, answer, want, contexts) => {
    reply = answer;
    const result = await createChannel('me', C, 'engine-room', null);
    expect(result).toEqual(want.ok ? { ok: true, value: C } : { ok: false, message: want.message });
    expect(sent).toEqual([
      {
        method: 'POST',
        path: '/rest/v1/conversations',
        query: '',
        body: { id: C, kind: 'channel', name: 'engine-room', topic: null, created_by: 'me' },
      },
    ]);
    expect(logged().map(([context]) => context)).toEqual(contexts);
  });
});

describe('deleteChannel', () => {
  const needsConnection = (rest: string) => `Deleting needs a connection. ${rest}`;
  test.each<[string, () => Response, string | null, string[]]>([
    ['done', () => json({ deleted: true }), null, []],
    [
      'not the owner (403)',
      () => json({ error: 'forbidden' }, 403),
      "Only the channel's owner can delete it.",
      [],
    ],
    [
      'the server cannot (502)',
      () => json({ error: 'bad gateway' }, 502),
      "The server can't delete channels right now. Nothing was deleted; try again later.",
      [],
    ],
    [
      'the server cannot (503)',
      () => json({ error: 'unavailable' }, 503),
      "The server can't delete channels right now. Nothing was deleted; try again later.",
      [],
    ],
    [
      'any other status',
      () => json({ error: 'gone' }, 404),
      "The channel couldn't be deleted. Try again.",
      ['conversation.deleteChannel'],
    ],
    ['the link down', down, needsConnection(CONNECTION), []],
  ])('%s', async (_what, answer, message, contexts) => {
    reply = answer;
    const result = await deleteChannel(C);
    expect(result).toEqual(
      message === null ? { ok: true, value: undefined } : { ok: false, message },
    );
    expect(sent).toEqual([
      {
        method: 'POST',
        path: '/functions/v1/delete-channel',
        query: '',
        body: { conversationId: C },
      },
    ]);
    expect(logged().map(([context]) => context)).toEqual(contexts);
  });

  test('no answer within the time-out is a connection matter', async () => {
    vi.useFakeTimers();
    try {
      reply = () => new Promise<Response>(() => undefined);
      const pending = deleteChannel(C);
      await vi.advanceTimersByTimeAsync(30_000);
      expect(await pending).toEqual({
        ok: false,
        message:
          'Deleting needs a connection. No answer from the server yet. The link may be slow or down — try again shortly.',
      });
      expect(logged()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('removing a member and leaving', () => {
  const operations = [
    [
      'removeMember',
      () => removeMember(C, 'them'),
      'them',
      'Only the owner or an admin can remove members, and not each other.',
      'conversation.removeMember',
    ],
    [
      'leaveChannel',
      () => leaveChannel(C, 'me'),
      'me',
      "The owner can't leave their own channel; delete it instead.",
      'conversation.leave',
    ],
  ] as const;

  test.each(operations)(
    '%s: the deleted row is success; no row is the refusal',
    async (_name, run, who, refusal) => {
      reply = () => json([{ user_id: who }]);
      expect(await run()).toEqual({ ok: true, value: undefined });
      expect(sent[0]).toMatchObject({
        method: 'DELETE',
        path: '/rest/v1/conversation_members',
        query: `?conversation_id=eq.${C}&user_id=eq.${who}&select=user_id`,
      });
      reply = () => json([]);
      expect(await run()).toEqual({ ok: false, message: refusal });
      expect(logged()).toEqual([]);
    },
  );

  test.each(operations)(
    '%s: offline needs a connection; a fault is worded and logged',
    async (_name, run, _who, _refusal, context) => {
      reply = down;
      expect(await run()).toEqual({ ok: false, message: `This needs a connection. ${CONNECTION}` });
      expect(logged()).toEqual([]);
      reply = () => pgError('XX000', 500);
      expect(await run()).toEqual({ ok: false, message: GENERIC });
      expect(logged().map(([c]) => c)).toEqual([context]);
    },
  );
});

describe('createInvite', () => {
  const code = '0123456789abcdef0123456789abcdef';

  test('asks for the preset and gives the code', async () => {
    reply = () => json(code);
    expect(await createInvite(C, 10, 7)).toEqual({ ok: true, value: code });
    expect(sent).toEqual([
      {
        method: 'POST',
        path: '/rest/v1/rpc/create_invite',
        query: '',
        body: { conv: C, max_uses: 10, valid_for: '7 days' },
      },
    ]);
  });

  test.each<[string, () => Response, string, string[][]]>([
    [
      'not an owner or admin (42501)',
      () => pgError('42501', 403),
      "Only the channel's owner and admins can invite",
      [],
    ],
    [
      'an answer without a code',
      () => json(null),
      GENERIC,
      [['invite.create', 'no code returned']],
    ],
    [
      'a code of the wrong shape',
      () => json('0123'),
      GENERIC,
      [['invite.create', 'no code returned']],
    ],
    ['another refusal', () => pgError('22023', 400), GENERIC, [['invite.create', 'object']]],
    ['the link down', down, CONNECTION, []],
  ])('%s', async (_what, answer, message, lines) => {
    reply = answer;
    expect(await createInvite(C, 1, 1)).toEqual({ ok: false, message });
    expect(logged()).toEqual(lines);
  });
});

describe('acceptInvite', () => {
  const code = '0123456789abcdef0123456789abcdef';

  test('joins with the normalised code, then reads the channel name', async () => {
    reply = (r) =>
      r.path.endsWith('/rpc/accept_invite') ? json(C) : json({ id: C, name: 'mess' });
    expect(await acceptInvite('0123-4567 89AB CDEF 0123 4567 89ab cdef')).toEqual({
      ok: true,
      value: { conversationId: C, name: 'mess' },
    });
    expect(sent.map((r) => [r.method, r.path, r.query, r.body])).toEqual([
      ['POST', '/rest/v1/rpc/accept_invite', '', { code }],
      ['GET', '/rest/v1/conversations', `?select=id,name&id=eq.${C}`, null],
    ]);
  });

  test('a join whose channel cannot be read afterwards still counts, with no name', async () => {
    reply = (r) => (r.path.endsWith('/rpc/accept_invite') ? json(C) : pgError('XX000', 500));
    expect(await acceptInvite(code)).toEqual({
      ok: true,
      value: { conversationId: C, name: null },
    });
    expect(logged().map(([c]) => c)).toEqual(['invite.readConversation']);
  });

  test.each<[string, () => Response, string, string[][]]>([
    [
      'a wrong, expired or used-up code (42501)',
      () => pgError('42501', 403),
      'That invite code is wrong, has expired or has already been used. Ask for a new one.',
      [],
    ],
    ['an empty answer', () => json(null), GENERIC, [['invite.accept', 'no id returned']]],
    ['the link down', down, CONNECTION, []],
  ])('%s', async (_what, answer, message, lines) => {
    reply = answer;
    expect(await acceptInvite(code)).toEqual({ ok: false, message });
    expect(sent).toHaveLength(1);
    expect(logged()).toEqual(lines);
  });
});
