// What the test pages that talk to the backend share: an account and a channel made the
// way the program makes them, files of patterned bytes that two pages can make alike,
// and the program's "[tessivo] …" log lines kept for the end-to-end test to read.

import { createChannel } from '../../../client/backend/tables';
import { acceptInvite, createInvite } from '../../../client/backend/rpc';
import { backendClient } from '../../../client/backend/client';

/** A file made of a repeating pattern from `seed`, so two pages can make the same bytes. */
export function patterned(size: number, seed: number, type: string): Blob {
  const bytes = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i += 4) {
    // xorshift32: cheap, and no two pieces of a file look alike.
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 255;
    bytes[i + 1] = (x >>> 8) & 255;
    bytes[i + 2] = (x >>> 16) & 255;
    bytes[i + 3] = (x >>> 24) & 255;
  }
  return new Blob([bytes], { type });
}

export async function digest(blob: Blob | null): Promise<string | null> {
  if (blob === null) return null;
  const hash = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function failure(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error) return String(error.message);
  return String(error);
}

/** Every "[tessivo] …" line: the context and the failure as text. */
export type LogLines = { context: string; error: string }[];

/** Keeps the program's own log lines out of the console and in a list the end-to-end test reads. */
export function captureLogs(): LogLines {
  const logs: LogLines = [];
  const originalError = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    if (typeof args[0] === 'string' && args[0].startsWith('[tessivo] ')) {
      logs.push({ context: args[0].slice(10), error: String(args[1]) });
      return;
    }
    originalError(...args);
  };
  return logs;
}

/** The steps around the module under test: an account, a channel, an invite. */
export interface BackendSteps {
  signUp(email: string, password: string, name: string): Promise<string | null>;
  verify(email: string, code: string): Promise<string | null>;
  signIn(email: string, password: string): Promise<string | null>;
  userId(): Promise<string | null>;
  createChannel(name: string, userId: string): Promise<string | null>;
  invite(conversationId: string): Promise<string | null>;
  join(code: string): Promise<string | null>;
}

export const backendSteps: BackendSteps = {
  async signUp(email, password, name) {
    const { error } = await backendClient().auth.signUp({
      email,
      password,
      options: { data: { display_name: name } },
    });
    return error ? failure(error) : null;
  },
  async verify(email, token) {
    const { error } = await backendClient().auth.verifyOtp({ email, token, type: 'signup' });
    return error ? failure(error) : null;
  },
  async signIn(email, password) {
    const { error } = await backendClient().auth.signInWithPassword({ email, password });
    return error ? failure(error) : null;
  },
  async userId() {
    const { data } = await backendClient().auth.getSession();
    return data.session?.user.id ?? null;
  },
  async createChannel(name, userId) {
    const id = crypto.randomUUID();
    const answer = await createChannel({ id, name, topic: null, createdBy: userId });
    return answer.error === null ? id : null;
  },
  async invite(conversationId) {
    return (await createInvite(conversationId, 5, 1)).data;
  },
  async join(code) {
    return (await acceptInvite(code)).data;
  },
};
