// Starts the real desktop host and hands back its page through Playwright, so tests
// run against the engine users get (Qt WebEngine's Chromium), not a newer browser.
//
// The host needs a display: run the tests under `xvfb-run -a`. Each host gets its
// own data folder (its device storage) and Downloads folder under `home`.
import { chromium, type Browser, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToHost } from './cdp_proxy';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const HOST_BIN =
  process.env.TESSIVO_HOST_BIN ?? join(ROOT, 'build/native/host/velmora-quessa-tessivo');

export interface HostOptions {
  /** Folder standing in for the user's home: data, settings and Downloads live here. */
  home: string;
  /** The interface's port (the page's origin is http://127.0.0.1:<port>). */
  port: number;
  /** Qt WebEngine's remote-debugging port. */
  debugPort: number;
  /** Chromium's fake microphone and camera (the host still decides who may use them). */
  fakeMedia?: boolean;
  /** Extra environment, e.g. PATH with a stand-in for xdg-open. */
  env?: Record<string, string>;
  /** Another copy of the executable (one a test may let an update replace). */
  executable?: string;
}

export interface RunningHost {
  readonly origin: string;
  readonly browser: Browser;
  readonly page: Page;
  readonly process: ChildProcess;
  /** Everything the host printed (its log lines and the page's warnings). */
  output(): string;
  /** Reconnects after the process re-executed itself (shell.restart). */
  reconnect(): Promise<Page>;
  /** Closes the window the way a user does (SIGTERM) and waits for the exit code. */
  stop(): Promise<number | null>;
}

export function hostEnvironment(options: HostOptions): NodeJS.ProcessEnv {
  const { home } = options;
  for (const sub of ['data', 'config', 'cache', 'Downloads'])
    mkdirSync(join(home, sub), { recursive: true });
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TESSIVO_HOST_PORT: String(options.port),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${options.debugPort}`,
    ...options.env,
  };
  if (options.fakeMedia) {
    env.QTWEBENGINE_CHROMIUM_FLAGS = [
      env.QTWEBENGINE_CHROMIUM_FLAGS ?? '',
      '--use-fake-device-for-media-stream',
    ]
      .join(' ')
      .trim();
  }
  return env;
}

async function waitFor<T>(
  what: string,
  attempt: () => Promise<T | undefined>,
  ms = 30000,
): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await attempt().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function connect(
  options: HostOptions,
  origin: string,
): Promise<{ browser: Browser; page: Page }> {
  const debugAddress = `http://127.0.0.1:${options.debugPort}`;
  const browser = await waitFor("the host's remote-debugging port", () =>
    connectToHost(chromium, debugAddress),
  );
  const context = browser.contexts()[0];
  if (!context) throw new Error('the host has no browsing context');
  const page = await waitFor("the host's page", async () =>
    context.pages().find((p) => p.url().startsWith(origin)),
  );
  await page.waitForLoadState('load');
  return { browser, page };
}

/** A port nothing listens on right now, for a host of its own in a test. */
export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}

export async function launchHost(options: HostOptions): Promise<RunningHost> {
  const origin = `http://127.0.0.1:${options.port}`;
  const child = spawn(options.executable ?? HOST_BIN, [], {
    env: hostEnvironment(options),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString()));
  child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()));
  const exited = new Promise<number | null>((resolve) => child.on('exit', (code) => resolve(code)));
  let session: { browser: Browser; page: Page };
  try {
    session = await Promise.race([
      connect(options, origin),
      exited.then((code) => {
        throw new Error(`the host exited with code ${code} before its page loaded:\n${output}`);
      }),
    ]);
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  const host: RunningHost = {
    origin,
    get browser() {
      return session.browser;
    },
    get page() {
      return session.page;
    },
    process: child,
    output: () => output,
    async reconnect() {
      // The old process image closes its DevTools server as it goes; wait for that
      // so the new connection reaches the fresh one.
      if (session.browser.isConnected())
        await new Promise<void>((resolve) => {
          session.browser.once('disconnected', () => resolve());
          setTimeout(resolve, 15000);
        });
      await session.browser.close().catch(() => {});
      session = await connect(options, origin);
      return session.page;
    },
    async stop() {
      await session.browser.close().catch(() => {});
      if (child.exitCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
  return host;
}
