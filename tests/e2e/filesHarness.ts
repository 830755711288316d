// What the file tests share: the test page of pages/files.ts in a browser context of its
// own, built against the backend (or a proxy in front of it), and a new signed-in user.

import type { Browser, BrowserContext, Page, TestInfo } from '@playwright/test';
import { backendUrl, baseURL, clientEnv } from './env';
import type { Mailbox } from './fixtures';
import { uniqueEmail } from './fixtures';
import type { FilesHarness } from './pages/files';
import { serveTestPage } from './testPages';

export const publishableKey = clientEnv().SUPABASE_PUBLISHABLE_KEY ?? '';

let storage: Promise<boolean> | undefined;

// A backend without file storage answers the resumable-upload address as an unknown path
// (404 with only the message "Not found"); one with it refuses an unsigned creation in
// its own words.
async function probeStorage(): Promise<boolean> {
  const answer = await fetch(`${backendUrl}/storage/v1/upload/resumable`, {
    method: 'POST',
    headers: { 'Tus-Resumable': '1.0.0', 'Upload-Length': '0' },
  });
  if (answer.status !== 404) return true;
  const body: unknown = await answer.json().catch(() => null);
  return JSON.stringify(body) !== JSON.stringify({ message: 'Not found' });
}

/**
 * Skips the test, saying why, when the backend it runs against serves no file storage
 * (a build from before storage came in); everything else about the backend is checked by
 * the test itself.
 */
export async function skipWithoutFileStorage(testInfo: TestInfo): Promise<void> {
  storage ??= probeStorage();
  testInfo.skip(!(await storage), 'the backend serves no file storage');
}

export interface FilesPage {
  context: BrowserContext;
  page: Page;
  /** The test page's path, to open it again (a reload, a second window). */
  path: string;
  /** Runs `fn` with the page's harness, inside the page. */
  call<A, R>(fn: (h: FilesHarness, arg: A) => R | Promise<R>, arg: A): Promise<R>;
  /** Opens the page afresh (a restart of the client) and waits for its harness. */
  reload(): Promise<void>;
}

async function ready(page: Page): Promise<void> {
  await page.waitForFunction(() => window.filesHarness !== undefined);
}

/** The files test page in a context of its own, talking to `backend` (an origin). */
export async function openFilesPage(browser: Browser, backend: string): Promise<FilesPage> {
  const context = await browser.newContext({ baseURL, acceptDownloads: true });
  const path = await serveTestPage(context, 'files', { url: backend, key: publishableKey });
  const page = await context.newPage();
  await page.goto(path);
  await ready(page);
  return {
    context,
    page,
    path,
    call: (fn, arg) =>
      page.evaluate(
        // The function travels as text and is rebuilt in the page.
        ([source, a]) => {
          const f = new Function(`return (${source})`)() as (
            h: FilesHarness,
            arg: unknown,
          ) => unknown;
          return f(window.filesHarness!, a);
        },
        [fn.toString(), arg] as const,
      ) as Promise<never>,
    async reload() {
      await page.reload();
      await ready(page);
    },
  };
}

export interface TestUser {
  userId: string;
  email: string;
  name: string;
}

const PASSWORD = 'long enough passphrase 42';

/** Signs a new account up in the page, confirms it with the e-mailed code, and signs in. */
export async function signUpUser(
  files: FilesPage,
  mailbox: Mailbox,
  name: string,
): Promise<TestUser> {
  const email = uniqueEmail(name.toLowerCase());
  const refused = await files.call((h, a) => h.signUp(a.email, a.password, a.name), {
    email,
    password: PASSWORD,
    name,
  });
  if (refused) throw new Error(`sign-up refused: ${refused}`);
  const code = await mailbox.waitForCode(email);
  const unverified = await files.call((h, a) => h.verify(a.email, a.code), { email, code });
  if (unverified) throw new Error(`verification refused: ${unverified}`);
  const userId = await files.call((h) => h.userId(), null);
  if (!userId) throw new Error('no session after verification');
  return { userId, email, name };
}
