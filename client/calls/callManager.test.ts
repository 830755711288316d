// The call manager's ordering and wording, with a scripted media room in place of Janus (the
// room itself is tested against a real Janus in tests/e2e/calls/). Token failures are the
// real client library's error values.
import { FunctionsFetchError, FunctionsHttpError } from '@supabase/supabase-js';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { UnexpectedAnswerError, type Answer } from '../backend/request';
import type { CallPass } from '../backend/functions';
import { TimeoutError } from '../core/requestTimeout';
import { CallManager, type CallManagerDeps } from './callManager';
import type { CallState } from './callState';
import {
  CallsController,
  type CallPlace,
  type CallsEffects,
  type CallsHost,
} from './screens/callsController';
import {
  DisconnectReason,
  type LocalParticipant,
  type MediaRoom,
  type Participant,
  type RemoteAudioTrack,
  type RoomEventMap,
} from './room/room';
import { MICROPHONE_PROBLEM } from './texts';

const TOKEN = 'h.eyJyb29tIjoiciJ9.s';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, no) => {
    resolve = ok;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** A room whose connect the test finishes, and whose events the test sends. */
class ScriptedRoom implements MediaRoom {
  readonly connecting = deferred<void>();
  connectedWith: [string, string] | null = null;
  disconnected = 0;
  micError: Error | null = null;
  canPlaybackAudio = true;
  readonly remoteParticipants = new Map<string, Participant>();
  private readonly handlers = new Map<string, ((...args: never[]) => void)[]>();
  private mic = false;
  readonly localParticipant: LocalParticipant;

  constructor() {
    const mic = () => this.mic;
    this.localParticipant = {
      identity: 'me.1',
      name: 'Me',
      isLocal: true,
      get isMicrophoneEnabled() {
        return mic();
      },
      isSpeaking: false,
      setMicrophoneEnabled: async (enabled: boolean) => {
        if (enabled && this.micError) throw this.micError;
        this.mic = enabled;
      },
    };
  }
  on<E extends keyof RoomEventMap>(event: E, listener: RoomEventMap[E]): this {
    this.handlers.set(event, [
      ...(this.handlers.get(event) ?? []),
      listener as (...args: never[]) => void,
    ]);
    return this;
  }
  removeAllListeners(): void {
    this.handlers.clear();
  }
  emit<E extends keyof RoomEventMap>(event: E, ...args: Parameters<RoomEventMap[E]>): void {
    for (const h of this.handlers.get(event) ?? [])
      (h as (...a: Parameters<RoomEventMap[E]>) => void)(...args);
  }
  get listening(): number {
    return [...this.handlers.values()].reduce((n, list) => n + list.length, 0);
  }
  connect(url: string, token: string): Promise<void> {
    this.connectedWith = [url, token];
    return this.connecting.promise;
  }
  async startAudio(): Promise<void> {}
  async disconnect(): Promise<void> {
    this.disconnected += 1;
  }
  async getStats(): Promise<RTCStatsReport | null> {
    return null;
  }
  descriptions(): { local: string; remote: string } | null {
    return null;
  }
}

interface Harness {
  manager: CallManager;
  rooms: ScriptedRoom[];
  tokens: ReturnType<typeof deferred<Answer<CallPass>>>[];
  seen: [CallState | null, string | null][];
  online: { value: boolean };
}

function harness(): Harness {
  const rooms: ScriptedRoom[] = [];
  const tokens: ReturnType<typeof deferred<Answer<CallPass>>>[] = [];
  const online = { value: true };
  const deps: CallManagerDeps = {
    requestToken: () => {
      const d = deferred<Answer<CallPass>>();
      tokens.push(d);
      return d.promise;
    },
    readActiveCalls: async () => ({ data: [], error: null }),
    createRoom: () => {
      const room = new ScriptedRoom();
      rooms.push(room);
      return room;
    },
    isOnline: () => online.value,
  };
  const manager = new CallManager(deps);
  const seen: [CallState | null, string | null][] = [];
  manager.addListener((call, message) => seen.push([call, message]));
  return { manager, rooms, tokens, seen, online };
}

const pass: Answer<CallPass> = { data: { url: 'ws://127.0.0.1:8188', token: TOKEN }, error: null };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.restoreAllMocks());

describe('joining and leaving', () => {
  test('a join connects with the token, turns the microphone on and ends connected', async () => {
    const h = harness();
    const joining = h.manager.join('c1');
    expect(h.manager.current()).toMatchObject({
      conversationId: 'c1',
      status: 'connecting',
      micMuted: true,
    });
    h.tokens[0]!.resolve(pass);
    await settle();
    expect(h.rooms[0]!.connectedWith).toEqual(['ws://127.0.0.1:8188', TOKEN]);
    h.rooms[0]!.connecting.resolve();
    expect(await joining).toEqual({ ok: true, value: undefined });
    expect(h.manager.current()).toMatchObject({
      status: 'connected',
      micMuted: false,
      micProblem: null,
    });
    expect(h.manager.current()!.participants.map((p) => p.name)).toEqual(['Me']);
  });

  test('leaving while the token request is out leaves no room connected when it answers', async () => {
    const h = harness();
    const joining = h.manager.join('c1');
    await h.manager.leave();
    expect(h.manager.current()).toBeNull();
    h.tokens[0]!.resolve(pass);
    expect(await joining).toEqual({ ok: true, value: undefined });
    expect(h.rooms).toHaveLength(0);
    expect(h.manager.current()).toBeNull();
  });

  test('a join overtaken by another reports success and leaves only the newer room', async () => {
    const h = harness();
    const first = h.manager.join('c1');
    h.tokens[0]!.resolve(pass);
    await settle();
    const second = h.manager.join('c2');
    await settle();
    h.rooms[0]!.connecting.resolve();
    expect(await first).toEqual({ ok: true, value: undefined });
    expect(h.rooms[0]!.disconnected).toBe(1);
    h.tokens[1]!.resolve(pass);
    await settle();
    h.rooms[1]!.connecting.resolve();
    expect((await second).ok).toBe(true);
    expect(h.manager.current()?.conversationId).toBe('c2');
    expect(h.manager.currentRoom()).toBe(h.rooms[1]);
  });

  test('leaving by the user gives no message; the room ending on its own gives its reason', async () => {
    const h = harness();
    for (const [reason, message] of [
      [DisconnectReason.ROOM_DELETED, 'The call has ended.'],
      [
        DisconnectReason.DUPLICATE_IDENTITY,
        'You joined this call from another device, so it ended here.',
      ],
    ] as const) {
      const joining = h.manager.join('c1');
      h.tokens.at(-1)!.resolve(pass);
      await settle();
      h.rooms.at(-1)!.connecting.resolve();
      await joining;
      h.rooms.at(-1)!.emit('disconnected', reason);
      expect(h.manager.current()).toBeNull();
      expect(h.seen.at(-1)).toEqual([null, message]);
    }
    const joining = h.manager.join('c1');
    h.tokens.at(-1)!.resolve(pass);
    await settle();
    h.rooms.at(-1)!.connecting.resolve();
    await joining;
    const room = h.rooms.at(-1)!;
    await h.manager.leave();
    expect(room.listening).toBe(0);
    expect(room.disconnected).toBe(1);
    expect(h.seen.at(-1)).toEqual([null, null]);
  });

  test('a microphone that fails keeps the user listening; unmuting tries again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const h = harness();
    const joining = h.manager.join('c1');
    h.tokens[0]!.resolve(pass);
    await settle();
    h.rooms[0]!.micError = new DOMException('denied', 'NotAllowedError');
    h.rooms[0]!.connecting.resolve();
    expect((await joining).ok).toBe(true);
    expect(h.manager.current()).toMatchObject({
      status: 'connected',
      micMuted: true,
      micProblem: MICROPHONE_PROBLEM,
    });
    expect(console.error).toHaveBeenCalledWith(
      '[tessivo] call.microphone',
      expect.any(DOMException),
    );
    h.rooms[0]!.micError = null;
    await h.manager.setMuted(false);
    expect(h.manager.current()).toMatchObject({ micMuted: false, micProblem: null });
    await h.manager.setMuted(true);
    expect(h.manager.current()).toMatchObject({ micMuted: true, micProblem: null });
  });

  test('reconnecting and reconnected show in the status', async () => {
    const h = harness();
    const joining = h.manager.join('c1');
    h.tokens[0]!.resolve(pass);
    await settle();
    h.rooms[0]!.connecting.resolve();
    await joining;
    h.rooms[0]!.emit('reconnecting');
    expect(h.manager.current()?.status).toBe('reconnecting');
    h.rooms[0]!.emit('reconnected');
    expect(h.manager.current()?.status).toBe('connected');
  });

  test('the mixed track plays through a hidden audio element that goes with the call', async () => {
    const h = harness();
    const joining = h.manager.join('c1');
    h.tokens[0]!.resolve(pass);
    await settle();
    h.rooms[0]!.connecting.resolve();
    await joining;
    const made: HTMLAudioElement[] = [];
    const track: RemoteAudioTrack = {
      kind: 'audio',
      sid: 'mix-1',
      mediaStreamTrack: {} as MediaStreamTrack,
      attach: () => {
        const el = document.createElement('audio');
        made.push(el);
        return el;
      },
      detach: () => [],
    };
    h.rooms[0]!.emit('trackSubscribed', track);
    expect(made).toHaveLength(1);
    expect(made[0]!.hidden).toBe(true);
    expect(made[0]!.isConnected).toBe(true);
    h.rooms[0]!.emit('disconnected', DisconnectReason.CONNECTION_LOST);
    expect(made[0]!.isConnected).toBe(false);
  });
});

describe('what a failed join says', () => {
  const lengthy = new Response(JSON.stringify({ error: 'calls_not_configured' }), { status: 503 });
  test.each([
    {
      name: 'no connection',
      error: new FunctionsFetchError(new TypeError('Failed to fetch')),
      message:
        "Joining a call needs a connection. Can't reach the server. Check the connection and try again.",
      logged: false,
    },
    {
      name: 'the time-out',
      error: new TimeoutError(),
      message: 'No answer from the server yet. The link may be slow or down — try again shortly.',
      logged: true,
    },
    {
      name: '403',
      error: new FunctionsHttpError(new Response('{}', { status: 403 })),
      message: 'Only members of this conversation can join its call.',
      logged: false,
    },
    {
      name: '503 calls_not_configured',
      error: new FunctionsHttpError(lengthy),
      message: "Calls aren't set up on the server yet.",
      logged: true,
    },
    {
      name: '503',
      error: new FunctionsHttpError(new Response('{"error":"media_unavailable"}', { status: 503 })),
      message: "The server can't start calls right now. Try again later.",
      logged: true,
    },
    {
      name: '502',
      error: new FunctionsHttpError(new Response('{}', { status: 502 })),
      message: "The server can't start calls right now. Try again later.",
      logged: true,
    },
    {
      name: '500',
      error: new FunctionsHttpError(new Response('{}', { status: 500 })),
      message: "The call couldn't start. Try again.",
      logged: true,
    },
    {
      name: 'an unusable answer',
      error: new UnexpectedAnswerError('unexpected call-token answer'),
      message: "The call couldn't start. Try again.",
      logged: true,
    },
  ])('$name', async ({ error, message, logged }) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const h = harness();
    const joining = h.manager.join('c1');
    h.tokens[0]!.resolve({ data: null, error });
    expect(await joining).toEqual({ ok: false, message });
    expect(h.manager.current()).toBeNull();
    expect(h.rooms).toHaveLength(0);
    expect(log.mock.calls.some(([context]) => context === '[tessivo] call.token')).toBe(logged);
    if (error instanceof UnexpectedAnswerError) {
      expect(log).toHaveBeenCalledWith(
        '[tessivo] call.token',
        'call-token answered without a usable token',
      );
    }
  });

  test.each([
    {
      online: true,
      message: "The call couldn't connect. The link may be too slow right now; try again.",
    },
    {
      online: false,
      message: 'Joining a call needs a connection. Try again when the link is back.',
    },
  ])('a connection that fails, online $online', async ({ online, message }) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const h = harness();
    h.online.value = online;
    const joining = h.manager.join('c1');
    h.tokens[0]!.resolve(pass);
    await settle();
    h.rooms[0]!.connecting.reject(new Error('no media path'));
    expect(await joining).toEqual({ ok: false, message });
    expect(h.manager.current()).toBeNull();
    expect(h.rooms[0]!.listening).toBe(0);
    expect(log).toHaveBeenCalledWith('[tessivo] call.connect', expect.any(Error));
  });
});

// ── The chat screen's side ─────────────────────────────────────────────────────────────────

const places: Record<string, CallPlace> = {
  bridge: { kind: 'channel', displayName: 'bridge-watch' },
  galley: { kind: 'channel', displayName: 'galley' },
  dm: { kind: 'dm', displayName: 'Maren Solberg' },
};

function screen(h: Harness, options: { open?: string; answer?: boolean } = {}) {
  const toasts: [string, string, number | undefined][] = [];
  const questions: string[] = [];
  let rings = 0;
  const effects: CallsEffects = {
    toast: (message, type, ms) => toasts.push([message, type, ms]),
    confirm: async (o) => {
      questions.push(`${o.title} ${o.message} [${o.confirmLabel}/${o.cancelLabel}]`);
      return options.answer ?? true;
    },
    ring: () => (rings += 1),
  };
  const host: CallsHost = {
    userId: 'me',
    place: (id) => places[id] ?? null,
    displayName: (id) => ({ ann: 'Ann Berg' })[id] ?? null,
    openConversationId: () => options.open ?? null,
    isOnline: () => h.online.value,
    render: () => undefined,
  };
  const controller = new CallsController(h.manager, host, effects);
  return { controller, toasts, questions, rings: () => rings };
}

async function inCall(h: Harness, conversation: string): Promise<void> {
  const joining = h.manager.join(conversation);
  h.tokens.at(-1)!.resolve(pass);
  await settle();
  h.rooms.at(-1)!.connecting.resolve();
  await joining;
}

describe('ring and notice when a call starts', () => {
  const row = (conversation: string, user: string, leftAt: string | null = null) => ({
    conversation_id: conversation,
    user_id: user,
    left_at: leftAt,
  });
  test.each([
    {
      name: 'the first person in a listed channel, user in no call',
      mine: null,
      rows: [row('bridge', 'ann')],
      notices: ['Ann Berg started a call in #bridge-watch. Open it and press the phone to join.'],
      rings: 1,
    },
    {
      name: 'a direct conversation, by someone without a known name',
      mine: null,
      rows: [row('dm', 'zed')],
      notices: [
        'Someone started a call in your direct messages. Open it and press the phone to join.',
      ],
      rings: 1,
    },
    {
      name: 'a second person in the same call',
      mine: null,
      rows: [row('bridge', 'ann'), row('bridge', 'bob')],
      notices: ['Ann Berg started a call in #bridge-watch. Open it and press the phone to join.'],
      rings: 1,
    },
    {
      name: "the user in another conversation's call: notice without ring",
      mine: 'galley',
      rows: [row('bridge', 'ann')],
      notices: ['Ann Berg started a call in #bridge-watch. Open it and press the phone to join.'],
      rings: 0,
    },
    {
      name: 'the user starts a call',
      mine: null,
      rows: [row('bridge', 'me')],
      notices: [],
      rings: 0,
    },
    {
      name: 'a conversation not listed',
      mine: null,
      rows: [row('elsewhere', 'ann')],
      notices: [],
      rings: 0,
    },
    {
      name: 'the same row twice',
      mine: null,
      rows: [row('bridge', 'ann'), row('bridge', 'ann')],
      notices: ['Ann Berg started a call in #bridge-watch. Open it and press the phone to join.'],
      rings: 1,
    },
  ])('$name', async ({ mine, rows, notices, rings }) => {
    const h = harness();
    if (mine) await inCall(h, mine);
    const s = screen(h);
    for (const r of rows) s.controller.applyRow(r);
    expect(s.toasts.filter(([, type]) => type === 'info').map(([m, , ms]) => [m, ms])).toEqual(
      notices.map((m) => [m, 10000]),
    );
    expect(s.rings()).toBe(rings);
  });
});

describe('joining from the chat screen', () => {
  test('two quick presses start one join', async () => {
    const h = harness();
    const s = screen(h, { open: 'bridge' });
    const first = s.controller.pressPhone();
    const second = s.controller.pressPhone();
    await second;
    expect(h.tokens).toHaveLength(1);
    expect(s.controller.view().busy).toBe(true);
    h.tokens[0]!.resolve(pass);
    await settle();
    h.rooms[0]!.connecting.resolve();
    await first;
    expect(s.controller.view()).toMatchObject({
      busy: false,
      call: { conversationId: 'bridge', status: 'connected' },
    });
  });

  test.each([
    { answer: false, after: 'galley', tokens: 1 },
    { answer: true, after: 'bridge', tokens: 2 },
  ])('switching asks first; answering $answer', async ({ answer, after, tokens }) => {
    const h = harness();
    await inCall(h, 'galley');
    const s = screen(h, { open: 'bridge', answer });
    const pressing = s.controller.pressPhone();
    await settle();
    if (answer) {
      expect(h.rooms[0]!.disconnected).toBe(1); // the old call is left before the new one is joined
      h.tokens.at(-1)!.resolve(pass);
      await settle();
      h.rooms.at(-1)!.connecting.resolve();
    }
    await pressing;
    expect(s.questions).toEqual([
      "Switch calls? You're in a call in #galley. Leave it and join the call in #bridge-watch? [Switch/Cancel]",
    ]);
    expect(h.tokens).toHaveLength(tokens);
    expect(s.controller.view().call?.conversationId).toBe(after);
  });

  test('offline: a notice and no join', async () => {
    const h = harness();
    h.online.value = false;
    const s = screen(h, { open: 'bridge' });
    await s.controller.pressPhone();
    expect(s.toasts).toEqual([['Joining a call needs a connection.', 'info', undefined]]);
    expect(h.tokens).toHaveLength(0);
  });

  test('a failed join leaves a notice that can be joined again, and an error notice', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const h = harness();
    const s = screen(h, { open: 'dm' });
    const pressing = s.controller.pressPhone();
    h.tokens[0]!.resolve({
      data: null,
      error: new FunctionsHttpError(new Response('{}', { status: 403 })),
    });
    await pressing;
    expect(s.controller.view().ended).toEqual({
      conversationId: 'dm',
      title: 'Maren Solberg',
      message: 'Only members of this conversation can join its call.',
      canRejoin: true,
    });
    expect(s.toasts).toEqual([
      ['Only members of this conversation can join its call.', 'error', undefined],
    ]);
  });

  test('a call the room ended leaves its notice; the directory losing the conversation replaces it', async () => {
    const h = harness();
    const s = screen(h, { open: 'bridge' });
    const pressing = s.controller.pressPhone();
    h.tokens[0]!.resolve(pass);
    await settle();
    h.rooms[0]!.connecting.resolve();
    await pressing;
    h.rooms[0]!.emit('disconnected', DisconnectReason.PARTICIPANT_REMOVED);
    expect(s.controller.view().ended).toEqual({
      conversationId: 'bridge',
      title: '# bridge-watch',
      message: "You're no longer in this call.",
      canRejoin: true,
    });
    expect(s.toasts.at(-1)).toEqual(["You're no longer in this call.", 'info', undefined]);
    await s.controller.conversationGone(
      'bridge',
      'The call ended because you were removed from #bridge-watch.',
    );
    expect(s.controller.view().ended).toMatchObject({
      message: 'The call ended because you were removed from #bridge-watch.',
      canRejoin: false,
    });
  });

  test.each([
    {
      name: 'removed while in the call: a notice under the name the card showed',
      notice: 'The call ended because you were removed from #bridge-watch.',
      ended: {
        conversationId: 'bridge',
        title: '# bridge-watch',
        message: 'The call ended because you were removed from #bridge-watch.',
        canRejoin: false,
      },
    },
    { name: 'left on purpose: no notice at all', notice: null, ended: null },
  ])(
    'the directory lets the conversation of the call go first: $name',
    async ({ notice, ended }) => {
      const h = harness();
      const s = screen(h, { open: 'bridge' });
      await inCall(h, 'bridge');
      // The directory forgets the conversation before it tells the calls.
      const kept = places.bridge;
      delete places.bridge;
      try {
        await s.controller.conversationGone('bridge', notice);
      } finally {
        places.bridge = kept!;
      }
      expect(s.controller.view().call).toBeNull();
      expect(h.manager.current()).toBeNull();
      expect(s.controller.view().ended).toEqual(ended);
    },
  );
});
