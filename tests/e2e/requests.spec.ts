// Failure wording in the real engine: Chromium's own transport failures, through each layer
// of the real backend client, against the real backend.

import { backendUrl, baseURL, clientEnv, onHost } from './env';
import { expect, test } from './fixtures';
import type {} from './pages/requests';
import { serveTestPage } from './testPages';

const UNREACHABLE = "Can't reach the server. Check the connection and try again.";

test.skip(onHost, 'needs request routing of its own');

test('with the connection cut every backend call ends with the connection sentence', async ({
  appBrowser,
}) => {
  const context = await appBrowser.newContext({ baseURL });
  try {
    const page = await context.newPage();
    await page.goto(await serveTestPage(context, 'requests'));
    await page.waitForFunction(() => window.requestsHarness !== undefined);
    const key = clientEnv().SUPABASE_PUBLISHABLE_KEY ?? '';
    const run = () =>
      page.evaluate(([url, k]) => window.requestsHarness!.run(url, k), [backendUrl, key] as const);

    // Online, every call reaches the backend (whatever the server answers), so what
    // follows is the cut connection's doing.
    const online = await run();
    for (const [layer, outcome] of Object.entries(online)) {
      expect(outcome, `${layer} online`).not.toBe(UNREACHABLE);
    }

    await context.setOffline(true);
    const offline = await run();
    expect(offline).toEqual({
      table: UNREACHABLE,
      rpc: UNREACHABLE,
      auth: UNREACHABLE,
      function: UNREACHABLE,
      storage: UNREACHABLE,
    });
  } finally {
    await context.close();
  }
});
