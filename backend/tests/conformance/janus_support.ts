// A Janus client for the call-room tests: sessions over the WebSocket API the way the
// interface's media-room layer opens them (token on every request), AudioBridge requests
// without media, and the admin API for looking at what Janus holds.
import { randomUUID } from 'node:crypto';

import WebSocket from 'ws';

function required(name: string): string {
  const value = process.env[name];
  if (!value)
    throw new Error(
      `${name} is not set: run the conformance tests through ./test (stages 40 and 50)`,
    );
  return value;
}

export const janusWsUrl = required('TESSIVO_TEST_JANUS_WS_URL');
export const janusAdminUrl = required('TESSIVO_TEST_JANUS_ADMIN_URL');
const adminSecret = required('TESSIVO_JANUS_ADMIN_SECRET');

export interface JanusReply {
  janus: string;
  transaction?: string;
  data?: { id?: number };
  error?: { code: number; reason: string };
  plugindata?: { plugin: string; data: Record<string, unknown> };
  [key: string]: unknown;
}

/** Janus's or AudioBridge's error code of a reply, 0 for success. */
export function errorCodeOf(reply: JanusReply): number {
  if (reply.janus === 'error') return reply.error?.code ?? -1;
  const code = reply.plugindata?.data.error_code;
  return typeof code === 'number' ? code : 0;
}

export async function admin(body: Record<string, unknown>): Promise<Record<string, unknown>> {
  const response = await fetch(janusAdminUrl, {
    method: 'POST',
    body: JSON.stringify({ ...body, transaction: randomUUID(), admin_secret: adminSecret }),
  });
  return (await response.json()) as Record<string, unknown>;
}

/** AudioBridge's participants of a room (ids), or null when there is no such room. */
export async function roomParticipants(room: string): Promise<string[] | null> {
  const reply = await admin({
    janus: 'message_plugin',
    plugin: 'janus.plugin.audiobridge',
    request: { request: 'listparticipants', room },
  });
  const response = reply.response as
    { participants?: { id: string }[]; error_code?: number } | undefined;
  if (!response || response.error_code !== undefined) return null;
  return (response.participants ?? []).map((p) => p.id).sort();
}

export async function storedTokens(): Promise<string[]> {
  const reply = (await admin({ janus: 'list_tokens' })) as {
    data?: { tokens?: { token: string }[] };
  };
  return (reply.data?.tokens ?? []).map((t) => t.token);
}

/** One client session: a socket, a session and an AudioBridge handle, all with `token`. */
export class JanusClient {
  readonly events: JanusReply[] = [];
  private readonly socket: WebSocket;
  private readonly pending = new Map<string, { resolve(r: JanusReply): void; event: boolean }>();
  session = 0;
  handle = 0;

  private constructor(readonly token: string) {
    this.socket = new WebSocket(janusWsUrl, 'janus-protocol');
    this.socket.on('message', (data) => {
      const reply = JSON.parse(String(data)) as JanusReply;
      const waiting = reply.transaction ? this.pending.get(reply.transaction) : undefined;
      if (waiting && !(reply.janus === 'ack' && waiting.event)) {
        this.pending.delete(reply.transaction!);
        waiting.resolve(reply);
      } else if (reply.janus !== 'ack') {
        this.events.push(reply);
      }
    });
  }

  static async open(token: string): Promise<JanusClient> {
    const client = new JanusClient(token);
    await new Promise<void>((resolve, reject) => {
      client.socket.once('open', () => resolve());
      client.socket.once('error', reject);
    });
    return client;
  }

  send(body: Record<string, unknown>, event = false): Promise<JanusReply> {
    const transaction = randomUUID();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`Janus did not answer ${JSON.stringify(body)}`)),
        10_000,
      );
      this.pending.set(transaction, {
        event,
        resolve: (reply) => {
          clearTimeout(timer);
          resolve(reply);
        },
      });
      this.socket.send(JSON.stringify({ ...body, transaction, token: this.token }));
    });
  }

  /** Creates the session and attaches AudioBridge; gives the first refusal, if any. */
  async attach(): Promise<JanusReply> {
    const created = await this.send({ janus: 'create' });
    if (created.janus !== 'success') return created;
    this.session = created.data!.id!;
    const attached = await this.send({
      janus: 'attach',
      session_id: this.session,
      plugin: 'janus.plugin.audiobridge',
    });
    if (attached.janus === 'success') this.handle = attached.data!.id!;
    return attached;
  }

  message(body: Record<string, unknown>): Promise<JanusReply> {
    return this.send(
      { janus: 'message', session_id: this.session, handle_id: this.handle, body },
      true,
    );
  }

  join(
    room: string,
    participant: string,
    display: string,
    token = this.token,
  ): Promise<JanusReply> {
    return this.message({ request: 'join', room, id: participant, display, token, muted: true });
  }

  /** Waits for an AudioBridge notification matching `test`. */
  async notified(
    test: (data: Record<string, unknown>) => boolean,
    ms = 10_000,
  ): Promise<Record<string, unknown>> {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = this.events.find((e) => e.plugindata && test(e.plugindata.data));
      if (found) return found.plugindata!.data;
      if (Date.now() > deadline) throw new Error('no such notification from Janus');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  /** Closes the socket the polite way. */
  close(): void {
    this.socket.close();
  }

  /** Drops the socket without a word, as a killed program does. */
  kill(): void {
    this.socket.terminate();
  }
}

/** What the call token says (the test reads it as the interface does, unverified). */
export function tokenClaims(token: string): {
  room: string;
  pid: string;
  name: string;
  sub: string;
  exp: number;
  nbf: number;
} {
  return JSON.parse(Buffer.from(token.split('.')[1]!, 'base64url').toString());
}
