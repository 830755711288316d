/* global process, console, window, URL, setTimeout, fetch */
// The call benchmark's driver (bench/calls/run.sh starts it inside its namespace, with the
// backend and Janus running). The program's call manager runs on the calls test page
// (tests/e2e/pages/calls.ts), bundled here with Vite; Chromium's fake microphone plays
// continuous speech in one browser and digital silence in another.
//
// Figures come from the PeerConnection's statistics: RTP payload and header bytes of the
// outbound and inbound audio streams, per second, averaged over the participants in the
// same role. "On the wire" adds what every packet also carries (IPv4 20 + UDP 8 bytes, and
// SRTP's 10-byte authentication tag). A mesh of the same size is worked out from the same
// measured streams: each participant sends its stream to every other and receives all of
// theirs.

import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { boardFigure } from '../figures.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const env = (name, fallback) => process.env[name] ?? fallback;
const seconds = Number(env('BENCH_SECONDS', '10'));
const setups = Number(env('BENCH_SETUPS', '5'));
const backendUrl = `http://127.0.0.1:${env('TESSIVO_TEST_BACKEND_PORT', '55421')}`;
const origin = `http://127.0.0.1:${env('TESSIVO_TEST_WEB_PORT', '55481')}`;
const key = env('TESSIVO_PUBLISHABLE_KEY', '');
const PER_PACKET = 20 + 8 + 10;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ── The microphones ───────────────────────────────────────────────────────────────────────

const work = resolve(root, 'build/bench/calls');
mkdirSync(work, { recursive: true });
const spoken = resolve(work, 'spoken.wav');
const speech = resolve(work, 'speech.wav');
const silence = resolve(work, 'silence.wav');
execFileSync('espeak-ng', [
  '-v',
  'en',
  '-s',
  '160',
  '-w',
  spoken,
  'Bridge to engine room. Heading two seven zero, speed twelve knots, swell building from the south west. ' +
    'Engine room to bridge. Both engines running, oil pressure normal, fuel for nine days at this speed. ' +
    'Bridge to deck. Secure the cargo on the aft deck before the watch changes at sixteen hundred.',
]);
// Continuous speech (the pauses between words are the talker's own), and silence: digital
// zero, written without sox's dither, whose ±1-bit noise the capture's gain control would
// raise to a hiss that keeps the encoder from its discontinuous transmission.
execFileSync('sox', [spoken, '-r', '48000', '-c', '1', '-b', '16', speech, 'norm', '-3']);
execFileSync('sox', ['-D', '-n', '-r', '48000', '-c', '1', '-b', '16', silence, 'trim', '0', '10']);

// ── The page ──────────────────────────────────────────────────────────────────────────────

const bundled = await build({
  configFile: false,
  root,
  logLevel: 'warn',
  define: {
    'import.meta.env.SUPABASE_URL': JSON.stringify(backendUrl),
    'import.meta.env.SUPABASE_PUBLISHABLE_KEY': JSON.stringify(key),
  },
  build: {
    write: false,
    minify: false,
    target: 'chrome102',
    lib: { entry: resolve(root, 'tests/e2e/pages/calls.ts'), formats: ['es'] },
  },
});
const script = (Array.isArray(bundled) ? bundled : [bundled])
  .flatMap((b) => b.output)
  .find((o) => o.type === 'chunk' && o.isEntry)?.code;
if (!script) throw new Error('the calls page did not build');

async function browser(wav, executablePath = '/usr/bin/chromium') {
  return chromium.launch({
    executablePath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav}`,
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

/** A page of the calls harness in a context of its own. */
async function openPage(b) {
  const context = await b.newContext();
  await context.grantPermissions(['local-network-access']);
  await context.route(`${origin}/bench/calls.js`, (route) =>
    route.fulfill({ contentType: 'text/javascript; charset=utf-8', body: script }),
  );
  await context.route(`${origin}/bench/calls.html`, (route) =>
    route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: '<!doctype html><meta charset="utf-8"><script type="module" src="/bench/calls.js"></script>',
    }),
  );
  const page = await context.newPage();
  await page.goto(`${origin}/bench/calls.html`);
  await page.waitForFunction(() => 'callsHarness' in window);
  const call = (fn, arg) =>
    page.evaluate(
      ([source, a]) => new Function(`return (${source})`)()(window.callsHarness, a),
      [fn.toString(), arg],
    );
  return { context, page, call };
}

async function mailboxCode(email) {
  for (let i = 0; i < 100; i++) {
    const r = await fetch(`${backendUrl}/mailbox/v1/messages?to=${encodeURIComponent(email)}`);
    const list = await r.json();
    if (list.length > 0) return list[0].code;
    await sleep(100);
  }
  throw new Error(`no code for ${email}`);
}

const password = 'long enough passphrase 42';
let made = 0;

/** A new confirmed, signed-in account on `p`, whose harness is then started. */
async function signUp(p, name) {
  const email = `bench-${Date.now().toString(36)}-${made++}@example.com`;
  const refused = await p.call((h, a) => h.signUp(a.email, a.password, a.name), {
    email,
    password,
    name,
  });
  if (refused) throw new Error(refused);
  const code = await mailboxCode(email);
  const failed = await p.call((h, a) => h.verify(a.email, a.code), { email, code });
  if (failed) throw new Error(failed);
  const userId = await p.call((h) => h.userId(), null);
  return { email, userId, name };
}

async function signIn(p, user) {
  const refused = await p.call((h, a) => h.signIn(a.email, a.password), {
    email: user.email,
    password,
  });
  if (refused) throw new Error(refused);
}

async function start(p, user) {
  const failed = await p.call((h, id) => h.start(id), user.userId);
  if (failed) throw new Error(failed);
}

// ── Rooms of 2, 4 and 8 ───────────────────────────────────────────────────────────────────

const quiet = await browser(silence);
const loud = await browser(speech);
const listeners = [];
for (let i = 0; i < 8; i++) {
  const p = await openPage(quiet);
  listeners.push({ page: p, user: await signUp(p, `Crew ${i + 1}`) });
}
const talkerPage = await openPage(loud);
const talker = { page: talkerPage, user: await signUp(talkerPage, 'Talker') };
const owner = listeners[0];

/** A channel of the owner with `members` in it. */
async function channel(members) {
  const id = await owner.page.call((h, a) => h.createChannel(a.name, a.user), {
    name: `bench-${Date.now().toString(36)}`,
    user: owner.user.userId,
  });
  for (const m of members) {
    if (m === owner) continue;
    const code = await owner.page.call((h, c) => h.invite(c), id);
    const joined = await m.page.call((h, c) => h.join(c), code);
    if (joined !== id) throw new Error('an invite did not join');
  }
  return id;
}

for (const m of [...listeners, talker]) await start(m.page, m.user);

const rate = (a, b, field) => ((b[field] - a[field]) * 1000) / (b.at - a.at);

/** Bytes and packets per second of each member over `seconds`. */
async function measure(members) {
  const first = await Promise.all(members.map((m) => m.page.call((h) => h.figures(), null)));
  await sleep(seconds * 1000);
  const last = await Promise.all(members.map((m) => m.page.call((h) => h.figures(), null)));
  return members.map((_, i) => {
    const a = first[i];
    const b = last[i];
    if (!a || !b) throw new Error('a member was not in the call');
    return {
      sent: rate(a, b, 'sentBytes'),
      sentPackets: rate(a, b, 'sentPackets'),
      received: rate(a, b, 'receivedBytes'),
      receivedPackets: rate(a, b, 'receivedPackets'),
    };
  });
}

const mean = (list, field) => list.reduce((s, x) => s + x[field], 0) / list.length;
const wire = (bytes, packets) => bytes + packets * PER_PACKET;

async function room(members) {
  const id = await channel(members);
  for (const m of members) {
    const failure = await m.page.call((h, c) => h.joinCall(c), id);
    if (failure) throw new Error(failure);
  }
  // DTX and the encoders settle in the first seconds.
  await sleep(4000);
  const figures = await measure(members);
  for (const m of members) await m.page.call((h) => h.leave(), null);
  return figures;
}

const rows = [];
for (const n of [2, 4, 8]) {
  const silent = await room(listeners.slice(0, n));
  const talking = await room([talker, ...listeners.slice(0, n - 1)]);
  const quietOne = {
    sent: mean(silent, 'sent'),
    sentPackets: mean(silent, 'sentPackets'),
    received: mean(silent, 'received'),
    receivedPackets: mean(silent, 'receivedPackets'),
  };
  const speaker = talking[0];
  const heard = talking.slice(1);
  const listener = {
    sent: mean(heard, 'sent'),
    sentPackets: mean(heard, 'sentPackets'),
    received: mean(heard, 'received'),
    receivedPackets: mean(heard, 'receivedPackets'),
  };
  rows.push({ n, quietOne, speaker, listener });
}

const b = (x) => `${Math.round(x).toString().padStart(6)} B/s`;
const w = (bytes, packets) => b(wire(bytes, packets));
console.log(
  '\nPer participant, through AudioBridge (RTP payload + header; on the wire in brackets)',
);
console.log(
  'people │ silence: sends          receives         │ speech: talker sends     listener receives',
);
for (const { n, quietOne, speaker, listener } of rows) {
  console.log(
    `${String(n).padStart(6)} │ ${b(quietOne.sent)} (${w(quietOne.sent, quietOne.sentPackets)})  ${b(quietOne.received)} (${w(quietOne.received, quietOne.receivedPackets)}) │ ${b(speaker.sent)} (${w(speaker.sent, speaker.sentPackets)})  ${b(listener.received)} (${w(listener.received, listener.receivedPackets)})`,
  );
}
console.log(
  '\nThe same streams in a mesh of the same size (each sends to every other, receives every other)',
);
console.log(
  'people │ silence: sends          receives         │ speech: talker sends     listener receives',
);
for (const { n, quietOne, speaker } of rows) {
  const quietWire = wire(quietOne.sent, quietOne.sentPackets);
  const talkWire = wire(speaker.sent, speaker.sentPackets);
  console.log(
    `${String(n).padStart(6)} │ ${b((n - 1) * quietWire)}  ${''.padStart(7)}  ${b((n - 1) * quietWire)}  ${''.padStart(7)} │ ${b((n - 1) * talkWire)}  ${''.padStart(7)}  ${b(talkWire + (n - 2) * quietWire)}`,
  );
}
// The board's lines: what the busiest sender and a listener carry on the wire, beside a mesh.
for (const { n, quietOne, speaker, listener } of rows) {
  const quietWire = wire(quietOne.sent, quietOne.sentPackets);
  const talkWire = wire(speaker.sent, speaker.sentPackets);
  boardFigure({
    figure: `call, talker sends on the wire, ${n} people`,
    value: Math.round(talkWire),
    unit: 'B/s',
    better: 'lower',
    reference: 'mesh',
    referenceValue: Math.round((n - 1) * talkWire),
  });
  boardFigure({
    figure: `call, listener receives on the wire, ${n} people`,
    value: Math.round(wire(listener.received, listener.receivedPackets)),
    unit: 'B/s',
    better: 'lower',
    reference: 'mesh',
    referenceValue: Math.round(talkWire + (n - 2) * quietWire),
  });
}
const silentPackets = mean(
  rows.map((r) => r.quietOne),
  'sentPackets',
);
console.log(
  `\nsilent sender: ${silentPackets.toFixed(1)} packets/s (DTX); talker: ${rows[0].speaker.sentPackets.toFixed(1)} packets/s; the mix: ${rows[0].listener.receivedPackets.toFixed(1)} packets/s`,
);

// ── Set-up time ───────────────────────────────────────────────────────────────────────────

async function setUpTimes(member, conversation) {
  const times = [];
  for (let i = 0; i < setups; i++) {
    const { ms, failure } = await member.page.call((h, c) => h.timedJoin(c), conversation);
    if (failure || ms === null) throw new Error(failure ?? 'no connected state');
    times.push(ms);
    await member.page.call((h) => h.leave(), null);
    await sleep(1000);
  }
  return times;
}

const describe = (times) => {
  const sorted = [...times].sort((x, y) => x - y);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${Math.round(median)} ms (min ${Math.round(sorted[0])}, max ${Math.round(sorted.at(-1))}, ${times.length} joins)`;
};

const setupRoom = await channel(listeners.slice(0, 2));
const plain = await setUpTimes(listeners[1], setupRoom);

const far = await browser(silence, process.env.BENCH_SATELLITE_CHROMIUM);
const farPage = await openPage(far);
await signIn(farPage, listeners[1].user);
await start(farPage, listeners[1].user);
const satellite = await setUpTimes({ page: farPage }, setupRoom);

console.log('\nCall set-up, from the press to "connected"');
console.log(`plain link (veth):   ${describe(plain)}`);
console.log(`satellite link (${process.env.BENCH_LINK}): ${describe(satellite)}`);
const medianOf = (times) => [...times].sort((x, y) => x - y)[Math.floor(times.length / 2)];
boardFigure({
  figure: 'call set-up, plain link',
  value: Math.round(medianOf(plain)),
  unit: 'ms',
  better: 'lower',
});
boardFigure({
  figure: 'call set-up, 600 ms round trip',
  value: Math.round(medianOf(satellite)),
  unit: 'ms',
  better: 'lower',
});

await far.close();
await quiet.close();
await loud.close();
