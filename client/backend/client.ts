// The program's one backend client. Every backend call goes through backendClient().

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { builtSettings, checkConfig, type BackendSettings } from '../core/config';
import { REQUEST_TIMEOUT_MS } from '../core/requestTimeout';
import { reconnectAfterMs, timedWebSocket } from './realtimeTransport';

export type BackendClient = SupabaseClient;

let client: BackendClient | null = null;

/**
 * Where the client keeps the signed-in session in the web view's local storage: the
 * library's own default name, spelt out so the program can tell whether a session is
 * still on the device.
 */
export function sessionStorageKey(settings: BackendSettings = builtSettings()): string {
  return `sb-${new URL(settings.url.trim()).hostname.split('.')[0]}-auth-token`;
}

/**
 * Creates the client on first use and gives the same one afterwards. The session lives in
 * the web view's local storage under the client's own key and its access token is
 * refreshed automatically, so a restart stays signed in.
 */
export function backendClient(settings: BackendSettings = builtSettings()): BackendClient {
  if (client) return client;
  if (checkConfig(settings) !== 'configured') {
    throw new Error(
      'The backend is not configured: set SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY in the environment file.',
    );
  }
  client = createClient(settings.url.trim(), settings.key.trim(), {
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      // Accounts are confirmed with e-mailed codes, never with redirect links, so a session
      // must not be taken from whatever the page's address happens to carry.
      detectSessionInUrl: false,
      storageKey: sessionStorageKey(settings),
    },
    // Back within seconds of the link, not when TCP's backed-off retries next happen.
    realtime: { transport: timedWebSocket(WebSocket), reconnectAfterMs },
    global: { fetch: boundedAuthFetch },
  });
  return client;
}

/** Whether a signed-in session is still kept on the device. */
export function hasStoredSession(settings: BackendSettings = builtSettings()): boolean {
  return window.localStorage.getItem(sessionStorageKey(settings)) !== null;
}

/**
 * Takes the session off the device without the client's help, for when the client is
 * stuck behind a request that a dead link keeps open. May throw (storage unavailable).
 */
export function removeStoredSession(settings: BackendSettings = builtSettings()): void {
  const key = sessionStorageKey(settings);
  for (const name of [key, `${key}-user`, `${key}-code-verifier`]) {
    window.localStorage.removeItem(name);
  }
}

// The authentication client holds a lock over every session operation while it waits for
// an answer, and it waits for as long as the request lasts: on a link that accepts a
// request and never answers, that is forever, and every sign-in, sign-out and token read
// (the uploads' included) would wait behind it. Its requests are given up after the
// request time-out instead; the client then reports trouble it may retry. Other requests
// are left alone: downloads and uploads of large files take long on a slow link.
export const boundedAuthFetch: typeof fetch = (input, init) => {
  const url = input instanceof Request ? input.url : String(input);
  if (!new URL(url, window.location.href).pathname.startsWith('/auth/v1/')) {
    return fetch(input, init);
  }
  const controller = new AbortController();
  const outer = init?.signal;
  if (outer?.aborted) controller.abort(outer.reason);
  const forward = () => controller.abort(outer?.reason);
  outer?.addEventListener('abort', forward, { once: true });
  const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  return fetch(input, { ...init, signal: controller.signal }).finally(() => {
    clearTimeout(timer);
    outer?.removeEventListener('abort', forward);
  });
};
