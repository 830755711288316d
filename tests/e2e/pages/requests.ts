// Test-only entry page: runs one backend request of each layer of the backend client
// (table, database function, authentication, serverless function, storage) the way the
// program's operations run them, and gives the sentence each one ends with. Bundled by
// testPages.ts when its test runs; never part of dist/.

import { backendClient } from '../../../client/backend/client';
import { nothing, request, resultOf, type ClientAnswer } from '../../../client/backend/request';

export type Layer = 'table' | 'rpc' | 'auth' | 'function' | 'storage';

export interface RequestsHarness {
  /** The outcome of each layer's request: "ok" or the sentence for the user. */
  run(url: string, key: string): Promise<Record<Layer, string>>;
}

declare global {
  interface Window {
    requestsHarness?: RequestsHarness;
  }
}

// The way the program's services run a request: the raw request, then the one step to a result.
async function run(context: string, start: () => PromiseLike<ClientAnswer>) {
  return resultOf(context, await request(context, start, nothing));
}

window.requestsHarness = {
  async run(url, key) {
    const client = backendClient({ url, key });
    const outcomes = {
      table: await run('test.table', () =>
        client.from('profiles').select('id').limit(1).retry(false),
      ),
      rpc: await run('test.rpc', () => client.rpc('conversation_overview')),
      auth: await run('test.auth', () =>
        client.auth.signInWithPassword({
          email: 'nobody@example.com',
          password: 'not the password',
        }),
      ),
      function: await run('test.function', () =>
        client.functions.invoke('call-token', { body: {} }),
      ),
      storage: await run('test.storage', () =>
        client.storage.from('attachments').download('nobody/none'),
      ),
    };
    const out = {} as Record<Layer, string>;
    for (const [layer, result] of Object.entries(outcomes)) {
      out[layer as Layer] = result.ok ? 'ok' : result.message;
    }
    return out;
  },
};
