// What the tests of modules that talk to the backend share: a test page (pages/files.ts,
// pages/outbox.ts) in a browser context of its own, built against the backend (or a proxy
// in front of it), a new signed-in user, and a look at whether the backend serves files.

import type { Browser, BrowserContext, Page, TestInfo } from '@playwright/test';
import { backendUrl, baseURL, clientEnv } from './env';
import type { Mailbox } from './fixtures';
import { uniqueEmail } from './fixtures';
import type { BackgroundHarness } from './pages/background';
import type { ImageToolHarness } from './pages/imageTool';
import type { CallsHarness } from './pages/calls';
import type { BackendSteps } from './pages/common';
import type { FilesHarness } from './pages/files';
import type { LiveHarness } from './pages/live';
import type { OutboxHarness } from './pages/outbox';
import type { SessionHarness } from './pages/session';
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

/** The test pages that talk to the backend, by entry, with what each puts on `window`. */
interface Harnesses {
  files: FilesHarness;
  outbox: OutboxHarness;
  live: LiveHarness;
  background: BackgroundHarness;
  imageTool: ImageToolHarness;
  session: SessionHarness;
  calls: CallsHarness;
}
type Entry = keyof Harnesses;
const globalOf = {
  files: 'filesHarness',
  outbox: 'outboxHarness',
  live: 'liveHarness',
  background: 'backgroundHarness',
  imageTool: 'imageToolHarness',
  session: 'sessionHarness',
  calls: 'callsHarness',
} as const;
/** Pages served with the desktop host's content security policy (they run a worker). */
const underHostPolicy: ReadonlySet<Entry> = new Set(['background', 'imageTool']);

export interface HarnessPage<H> {
  context: BrowserContext;
  page: Page;
  /** The test page's path, to open it again (a reload, a second window). */
  path: string;
  /** Runs `fn` with the page's harness, inside the page. */
  call<A, R>(fn: (h: H, arg: A) => R | Promise<R>, arg: A): Promise<R>;
  /** Opens the page afresh (a restart of the client) and waits for its harness. */
  reload(): Promise<void>;
}

export type FilesPage = HarnessPage<FilesHarness>;
export type OutboxPage = HarnessPage<OutboxHarness>;
export type LivePage = HarnessPage<LiveHarness>;
export type SessionPage = HarnessPage<SessionHarness>;

async function ready(page: Page, name: string): Promise<void> {
  await page.waitForFunction((n) => n in window, name);
}

/** The test page `entry` in a context of its own, talking to `backend` (an origin). */
async function openHarnessPage<E extends Entry>(
  browser: Browser,
  backend: string,
  entry: E,
): Promise<HarnessPage<Harnesses[E]>> {
  const name = globalOf[entry];
  const context = await browser.newContext({ baseURL, acceptDownloads: true });
  const path = await serveTestPage(
    context,
    entry,
    { url: backend, key: publishableKey },
    { hostPolicy: underHostPolicy.has(entry) },
  );
  const page = await context.newPage();
  await page.goto(path);
  await ready(page, name);
  return {
    context,
    page,
    path,
    call: (fn, arg) =>
      page.evaluate(
        // The function travels as text and is rebuilt in the page.
        ([source, n, a]) => {
          const f = new Function(`return (${source})`)() as (h: unknown, arg: unknown) => unknown;
          return f((window as unknown as Record<string, unknown>)[n], a);
        },
        [fn.toString(), name, arg] as const,
      ) as Promise<never>,
    async reload() {
      await page.reload();
      await ready(page, name);
    },
  };
}

/** The files test page (upload engine, attachments) talking to `backend`. */
export const openFilesPage = (browser: Browser, backend: string): Promise<FilesPage> =>
  openHarnessPage(browser, backend, 'files');

/** The background-removal test page (model download, remover) talking to `backend`. */
export const openBackgroundPage = (
  browser: Browser,
  backend: string,
): Promise<HarnessPage<BackgroundHarness>> => openHarnessPage(browser, backend, 'background');

/** The image tool's test page talking to `backend`. */
export const openImageToolPage = (
  browser: Browser,
  backend: string,
): Promise<HarnessPage<ImageToolHarness>> => openHarnessPage(browser, backend, 'imageTool');

/** The outbox test page talking to `backend`. */
export const openOutboxPage = (browser: Browser, backend: string): Promise<OutboxPage> =>
  openHarnessPage(browser, backend, 'outbox');

/** The start-up test page (router, status source, clean-ups, an outbox) talking to `backend`. */
export const openSessionPage = (browser: Browser, backend: string): Promise<SessionPage> =>
  openHarnessPage(browser, backend, 'session');

/** The directory and live-side test page talking to `backend`. */
export const openLivePage = (browser: Browser, backend: string): Promise<LivePage> =>
  openHarnessPage(browser, backend, 'live');

export type CallsPage = HarnessPage<CallsHarness>;

/** The calls test page (call manager, call card, phone button) talking to `backend`. */
export const openCallsPage = (browser: Browser, backend: string): Promise<CallsPage> =>
  openHarnessPage(browser, backend, 'calls');

export interface TestUser {
  userId: string;
  email: string;
  name: string;
}

/** The password of every account the specs make. */
export const TEST_PASSWORD = 'long enough passphrase 42';

/** Signs a new account up in the page, confirms it with the e-mailed code, and signs in. */
export async function signUpUser(
  files: HarnessPage<BackendSteps>,
  mailbox: Mailbox,
  name: string,
): Promise<TestUser> {
  const email = uniqueEmail(name.toLowerCase());
  const refused = await files.call((h, a) => h.signUp(a.email, a.password, a.name), {
    email,
    password: TEST_PASSWORD,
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

/** Signs an account made by signUpUser in on another page (a second device). */
export async function signInUser(page: HarnessPage<BackendSteps>, user: TestUser): Promise<void> {
  const refused = await page.call((h, a) => h.signIn(a.email, a.password), {
    email: user.email,
    password: TEST_PASSWORD,
  });
  if (refused) throw new Error(`sign-in refused: ${refused}`);
}
