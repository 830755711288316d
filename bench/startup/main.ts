// The startup benchmark's measuring part (bench/startup/run.sh prepares the backend and
// the builds, run.mjs bundles this file for Node). For each engine — Debian's Chromium on
// the built interface served as the host serves it, and the desktop host itself — it
// signs the demo account in through the screens, opens every conversation once so the
// device keeps its newest messages, and then reloads the page `rounds` times, each time
// timing navigation → the open conversation's newest cached message painted. In the host
// it then loads all 1,000 messages of "Long watch" and sums the memory (PSS) of the host's
// processes. The main bundle's gzip size is read from dist/.

import { chromium, type Browser, type BrowserContext, type Page } from '@playwright/test';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launchHost, type RunningHost } from '../../host/tests/launch';
import { contentSecurityPolicy, originOf } from '../../tests/e2e/csp';
import { startStaticServer } from '../../tests/e2e/static-server';

const ROOT = resolve(process.env.STARTUP_ROOT ?? '.');
const DIST = join(ROOT, 'dist');
const LONG = 'Long watch';
const NEWEST = '(1000)';
const CONVERSATIONS = 50;
const LONG_MESSAGES = 1000;

/** One figure for the performance board (bench/figures.mjs describes the line). */
export interface Figure {
  figure: string;
  value: number;
  unit: string;
  better: 'higher' | 'lower';
}

/** Prints a figure as the board's line; run.mjs hands in bench/figures.mjs's. */
let board: (f: Figure) => void = () => {};

function env(name: string): string {
  const value = process.env[name];
  if (value === undefined || value === '') throw new Error(`${name} is not set (run run.sh)`);
  return value;
}

const median = (xs: number[]): number => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

// ---------------------------------------------------------------------------------------
// The main bundle

function bundleFigures(): void {
  const html = readFileSync(join(DIST, 'index.html'), 'utf8');
  const entry = /<script[^>]*type="module"[^>]*src="\/?([^"]+)"/.exec(html)?.[1];
  if (!entry) throw new Error('dist/index.html names no module script');
  const gz = (file: string) => gzipSync(readFileSync(join(DIST, file)), { level: 9 }).length;
  const kb = (n: number) => (n / 1024).toFixed(1).padStart(7);
  const main = gz(entry);
  const css = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="\/?([^"]+)"/g)].map(
    (m) => m[1]!,
  );
  const preloaded = [...html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="\/?([^"]+)"/g)].map(
    (m) => m[1]!,
  );
  console.log('main bundle (gzip -9):');
  console.log(`  ${entry.padEnd(44)} ${kb(main)} KB   (goal ≤ 150 KB)`);
  for (const file of [...preloaded, ...css]) console.log(`  ${file.padEnd(44)} ${kb(gz(file))} KB`);
  const startFiles = new Set([entry, ...preloaded, ...css]);
  const lazy = readdirSync(join(DIST, 'assets'))
    .map((f) => `assets/${f}`)
    .filter((f) => f.endsWith('.js') && !startFiles.has(f));
  for (const file of lazy) console.log(`  ${file.padEnd(44)} ${kb(gz(file))} KB   loaded on use`);
  console.log('');
  board({
    figure: 'main bundle, gzip',
    value: Math.round(main / 102.4) / 10,
    unit: 'KB',
    better: 'lower',
  });
}

// ---------------------------------------------------------------------------------------
// Navigation → cached conversation painted

/**
 * Runs before the program on every load: notes when the open conversation's newest
 * message is in the timeline, and when the frame that shows it has been painted (the
 * task after the next animation frame), both in ms since the navigation started; and
 * how many answers with messages had arrived by then (0: the rows came from the device).
 */
function watchFirstPaint(newest: string): void {
  const w = window as unknown as { __startup?: object };
  const observer = new MutationObserver(() => {
    const rows = document.querySelectorAll('.timeline__list > .message-row');
    const last = rows[rows.length - 1];
    if (!last || !(last.textContent ?? '').includes(newest)) return;
    observer.disconnect();
    const found = performance.now();
    const answered = performance
      .getEntriesByType('resource')
      .filter((e) => e.name.includes('/rest/v1/messages')).length;
    requestAnimationFrame(() =>
      setTimeout(() => {
        w.__startup = { found, painted: performance.now(), rows: rows.length, answered };
      }, 0),
    );
  });
  observer.observe(document, { childList: true, subtree: true });
}

const rowsOf = (page: Page) => page.locator('.timeline__list > .message-row');

async function signInAndOpenAll(page: Page, origin: string): Promise<number> {
  await page.goto(`${origin}/`);
  await page.getByLabel('Email').fill(env('STARTUP_EMAIL'));
  await page.getByLabel('Password').fill(env('STARTUP_PASSWORD'));
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  const items = page.locator('.conversation-panel__item');
  await page.waitForFunction(
    (n) => document.querySelectorAll('.conversation-panel__item').length === n,
    CONVERSATIONS,
    { timeout: 60000 },
  );
  // Every conversation once, "Long watch" last so it is the one the program reopens.
  const labels = (await page.locator('.conversation-panel__label').allTextContents()).map((t) =>
    t.replace(/^# /, '').trim(),
  );
  const order = [...labels.filter((l) => l !== LONG), LONG];
  for (const label of order) {
    await items
      .filter({ has: page.locator('.conversation-panel__label', { hasText: label }) })
      .first()
      .click();
    await page.waitForFunction(
      (name) =>
        document.querySelector('.conversation-header__title')?.textContent === name &&
        document.querySelectorAll('.timeline__list > .message-row').length > 0 &&
        (document.querySelector('.timeline__status') as HTMLElement | null)?.hidden !== false,
      label,
      { timeout: 30000 },
    );
  }
  await rowsOf(page).filter({ hasText: NEWEST }).waitFor({ timeout: 30000 });
  await page.waitForTimeout(500);
  // The messages the device keeps, over all conversations.
  return page.evaluate(() => {
    let n = 0;
    for (const key of Object.keys(localStorage)) {
      if (!key.startsWith('tessivo.messages.')) continue;
      const value: unknown = JSON.parse(localStorage.getItem(key) ?? '[]');
      if (Array.isArray(value)) n += value.length;
    }
    return n;
  });
}

interface Timing {
  found: number;
  painted: number;
  rows: number;
  answered: number;
}

async function timeStarts(page: Page, context: BrowserContext, rounds: number): Promise<Timing[]> {
  await context.addInitScript(watchFirstPaint, NEWEST);
  const out: Timing[] = [];
  // One load first that is not counted: the engine's own caches warm up as a user's would
  // after the first start.
  for (let i = 0; i <= rounds; i++) {
    await page.reload();
    const timing = (await (
      await page.waitForFunction(
        () => (window as unknown as { __startup?: unknown }).__startup,
        undefined,
        { timeout: 30000 },
      )
    ).jsonValue()) as Timing;
    if (i > 0) out.push(timing);
    // Let the program finish its start (the latest page, the feed) before the next load.
    await page.waitForTimeout(1500);
  }
  return out;
}

function report(engine: string, cached: number, timings: Timing[]): void {
  const painted = timings.map((t) => t.painted);
  const fromServer = timings.filter((t) => t.answered > 0).length;
  console.log(
    `${engine}: ${CONVERSATIONS} conversations, ${cached} messages kept on the device, ` +
      `"${LONG}" open with ${timings[0]?.rows ?? 0} rows from the device`,
  );
  console.log(
    `  navigation → cached conversation painted: median ${median(painted).toFixed(0)} ms, ` +
      `best ${Math.min(...painted).toFixed(0)} ms, worst ${Math.max(...painted).toFixed(0)} ms ` +
      `over ${timings.length} loads (goal ≤ 250 ms)`,
  );
  console.log(
    `  newest row in the page: median ${median(timings.map((t) => t.found)).toFixed(0)} ms; ` +
      `loads where an answer with messages came first: ${fromServer}`,
  );
  board({
    figure: `start to cached conversation, ${engine}`,
    value: Math.round(median(painted)),
    unit: 'ms',
    better: 'lower',
  });
}

// ---------------------------------------------------------------------------------------
// The host's memory

/** The process and all its descendants, from /proc. */
function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The parent is the second field after the command, which is in parentheses.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    const list = children.get(ppid) ?? [];
    list.push(Number(name));
    children.set(ppid, list);
  }
  const out: number[] = [];
  const walk = (pid: number) => {
    out.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

function pssKb(pid: number): number {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function commandOf(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]!.split('/').pop()!;
  } catch {
    return '?';
  }
}

const totalPss = (root: number) => processTree(root).reduce((sum, pid) => sum + pssKb(pid), 0);

async function hostMemory(host: RunningHost): Promise<void> {
  const page = host.page;
  // For comparison: the same window with the device's 50 rows and the latest page.
  await page.waitForTimeout(3000);
  const before = totalPss(host.process.pid!);
  const older = page.locator('.timeline__older');
  for (;;) {
    const count = await rowsOf(page).count();
    if (count >= LONG_MESSAGES) break;
    if (await older.isHidden()) throw new Error(`only ${count} messages could be loaded`);
    await older.click();
    await page.waitForFunction(
      (n) => document.querySelectorAll('.timeline__list > .message-row').length > n,
      count,
      { timeout: 30000 },
    );
  }
  // Let the engine settle (layout, images, the collector) before reading.
  await page.waitForTimeout(3000);
  const pids = processTree(host.process.pid!);
  const each = pids.map((pid) => ({ pid, command: commandOf(pid), kb: pssKb(pid) }));
  const total = each.reduce((sum, p) => sum + p.kb, 0);
  // Where the renderer's part goes: the script heap (the engine's own count) and the
  // elements of the page.
  const inPage = await page.evaluate(() => ({
    heap: (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory
      ?.usedJSHeapSize,
    elements: document.getElementsByTagName('*').length,
  }));
  console.log(
    `host memory with "${LONG}" open, ${await rowsOf(page).count()} messages in the timeline:`,
  );
  for (const p of each) {
    console.log(
      `  ${String(p.pid).padStart(7)} ${p.command.padEnd(28)} ${(p.kb / 1024).toFixed(1).padStart(7)} MB`,
    );
  }
  console.log(
    `  PSS over ${each.length} processes: ${(total / 1024).toFixed(1)} MB (goal ≤ 300 MB)`,
  );
  console.log(
    `  script heap in use ${((inPage.heap ?? NaN) / 1048576).toFixed(1)} MB, ${inPage.elements} elements`,
  );
  console.log(
    `  before the older pages were loaded (50 messages in the timeline): ${(before / 1024).toFixed(1)} MB`,
  );
  board({
    figure: 'host memory (PSS), 1,000 messages open',
    value: Math.round(total / 102.4) / 10,
    unit: 'MB',
    better: 'lower',
  });
}

// ---------------------------------------------------------------------------------------

async function inChromium(rounds: number): Promise<void> {
  const webPort = Number(env('STARTUP_WEB_PORT'));
  const clientEnv = Object.fromEntries(
    readFileSync(join(ROOT, '.local/test/client.env'), 'utf8')
      .split('\n')
      .map((l) => /^([A-Z_]+)=(.*)$/.exec(l.trim()))
      .filter((m): m is RegExpExecArray => m !== null)
      .map((m) => [m[1]!, m[2]!]),
  );
  const server = await startStaticServer({
    root: DIST,
    port: webPort,
    csp: contentSecurityPolicy({
      backendOrigin: originOf(clientEnv.SUPABASE_URL ?? ''),
      mediaDomain: clientEnv.MEDIA_DOMAIN ?? '',
    }),
    log: () => {},
  });
  let browser: Browser | null = null;
  try {
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox'],
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const cached = await signInAndOpenAll(page, server.url).catch(async (e: unknown) => {
      await page.screenshot({ path: join(ROOT, 'build/bench/startup/chromium-failed.png') });
      throw e;
    });
    report('Chromium', cached, await timeStarts(page, context, rounds));
  } finally {
    await browser?.close();
    await server.close();
  }
}

async function inHost(rounds: number): Promise<void> {
  const executable = process.env.STARTUP_HOST_BIN ?? '';
  if (executable === '') {
    console.log(
      'host: not built here (build/native is not configured) or --no-host given; its figures are skipped',
    );
    return;
  }
  const home = join(ROOT, 'build/bench/startup/host-home');
  rmSync(home, { recursive: true, force: true });
  const debugPort = Number(env('STARTUP_HOST_DEBUG_PORT'));
  const host = await launchHost({
    home,
    port: Number(env('STARTUP_HOST_PORT')),
    debugPort,
    executable,
  });
  try {
    const page = host.page;
    const context = host.browser.contexts()[0]!;
    const cached = await signInAndOpenAll(page, host.origin).catch(async (e: unknown) => {
      await page.screenshot({ path: join(ROOT, 'build/bench/startup/host-failed.png') });
      throw e;
    });
    report('host', cached, await timeStarts(page, context, rounds));
    await hostMemory(host);
  } finally {
    await host.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

export async function main(boardFigure: (f: Figure) => void): Promise<void> {
  board = boardFigure;
  const rounds = Number(process.env.STARTUP_ROUNDS ?? '10');
  const load = () =>
    loadavg()
      .map((n) => n.toFixed(1))
      .join(' ');
  console.log(`load average at the start: ${load()} (${new Date().toISOString()})`);
  console.log('');
  bundleFigures();
  await inChromium(rounds);
  console.log('');
  await inHost(rounds);
  console.log('');
  console.log(`load average at the end: ${load()}`);
}
