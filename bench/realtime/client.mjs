/* global process, console, window, setTimeout, Buffer */
// The client side of realtime: the interface's directory and live side (change feed,
// conversation channels, presence, catch-up) in Chromium, in a network namespace of its
// own so the counters of its interface count exactly this client's packets. Started by
// client.sh, which makes the namespace, the link, the database and the backend.
//
// Two figures:
//   idle     bytes per second both ways, with the directory and one conversation open and
//            nothing happening, at the interface (IP packets) and at the WebSocket (frames,
//            sorted by what they carry);
//   catch-up the link emulator takes the link down for a while (messages arrive meanwhile)
//            and brings it back; the time from its return until every missed message is in
//            the device copy of the open conversation, and where that time went.

import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import pg from 'pg';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { boardFigure } from '../figures.mjs';

const root = resolve(fileURLToPath(import.meta.url), '../../..');
const { values } = parseArgs({
  options: {
    idle: { type: 'string', default: '300' },
    outage: { type: 'string', default: '60' },
    messages: { type: 'string', default: '40' },
    rounds: { type: 'string', default: '3' },
  },
});
const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run bench/realtime/client.sh`);
  return value;
};
const backend = env('BENCH_BACKEND');
const origin = env('BENCH_ORIGIN');
const ns = env('BENCH_NS');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

// The page, bundled as the program's build bundles the interface, with the backend baked in.
const result = await build({
  configFile: false,
  root,
  logLevel: 'warn',
  define: {
    'import.meta.env.SUPABASE_URL': JSON.stringify(backend),
    'import.meta.env.SUPABASE_PUBLISHABLE_KEY': JSON.stringify(env('BENCH_APIKEY')),
  },
  build: {
    write: false,
    minify: true,
    target: 'chrome102',
    lib: { entry: resolve(root, 'bench/realtime/clientPage.ts'), formats: ['es'] },
  },
});
const script = (Array.isArray(result) ? result : [result])
  .flatMap((out) => out.output)
  .find((chunk) => chunk.type === 'chunk' && chunk.isEntry).code;

const counter = (ifname, which) =>
  Number(
    execFileSync('ip', ['netns', 'exec', ns, 'cat', `/sys/class/net/${ifname}/statistics/${which}`])
      .toString()
      .trim(),
  );

/** What a WebSocket frame carries, from its Phoenix message. */
function kind(payload) {
  if (typeof payload !== 'string') return 'broadcast (binary)';
  let message;
  try {
    message = JSON.parse(payload);
  } catch {
    return 'other';
  }
  const [, , topic, event] = Array.isArray(message) ? message : [];
  if (topic === 'phoenix') return 'heartbeat and its reply';
  if (event === 'presence_state' || event === 'presence_diff' || event === 'presence')
    return 'presence';
  if (event === 'access_token') return 'access token';
  if (event === 'postgres_changes') return 'row changes';
  if (event === 'broadcast') return 'broadcast';
  if (event === 'phx_join' || event === 'phx_reply' || event === 'phx_leave')
    return 'joins and replies';
  return `other (${event})`;
}

/** Bytes of the frame on the socket: payload and WebSocket header (client frames are masked). */
function frameBytes(payload, fromClient) {
  const length = typeof payload === 'string' ? Buffer.byteLength(payload) : payload.length;
  const header = length < 126 ? 2 : length < 65536 ? 4 : 10;
  return length + header + (fromClient ? 4 : 0);
}

const browser = await chromium.launch({
  executablePath: env('BENCH_CHROMIUM'),
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});

async function openClient() {
  const context = await browser.newContext();
  await context.grantPermissions(['local-network-access']);
  await context.route(`${origin}/__bench__/client.js`, (route) =>
    route.fulfill({ contentType: 'text/javascript; charset=utf-8', body: script }),
  );
  await context.route(`${origin}/__bench__/client.html`, (route) =>
    route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: '<!doctype html><meta charset="utf-8"><script type="module" src="/__bench__/client.js"></script>',
    }),
  );
  const page = await context.newPage();
  const frames = [];
  const requests = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) =>
      frames.push({ up: true, kind: kind(payload), bytes: frameBytes(payload, true) }),
    );
    ws.on('framereceived', ({ payload }) =>
      frames.push({ up: false, kind: kind(payload), bytes: frameBytes(payload, false) }),
    );
  });
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(`${origin}/__bench__/client.html`);
  await page.waitForFunction(() => window.liveHarness && window.benchSignIn);
  const refused = await page.evaluate((token) => window.benchSignIn(token), env('BENCH_TOKEN'));
  if (refused) throw new Error(`sign-in refused: ${refused}`);
  await page.evaluate(
    ({ user, channel }) => {
      window.liveHarness.mount(user);
      return window.liveHarness.open(channel);
    },
    { user: env('BENCH_ANN'), channel: env('BENCH_CHANNEL') },
  );
  // Live, and the first catch-up (3 s after) done.
  await page.waitForFunction(() => window.liveHarness.catchUps.length >= 1, null, {
    timeout: 120_000,
  });
  await sleep(5000);
  return { context, page, frames, requests };
}

// ---------------------------------------------------------------------------------------
// Idle

async function idle(ms) {
  const client = await openClient();
  const watched = await client.page.evaluate(() => window.liveHarness.watched().length);
  const ifname = env('BENCH_NS_IF');
  client.frames.length = 0;
  client.requests.length = 0;
  const tx0 = counter(ifname, 'tx_bytes');
  const rx0 = counter(ifname, 'rx_bytes');
  const txp0 = counter(ifname, 'tx_packets');
  const rxp0 = counter(ifname, 'rx_packets');
  await sleep(ms);
  const up = counter(ifname, 'tx_bytes') - tx0;
  const down = counter(ifname, 'rx_bytes') - rx0;
  const packets = counter(ifname, 'tx_packets') - txp0 + counter(ifname, 'rx_packets') - rxp0;
  const s = ms / 1000;
  console.log(
    `idle for ${s} s with the directory, ${watched} conversation channels and the change feed joined`,
  );
  console.log(
    `  on the wire (IP packets): ${(up / s).toFixed(1)} B/s up, ${(down / s).toFixed(1)} B/s down, ` +
      `${((up + down) / s).toFixed(1)} B/s in all; ${packets} packets`,
  );
  boardFigure({
    figure: 'idle bytes on the wire, chat open',
    value: (up + down) / s,
    unit: 'B/s',
    better: 'lower',
  });
  const byKind = new Map();
  for (const f of client.frames) {
    const k = byKind.get(f.kind) ?? { up: 0, down: 0, frames: 0 };
    k[f.up ? 'up' : 'down'] += f.bytes;
    k.frames += 1;
    byKind.set(f.kind, k);
  }
  const socket = client.frames.reduce((sum, f) => sum + f.bytes, 0);
  console.log(
    `  at the WebSocket (frames with their headers): ${(socket / s).toFixed(1)} B/s in all`,
  );
  for (const [k, v] of byKind) {
    console.log(
      `    ${k.padEnd(26)} ${String(v.frames).padStart(4)} frames  ${(v.up / s).toFixed(2).padStart(7)} B/s up  ${(v.down / s).toFixed(2).padStart(7)} B/s down`,
    );
  }
  console.log(
    `  TCP/IP headers and acknowledgements: ${((up + down - socket) / s).toFixed(1)} B/s; ` +
      `HTTP requests meanwhile: ${client.requests.filter((u) => !u.startsWith('ws')).length}`,
  );
  await client.context.close();
}

// ---------------------------------------------------------------------------------------
// Catch-up after an outage

async function catchUp(outageMs, count, rounds) {
  const db = new pg.Client({ connectionString: env('BENCH_DATABASE') });
  await db.connect();
  // From now on the client reaches the backend through the emulated link.
  execFileSync('ip', [
    '-n',
    ns,
    'route',
    'replace',
    `${env('BENCH_HOST_IP')}/32`,
    'dev',
    env('BENCH_CLIENT_TUN'),
    'src',
    env('BENCH_CLIENT_TUN_IP'),
  ]);
  const link = Number(env('BENCH_LINK_PID'));
  const client = await openClient();
  const { page } = client;
  const figures = [];
  for (let round = 1; round <= rounds; round++) {
    const before = await page.evaluate(() => ({
      statuses: window.liveHarness.statuses.length,
      catchUps: window.liveHarness.catchUps.length,
    }));
    process.kill(link, 'SIGUSR1');
    const cutAt = Date.now();
    const ids = [];
    for (let i = 0; i < count; i++) {
      await sleep(Math.max(0, cutAt + ((i + 0.5) * outageMs) / count - Date.now()));
      const { rows } = await db.query(
        `insert into public.messages (id, conversation_id, sender_id, body, client_sent_at)
         values (gen_random_uuid(), $1, $2, $3, now()) returning id::text`,
        [env('BENCH_CHANNEL'), env('BENCH_BOB'), `missed ${round}.${i + 1}`],
      );
      ids.push(rows[0].id);
    }
    await sleep(Math.max(0, cutAt + outageMs - Date.now()));
    process.kill(link, 'SIGUSR2');
    const upAt = Date.now();
    await page.waitForFunction(
      ({ channel, wanted }) => {
        const cached = new Set(window.liveHarness.cached(channel));
        return wanted.every((id) => cached.has(id));
      },
      { channel: env('BENCH_CHANNEL'), wanted: ids },
      { timeout: 600_000, polling: 200 },
    );
    const seen = await page.evaluate(
      ({ from, ids }) => ({
        statuses: window.liveHarness.statuses.slice(from.statuses),
        catchUps: window.liveHarness.catchUps.slice(from.catchUps),
        merged: ids.map((id) => window.liveHarness.merged[id]),
      }),
      { from: before, ids },
    );
    const inCache = Math.max(...seen.merged);
    const down = seen.statuses.find((s) => s.status === 'down');
    const live = seen.statuses.filter((s) => s.status === 'live').at(-1);
    const started = seen.catchUps.at(-1);
    figures.push(inCache - upAt);
    console.log(
      `round ${round}: ${count} messages missed during a ${seconds(outageMs)} outage; ` +
        `all in the device copy ${seconds(inCache - upAt)} after the link came back`,
    );
    console.log(
      `  feed reported down ${down ? seconds(down.at - cutAt) : 'never'} into the outage; ` +
        `live again ${live ? seconds(live.at - upAt) : '?'} after the return; ` +
        `catch-up started at ${started ? seconds(started - upAt) : '?'}, ` +
        `done at ${seconds(inCache - upAt)}`,
    );
    // Settle: live, caught up and quiet before the next outage.
    await sleep(10_000);
  }
  const sorted = [...figures].sort((a, b) => a - b);
  console.log(
    `catch-up after the link's return: median ${seconds(sorted[Math.floor(sorted.length / 2)])}, ` +
      `min ${seconds(sorted[0])}, max ${seconds(sorted.at(-1))} over ${rounds} rounds`,
  );
  boardFigure({
    figure: `catch-up after a ${seconds(outageMs)} outage (600 ms, 2 Mbit/s)`,
    value: sorted[Math.floor(sorted.length / 2)] / 1000,
    unit: 's',
    better: 'lower',
  });
  await client.context.close();
  await db.end();
}

try {
  if (Number(values.idle) > 0) await idle(Number(values.idle) * 1000);
  if (Number(values.outage) > 0) {
    await catchUp(Number(values.outage) * 1000, Number(values.messages), Number(values.rounds));
  }
} finally {
  await browser.close();
}
