// Figures of the product on each satellite profile: two users, each on a link of their own
// with the same profile (so each link's counters hold one client's bytes), the device page
// in a Chromium behind each, the backend on this side. Run by bench/link/run.sh (as root).
//
// Per profile:
//   idle          bytes per second on one client's link with the conversation open
//   messages      100-character messages from one user to the other, a few seconds apart:
//                 the time from Send to the message showing on the other device (median,
//                 95th percentile), and the bytes on both links per message, the idle
//                 bytes of the same time taken off
//   outage        the receiver's link down for a while as messages are written: the time
//                 from the link's return until every one shows
//   upload        one large file: the time from Send until it is stored, and the share of
//                 the uplink it used
//
// Each figure is printed in words and as an @board line, beside the link's own floor
// where there is one (what the physics of the link allows). Nothing is asserted about
// time; the run checks only that every message arrived.

import { test } from '@playwright/test';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { boardFigure } from '../figures.mjs';
import { baseURL, repoRoot } from '../../tests/e2e/env';
import {
  Device,
  launchBehind,
  makeAccount,
  makeChannel,
  type Exchange,
} from '../../tests/link/devices';
import { LinkSite, type EmulatedLink, type LinkBytes } from '../../tests/link/link';
import { isProfileName, PROFILES, type LinkProfile } from '../../tests/link/profiles';
import { Backend, freePort } from '../../tests/link/servers';

const quick = process.env.TESSIVO_LINK_QUICK === '1';
const chosen = (process.env.TESSIVO_LINK_PROFILES || 'geo,bgan,leo').split(',').filter(Boolean);
for (const name of chosen) {
  if (!isProfileName(name)) throw new Error(`no link profile ${name}`);
}
const PLAN = {
  idleMs: quick ? 30_000 : 120_000,
  messages: quick ? 8 : 30,
  gapMs: quick ? 3000 : 4000,
  outageMs: quick ? 20_000 : 60_000,
  outageMessages: quick ? 4 : 10,
  uploadBytes: Number(process.env.TESSIVO_LINK_UPLOAD_MIB || (quick ? 1 : 20)) * 1024 * 1024,
};

/** Exchanges summed by what they are, per `per` (messages, or 1), a line each. */
function breakdown(exchanges: Exchange[], per: number): string[] {
  const by = new Map<string, { count: number; up: number; down: number }>();
  for (const e of exchanges) {
    const sum = by.get(e.what) ?? { count: 0, up: 0, down: 0 };
    sum.count += 1;
    sum.up += e.up;
    sum.down += e.down;
    by.set(e.what, sum);
  }
  return [...by.entries()]
    .sort((a, b) => b[1].up + b[1].down - (a[1].up + a[1].down))
    .map(
      ([what, s]) =>
        `${(s.count / per).toFixed(2)} × ${what.padEnd(52)} ${(s.up / per).toFixed(0).padStart(6)} B up ${(s.down / per).toFixed(0).padStart(6)} B down`,
    );
}

/** A device's exchanges from `from` until `to` (ms since the epoch). */
const between = (device: Device, from: number, to: number) =>
  device.traffic.filter((e) => e.at >= from && e.at < to);

/** Bytes of `exchanges` as the page sees them, and as compression on the wire would make them. */
function bodies(exchanges: Exchange[]): { plain: number; squeezed: number } {
  return exchanges.reduce(
    (sum, e) => ({ plain: sum.plain + e.up + e.down, squeezed: sum.squeezed + e.squeezed }),
    { plain: 0, squeezed: 0 },
  );
}

function listPhase(title: string, devices: Device[], from: number, to: number, per = 1): void {
  for (const device of devices) {
    const exchanges = between(device, from, to);
    const { plain, squeezed } = bodies(exchanges);
    console.log(
      `    ${device.name}, ${title}: ${(plain / per).toFixed(0)} B of requests and frames` +
        ` (${(squeezed / per).toFixed(0)} B compressed)`,
    );
    for (const line of breakdown(exchanges, per)) console.log(`      ${line}`);
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const seconds = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
const percentile = (sorted: number[], p: number) =>
  sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)]!;
const FILLER =
  'Position 12°04′N 044°51′E, course 087, speed 11.2 kn; all well aboard, next report at 1800 UTC.';
const body = (i: number) => `#${String(i).padStart(3, '0')} ${FILLER}`.slice(0, 100);

function diff(after: LinkBytes, before: LinkBytes): LinkBytes {
  return { up: after.up - before.up, down: after.down - before.down };
}

async function waitFor<T>(what: string, check: () => Promise<T | null>, ms: number): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value !== null) return value;
    if (Date.now() > deadline) throw new Error(`waited ${ms / 1000} s for ${what}`);
    await sleep(200);
  }
}

/** Resolves once every message id shows on `device`; gives when each first showed. */
function shown(device: Device, ids: string[], ms: number): Promise<number[]> {
  return waitFor(
    `${ids.length} messages on ${device.name}`,
    () =>
      device.call((h, wanted) => {
        const at = wanted.map((id) => h.shownAt[id]);
        return at.every((t) => t !== undefined) ? (at as number[]) : null;
      }, ids),
    ms,
  );
}

for (const name of chosen) {
  const profile: LinkProfile = PROFILES[name as keyof typeof PROFILES];
  test(`figures on ${profile.name}`, async () => {
    const rtt = profile.rttMs;
    const uplinkFloorMs = (PLAN.uploadBytes * 8 * 1000) / profile.upRate;
    test.setTimeout(
      30 * 60_000 +
        PLAN.idleMs +
        PLAN.outageMs +
        PLAN.messages * (PLAN.gapMs + 5000) +
        3 * uplinkFloorMs,
    );
    const label = (what: string) => `${profile.name}: ${what}`;
    console.log(
      `\n${profile.name}: ${rtt} ms round trip, ${profile.downRate / 1000}/${profile.upRate / 1000} kbit/s down/up, ` +
        `${profile.loss * 100} % loss${profile.bursts ? `, ${profile.bursts.loss * 100} % for ${profile.bursts.forS} s every ${profile.bursts.everyS} s` : ''}; ` +
        `load average ${loadavg()[0]!.toFixed(1)}`,
    );

    const site = LinkSite.open();
    const links: EmulatedLink[] = [
      await site.addLink(PROFILES.clear),
      await site.addLink(PROFILES.clear),
    ];
    mkdirSync(join(repoRoot, 'build/link'), { recursive: true });
    const folder = mkdtempSync(join(repoRoot, 'build/link/figures-'));
    const backend = new Backend(
      site.serverAddress,
      await freePort(site.serverAddress),
      folder,
      new URL(baseURL).origin,
    );
    const browsers = await Promise.all(links.map((l) => launchBehind(l)));
    try {
      await backend.start();
      const ada = await makeAccount(backend.url, 'Ada');
      const ben = await makeAccount(backend.url, 'Ben');
      const channel = await makeChannel('watch', [ada, ben]);
      const opened = Date.now();
      const sender = await Device.open(browsers[0]!, backend.url, 'Ada', ada, channel);
      const receiver = await Device.open(browsers[1]!, backend.url, 'Ben', ben, channel);
      for (const link of links) await link.use(profile);
      // Both feeds live over the poor link, and the start's traffic over.
      for (const device of [sender, receiver]) {
        await waitFor(
          `${device.name}'s feed`,
          () => device.call((h) => (h.status() === 'live' ? true : null), null),
          120_000,
        );
      }
      await sleep(10_000);
      const [linkA, linkB] = links as [EmulatedLink, EmulatedLink];
      console.log('  the start: sign-in, the chat screen mounted, the conversation opened');
      listPhase('at the start', [sender, receiver], opened, Date.now());

      // Idle.
      const idle0 = [linkA.bytes(), linkB.bytes()];
      const idleFrom = Date.now();
      await sleep(PLAN.idleMs);
      listPhase(`idle for ${PLAN.idleMs / 1000} s`, [sender], idleFrom, Date.now());
      const idle = [diff(linkA.bytes(), idle0[0]!), diff(linkB.bytes(), idle0[1]!)];
      const idleRate = idle.map((b) => (b.up + b.down) / (PLAN.idleMs / 1000));
      console.log(
        `  idle with the conversation open: ${idleRate[0]!.toFixed(1)} B/s on the sender's link ` +
          `(${(idle[0]!.up / (PLAN.idleMs / 1000)).toFixed(1)} up, ${(idle[0]!.down / (PLAN.idleMs / 1000)).toFixed(1)} down), ` +
          `${idleRate[1]!.toFixed(1)} B/s on the receiver's`,
      );
      boardFigure({
        figure: label('idle bytes, chat open'),
        value: idleRate[0]!,
        unit: 'B/s',
        better: 'lower',
      });

      // Messages, a few seconds apart.
      const m0 = [linkA.bytes(), linkB.bytes()];
      const t0 = Date.now();
      const ids: string[] = [];
      for (let i = 1; i <= PLAN.messages; i++) {
        const queued = await sender.call((h, text) => h.write(text, []), body(i));
        if (!queued) throw new Error('a message was not queued');
        ids.push(queued.id);
        await sleep(PLAN.gapMs * (0.75 + Math.random() / 2));
      }
      const arrived = await shown(receiver, ids, 10 * 60_000);
      await waitFor(
        'the sender’s outbox to empty',
        () => sender.call((h) => (h.pending().length === 0 ? true : null), null),
        10 * 60_000,
      );
      await sleep(3000);
      const spanS = (Date.now() - t0) / 1000;
      const used = [diff(linkA.bytes(), m0[0]!), diff(linkB.bytes(), m0[1]!)];
      const written = await sender.call((h, wanted) => wanted.map((id) => h.writtenAt[id]!), ids);
      const delays = arrived.map((t, i) => t - written[i]!).sort((a, b) => a - b);
      const p50 = percentile(delays, 0.5);
      const p95 = percentile(delays, 0.95);
      console.log(
        `  Send to shown on the other device, ${ids.length} messages: median ${p50} ms, ` +
          `95th percentile ${p95} ms (fastest ${delays[0]}, slowest ${delays.at(-1)}); the round trip is ${rtt} ms`,
      );
      boardFigure({
        figure: label('Send to shown, median'),
        value: p50,
        unit: 'ms',
        better: 'lower',
        reference: "the link's round trip",
        referenceValue: rtt,
      });
      boardFigure({
        figure: label('Send to shown, 95th percentile'),
        value: p95,
        unit: 'ms',
        better: 'lower',
        reference: "the link's round trip",
        referenceValue: rtt,
      });
      const perMessage = used.map((b, k) => ({
        up: (b.up - (idle[k]!.up / (PLAN.idleMs / 1000)) * spanS) / ids.length,
        down: (b.down - (idle[k]!.down / (PLAN.idleMs / 1000)) * spanS) / ids.length,
      }));
      const total = perMessage.reduce((n, b) => n + b.up + b.down, 0);
      console.log(
        `  bytes per 100-character message, idle taken off: sender ${perMessage[0]!.up.toFixed(0)} up + ` +
          `${perMessage[0]!.down.toFixed(0)} down, receiver ${perMessage[1]!.up.toFixed(0)} up + ` +
          `${perMessage[1]!.down.toFixed(0)} down; ${total.toFixed(0)} bytes in all`,
      );
      listPhase('per message', [sender, receiver], t0, Date.now(), ids.length);
      const messageBytes = [sender, receiver].map((d) => bodies(between(d, t0, Date.now())));
      const plainAll = messageBytes.reduce((n, b) => n + b.plain, 0) / ids.length;
      const squeezedAll = messageBytes.reduce((n, b) => n + b.squeezed, 0) / ids.length;
      console.log(
        `  of which requests and frames (without TCP/IP): ${plainAll.toFixed(0)} B per message; ` +
          `with answers gzipped and frames deflated it would be ${squeezedAll.toFixed(0)} B (estimated)`,
      );
      boardFigure({
        figure: label('bytes on the wire per 100-character message'),
        value: total,
        unit: 'B',
        better: 'lower',
        reference: 'its text up once and down once',
        referenceValue: 200,
      });

      // An outage of the receiver's link while messages are written.
      const outageIds: string[] = [];
      linkB.down();
      const downAt = Date.now();
      for (let i = 0; i < PLAN.outageMessages; i++) {
        await sleep(
          Math.max(0, downAt + ((i + 0.5) * PLAN.outageMs) / PLAN.outageMessages - Date.now()),
        );
        const queued = await sender.call((h, text) => h.write(text, []), body(100 + i));
        if (!queued) throw new Error('a message was not queued');
        outageIds.push(queued.id);
      }
      await sleep(Math.max(0, downAt + PLAN.outageMs - Date.now()));
      linkB.up();
      const upAt = Date.now();
      const caughtUp = Math.max(...(await shown(receiver, outageIds, 10 * 60_000))) - upAt;
      listPhase('from the return to caught up', [receiver], upAt, upAt + caughtUp + 1);
      const statuses = await receiver.call(
        (h, from) => h.statuses.filter((s) => s.at >= from),
        downAt,
      );
      const wentDown = statuses.find((s) => s.status === 'down');
      const backLive = statuses.filter((s) => s.status === 'live' && s.at >= upAt).at(0);
      console.log(
        `  after a ${PLAN.outageMs / 1000} s outage with ${outageIds.length} messages missed: all shown ` +
          `${seconds(caughtUp)} after the link's return (the feed noticed the outage ` +
          `${wentDown ? seconds(wentDown.at - downAt) + ' into it' : 'not at all'}; live again ` +
          `${backLive ? seconds(backLive.at - upAt) : '?'} after the return)`,
      );
      boardFigure({
        figure: label(`catch-up after a ${PLAN.outageMs / 1000} s outage`),
        value: caughtUp / 1000,
        unit: 's',
        better: 'lower',
        reference: "the link's round trip",
        referenceValue: rtt / 1000,
      });

      // One large file.
      const file = {
        name: 'survey.bin',
        type: 'application/octet-stream',
        size: PLAN.uploadBytes,
        seed: 7,
      };
      const u0 = linkA.bytes();
      const upload = await sender.call((h, f) => h.write('the survey', [f]), file);
      if (!upload) throw new Error('the file was not queued');
      const uploadId = upload.id;
      const [stored] = await shown(sender, [uploadId], 6 * uplinkFloorMs + 10 * 60_000);
      const startedAt = await sender.call((h, id) => h.writtenAt[id]!, uploadId);
      const uploadMs = stored! - startedAt;
      const wire = diff(linkA.bytes(), u0);
      const mib = PLAN.uploadBytes / 1048576;
      const share = uplinkFloorMs / uploadMs;
      console.log(
        `  ${mib} MiB file: stored ${seconds(uploadMs)} after Send, ${((PLAN.uploadBytes * 8) / uploadMs).toFixed(1)} kbit/s, ` +
          `${(share * 100).toFixed(1)} % of the ${profile.upRate / 1000} kbit/s uplink (the floor is ${seconds(uplinkFloorMs)}); ` +
          `on the wire ${(wire.up / PLAN.uploadBytes).toFixed(3)} × the file up, ${(wire.down / PLAN.uploadBytes).toFixed(3)} × down`,
      );
      boardFigure({
        figure: label(`${mib} MiB upload`),
        value: uploadMs / 1000,
        unit: 's',
        better: 'lower',
        reference: 'the uplink’s floor',
        referenceValue: uplinkFloorMs / 1000,
      });
      console.log(`  load average at the end: ${loadavg()[0]!.toFixed(1)}`);
    } finally {
      for (const browser of browsers) await browser.close();
      await backend.stop();
      site.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });
}
