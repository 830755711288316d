// The program's one backend client. Every backend call goes through backendClient().

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { builtSettings, checkConfig, type BackendSettings } from '../core/config';
import { reconnectAfterMs, timedWebSocket } from './realtimeTransport';

export type BackendClient = SupabaseClient;

let client: BackendClient | null = null;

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
    },
    // Back within seconds of the link, not when TCP's backed-off retries next happen.
    realtime: { transport: timedWebSocket(WebSocket), reconnectAfterMs },
  });
  return client;
}
