// Shared set-up of the conformance tests: clients made with the real supabase-js,
// the dev mailbox, and ready-made confirmed users.
import { randomUUID } from 'node:crypto';

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

function required(name: string): string {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set: run the conformance tests through ./test (stage 50)`);
  }
  return value;
}

export const backendUrl = required('TESSIVO_TEST_BACKEND_URL');
export const publishableKey = required('TESSIVO_PUBLISHABLE_KEY');
// The cluster's superuser, for tests that check rows the API must not reveal.
export const databaseUrl = required('TESSIVO_TEST_DATABASE_URL');

// A storage that lives as long as the client, like a browser tab's local storage.
export class MemoryStorage {
  private readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

// A client configured the way the interface configures its one client: persisted
// session (in memory here), and the `ws` transport, which Node 20 needs.
export function makeClient(options: { autoRefreshToken?: boolean } = {}): SupabaseClient {
  return createClient(backendUrl, publishableKey, {
    auth: {
      storage: new MemoryStorage(),
      persistSession: true,
      autoRefreshToken: options.autoRefreshToken ?? false,
      detectSessionInUrl: false,
    },
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
}

// A fresh address per call, so tests never share an account or a rate limit.
export function uniqueEmail(tag = 'user'): string {
  return `${tag}-${randomUUID().slice(0, 12)}@example.test`;
}

export const strongPassword = 'correct horse battery staple';

export interface MailboxMessage {
  to: string;
  subject: string;
  text: string;
  code: string;
  sentAt: string;
}

export async function mailbox(address: string): Promise<MailboxMessage[]> {
  const url = `${backendUrl}/mailbox/v1/messages?to=${encodeURIComponent(address)}`;
  const response = await fetch(url);
  if (!response.ok) throw new Error(`mailbox answered ${response.status}`);
  return (await response.json()) as MailboxMessage[];
}

// The code of the newest e-mail to `address`, waiting briefly for it to arrive; with
// `after`, only a message newer than that one counts.
export async function latestCode(address: string, after?: MailboxMessage): Promise<string> {
  const deadline = Date.now() + 5000;
  for (;;) {
    const [newest] = await mailbox(address);
    if (newest && (!after || newest.sentAt > after.sentAt || newest.code !== after.code)) {
      return newest.code;
    }
    if (Date.now() > deadline) throw new Error(`no e-mail arrived for ${address}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export interface ConfirmedUser {
  client: SupabaseClient;
  email: string;
  password: string;
  userId: string;
  displayName: string;
}

// Signs up, reads the code from the mailbox and verifies it: a signed-in client.
export async function createConfirmedUser(displayName = 'Test Sailor'): Promise<ConfirmedUser> {
  const client = makeClient();
  const email = uniqueEmail();
  const password = strongPassword;
  const signUp = await client.auth.signUp({ email, password, options: { data: { display_name: displayName } } });
  if (signUp.error) throw signUp.error;
  const code = await latestCode(email);
  const verified = await client.auth.verifyOtp({ email, token: code, type: 'signup' });
  if (verified.error || !verified.data.user) throw verified.error ?? new Error('no user after verify');
  return { client, email, password, userId: verified.data.user.id, displayName };
}

// A request to the backend with the publishable key, as the client libraries send it.
export function apiFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers);
  if (!headers.has('apikey')) headers.set('apikey', publishableKey);
  return fetch(`${backendUrl}${path}`, { ...init, headers });
}
