// The requests as they leave the backend client (method, path, query, headers), the checks
// on what comes back, and the rules that turn answers into outcomes. The backend client is
// the real one; only its transport is a recorder here. The same requests run against the
// real local backend in the conformance and end-to-end tests.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { ErrorText, UNREACHABLE_TEXT } from '../core/errorText';
import { isUnreachable } from '../core/failures';

let client: SupabaseClient;
vi.mock('./client', () => ({ backendClient: () => client }));

const {
  activeCalls,
  attachmentPath,
  attachmentPreviewPath,
  avatarPath,
  CALL_TOKEN_TEXTS,
  callToken,
  classifyFunctionFailure,
  conversationOverview,
  DELETE_CHANNEL_TEXTS,
  deleteChannel,
  displayNames,
  functionFailureText,
  latestMessages,
  markRead,
  newerMessages,
  olderMessages,
  ownProfile,
  quoteFilterValue,
  removeMember,
  sendMessage,
  sharedFiles,
  UnexpectedAnswerError,
} = await import('./index');

interface Sent {
  method: string;
  path: string;
  query: [string, string][];
  headers: Headers;
  body: string | null;
}

let sent: Sent[];
let reply: (request: Sent) => Response | Promise<Response>;

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

let clients = 0;

beforeEach(() => {
  sent = [];
  reply = () => json([]);
  client = createClient('http://backend.test', 'sb_publishable_test', {
    // A key of its own per test: one client per key, as in the program.
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `test-${++clients}` },
    global: {
      fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = new URL(input instanceof Request ? input.url : String(input));
        const request: Sent = {
          method: init?.method ?? 'GET',
          path: url.pathname,
          query: [...url.searchParams.entries()],
          headers: new Headers(init?.headers),
          body: typeof init?.body === 'string' ? init.body : null,
        };
        sent.push(request);
        return reply(request);
      },
    },
  });
});

const C = '6f1c1d2e-0000-4000-8000-000000000001';
const M = '6f1c1d2e-0000-4000-8000-0000000000aa';
const T = '2026-11-26T08:15:00.123456+00:00';

describe('table reads and writes as sent', () => {
  test.each([
    {
      name: 'latest messages',
      run: () => latestMessages(C),
      method: 'GET',
      path: '/rest/v1/messages',
      query: [
        [
          'select',
          'id,conversation_id,sender_id,body,reply_to,client_sent_at,created_at,edited_at,deleted_at,message_attachments(id,storage_path,preview_path,file_name,mime_type,size_bytes)',
        ],
        ['conversation_id', `eq.${C}`],
        ['order', 'created_at.desc,id.desc'],
        ['limit', '51'],
      ],
    },
    {
      name: 'older messages: both keys quoted, ties broken by id',
      run: () => olderMessages(C, { createdAt: T, id: M }),
      method: 'GET',
      path: '/rest/v1/messages',
      query: [
        ['conversation_id', `eq.${C}`],
        ['or', `(created_at.lt."${T}",and(created_at.eq."${T}",id.lt."${M}"))`],
        ['order', 'created_at.desc,id.desc'],
        ['limit', '51'],
      ],
    },
    {
      name: 'newer messages: ascending',
      run: () => newerMessages(C, { createdAt: T, id: M }),
      method: 'GET',
      path: '/rest/v1/messages',
      query: [
        ['conversation_id', `eq.${C}`],
        ['or', `(created_at.gt."${T}",and(created_at.eq."${T}",id.gt."${M}"))`],
        ['order', 'created_at.asc,id.asc'],
        ['limit', '51'],
      ],
    },
    {
      name: 'mark read moves forward only',
      run: () => markRead(C, 'u1', T),
      method: 'PATCH',
      path: '/rest/v1/conversation_members',
      query: [
        ['conversation_id', `eq.${C}`],
        ['user_id', 'eq.u1'],
        ['or', `(last_read_at.is.null,last_read_at.lt."${T}")`],
      ],
    },
    {
      name: 'shared files after the last shown one, deleted messages left out',
      run: () => sharedFiles(C, { createdAt: T, id: M }),
      method: 'GET',
      path: '/rest/v1/message_attachments',
      query: [
        [
          'select',
          'id,message_id,storage_path,preview_path,file_name,mime_type,size_bytes,created_at,messages!inner(sender_id,deleted_at)',
        ],
        ['conversation_id', `eq.${C}`],
        ['messages.deleted_at', 'is.null'],
        ['or', `(created_at.lt."${T}",and(created_at.eq."${T}",id.lt."${M}"))`],
        ['order', 'created_at.desc,id.desc'],
        ['limit', '31'],
      ],
    },
    {
      name: 'display names: each id once, limited to their number',
      run: () => displayNames(['a', 'b', 'a']),
      method: 'GET',
      path: '/rest/v1/profiles',
      query: [
        ['select', 'id,display_name'],
        ['id', 'in.(a,b)'],
        ['limit', '2'],
      ],
    },
    {
      name: 'active calls',
      run: () => activeCalls(),
      method: 'GET',
      path: '/rest/v1/call_participants',
      query: [
        ['select', 'conversation_id,user_id,left_at'],
        ['left_at', 'is.null'],
        ['limit', '1000'],
      ],
    },
  ])('$name', async ({ run, method, path, query }) => {
    await run();
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request!.method).toBe(method);
    expect(request!.path).toBe(path);
    // The select list is compared where the case names it; the filters always.
    const named = query.some(([k]) => k === 'select');
    expect(request!.query.filter(([k]) => named || k !== 'select')).toEqual(query);
    expect(request!.headers.get('apikey')).toBe('sb_publishable_test');
  });

  test('removing a member asks for the removed rows back; an empty answer is a refusal', async () => {
    const answer = await removeMember(C, 'u2');
    expect(sent[0]!.method).toBe('DELETE');
    expect(sent[0]!.headers.get('prefer')).toContain('return=representation');
    expect(answer).toEqual({ data: [], error: null });
  });

  test('no request for an empty list of names', async () => {
    expect(await displayNames([])).toEqual({ data: new Map(), error: null });
    expect(sent).toEqual([]);
  });

  test('send_message names the parameters and the files', async () => {
    const row = {
      id: M,
      conversation_id: C,
      sender_id: 'u1',
      body: 'hi',
      reply_to: null,
      client_sent_at: T,
      created_at: T,
      edited_at: null,
      deleted_at: null,
    };
    reply = () => json(row);
    const answer = await sendMessage({
      id: M,
      conversationId: C,
      body: 'hi',
      clientSentAt: T,
      attachments: [{ storage_path: `${C}/${M}/f.pdf`, preview_path: null, file_name: 'f.pdf' }],
    });
    expect(sent[0]!.path).toBe('/rest/v1/rpc/send_message');
    expect(JSON.parse(sent[0]!.body!)).toEqual({
      p_id: M,
      p_conversation_id: C,
      p_body: 'hi',
      p_client_sent_at: T,
      p_attachments: [{ storage_path: `${C}/${M}/f.pdf`, preview_path: null, file_name: 'f.pdf' }],
    });
    expect(answer).toEqual({ data: row, error: null });
  });
});

test.each([
  ['2026-11-26T08:15:00+00:00', '"2026-11-26T08:15:00+00:00"'],
  ['a"b', '"a\\"b"'],
  ['a\\"),or(id.eq.x', '"a\\\\\\"),or(id.eq.x"'],
])('quoteFilterValue(%s) = %s', (value, want) => expect(quoteFilterValue(value)).toBe(want));

describe('answers are checked', () => {
  test('a row of another shape is an unexpected answer, worded as a generic failure', async () => {
    reply = () => json({ id: 'u1', display_name: 42, avatar_path: null });
    const answer = await ownProfile('u1');
    expect(answer.error).toBeInstanceOf(UnexpectedAnswerError);
    expect(ErrorText(answer.error)).toBe('Something went wrong. Try again.');
  });

  test('a bad message row costs only itself and a log line naming it', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const good = (id: string) => ({
      id,
      conversation_id: C,
      sender_id: 'u1',
      body: 'hi',
      reply_to: null,
      client_sent_at: null,
      created_at: T,
      edited_at: null,
      deleted_at: null,
      message_attachments: [],
    });
    // A message with one bad file is a bad message: it is shown whole or not at all.
    const badFile = { ...good('m3'), message_attachments: [{ id: 'f' }] };
    reply = () => json([good('m1'), { id: 'm2', conversation_id: C }, badFile, good('m4')]);
    const answer = await latestMessages(C);
    expect(answer.error).toBeNull();
    expect(answer.data?.rows.map((r) => r.id)).toEqual(['m1', 'm4']);
    expect(answer.data?.hasMore).toBe(false);
    expect(log.mock.calls.map(([line, error]) => [line, (error as Error).message])).toEqual([
      ['[tessivo] backend.row', 'dropped a malformed message row m2'],
      ['[tessivo] backend.row', 'dropped a malformed message row m3'],
    ]);
    reply = () => json({ rows: [] });
    expect((await latestMessages(C)).error).toBeInstanceOf(UnexpectedAnswerError);
  });

  test('overview rows of an unknown kind or shape are dropped, the others kept', async () => {
    const base = {
      conversation_id: C,
      kind: 'channel',
      name: 'deck',
      topic: null,
      role: 'owner',
      last_read_at: null,
      last_message_at: T,
      unread_count: 3,
      member_count: 4,
      dm_partner_id: null,
      dm_partner_name: null,
      created_at: T,
    };
    reply = () =>
      json([
        base,
        { ...base, kind: 'broadcast' },
        { ...base, unread_count: '3' },
        { ...base, kind: 'dm' },
      ]);
    const answer = await conversationOverview();
    expect(answer.data?.map((s) => s.kind)).toEqual(['channel', 'dm']);
    expect(answer.data?.[0]).toMatchObject({ conversationId: C, unreadCount: 3, lastMessageAt: T });
  });

  test('a transport failure is a failure to reach the server', async () => {
    reply = () => {
      throw new TypeError('Failed to fetch');
    };
    // A write: reads are retried by the table client first.
    const answer = await markRead(C, 'u1', T);
    expect(isUnreachable(answer.error)).toBe(true);
    expect(ErrorText(answer.error)).toBe(UNREACHABLE_TEXT);
  });
});

describe('serverless functions', () => {
  test.each([
    ['wss://media.example.com', 'a.b.c', true],
    ['ws://127.0.0.1:7880', 'a.b.c', true],
    ['ws://localhost:7880', 'a.b.c', true],
    ['ws://media.example.com', 'a.b.c', false],
    ['https://media.example.com', 'a.b.c', false],
    ['wss://media.example.com', 'a.b', false],
    ['wss://media.example.com', 'a.b.c.d', false],
  ])('call pass %s with token %s accepted: %s', async (url, token, accepted) => {
    reply = () => json({ url, token });
    const answer = await callToken(C);
    expect(sent[0]!.path).toBe('/functions/v1/call-token');
    expect(JSON.parse(sent[0]!.body!)).toEqual({ conversationId: C });
    if (accepted) {
      expect(answer.data).toEqual({ url, token });
    } else {
      // A pass the client cannot use is a failure of the call, not of the connection.
      expect(await classifyFunctionFailure(answer.error)).toBe('failed');
      expect(functionFailureText('failed', CALL_TOKEN_TEXTS)).toBe(
        "The call couldn't start. Try again.",
      );
    }
  });

  test.each([
    [
      503,
      { error: 'calls_not_configured' },
      'not-configured',
      "Calls aren't set up on the server yet.",
    ],
    [503, { error: 'down' }, 'server', "The server can't start calls right now. Try again later."],
    [502, {}, 'server', "The server can't start calls right now. Try again later."],
    [403, {}, 'forbidden', 'Only members of this conversation can join its call.'],
    [500, {}, 'failed', "The call couldn't start. Try again."],
  ])('call-token answering %i %o: %s', async (status, body, kind, text) => {
    reply = () => json(body, status);
    const answer = await callToken(C);
    const failure = await classifyFunctionFailure(answer.error);
    expect(failure).toBe(kind);
    expect(functionFailureText(failure, CALL_TOKEN_TEXTS)).toBe(text);
  });

  test('a 503 of another function is a server failure whatever its body', async () => {
    reply = () => json({ error: 'calls_not_configured' }, 503);
    const failure = await classifyFunctionFailure((await deleteChannel(C)).error);
    expect(functionFailureText(failure, DELETE_CHANNEL_TEXTS)).toBe(
      "The server can't delete channels right now. Nothing was deleted; try again later.",
    );
  });

  test('no answer at all is a connection failure, left to the caller to word', async () => {
    reply = () => {
      throw new TypeError('Failed to fetch');
    };
    const failure = await classifyFunctionFailure((await deleteChannel(C)).error);
    expect(failure).toBe('connection');
    expect(functionFailureText(failure, DELETE_CHANNEL_TEXTS)).toBeNull();
  });
});

describe('object paths', () => {
  test.each([
    ['pdf', `${C}/${M}/F.pdf`],
    ['', `${C}/${M}/F`],
  ])('file with extension "%s" at %s', (ext, want) =>
    expect(attachmentPath(C, M, 'F', ext)).toBe(want),
  );

  test.each([
    ['image/jpeg', `${C}/${M}/F-preview.jpg`],
    ['image/webp', `${C}/${M}/F-preview.webp`],
    ['image/png', `${C}/${M}/F-preview.png`],
    ['image/gif', null],
    [null, null],
  ])('preview of type %s at %s', (type, want) =>
    expect(attachmentPreviewPath(C, M, 'F', type)).toBe(want),
  );

  test.each([
    ['image/png', 'u1/N.png'],
    ['image/jpeg', 'u1/N.jpg'],
    ['image/gif', 'u1/N.webp'],
  ])('avatar of type %s at %s', (type, want) => expect(avatarPath('u1', type, 'N')).toBe(want));
});
