// Chaos on a poor link: three users' devices on one ship's satellite link write messages
// through the chat screen's composer, some with pictures and files, while the backend is
// killed (SIGKILL) and started again, PostgreSQL restarts, the link drops, and devices are
// restarted in the middle of an upload. At the end every message is stored exactly once, each device's messages are in
// the order it wrote them, every file is complete and byte-identical, no object is left
// over, and every device shows what the server holds.
//
// The short form (./test) writes 100 messages per device over a low-orbit link with its
// handover bursts and runs each fault once; TESSIVO_CHAOS_FORM=long (bench/link/run.sh
// chaos) writes 300 per device over a geostationary link and runs the faults three times
// with minute-long outages.

import { expect, test } from '@playwright/test';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { baseURL, repoRoot } from '../e2e/env';
import type { PickedFile, QueuedFile } from '../e2e/pages/device';
import { Device, launchBehind, makeAccount, makeChannel } from './devices';
import { LinkSite, type EmulatedLink } from './link';
import { PROFILES, type LinkProfile } from './profiles';
import { Backend, freePort, query, restartPostgres } from './servers';

interface Form {
  profile: LinkProfile;
  messages: number;
  /** Every how many messages one carries a file (a picture and a document by turns). */
  fileEvery: number;
  /** Smallest and largest size of such a file. */
  fileSizes: [number, number];
  /** The file whose upload a fault cuts; large enough to be caught half-way. */
  bigFile: number;
  outageMs: number;
  /** Pause between two messages of one device. */
  paceMs: number;
  /** How many times the whole series of faults runs. */
  rounds: number;
  settleMs: number;
}

const FORMS: Record<'short' | 'long', Form> = {
  short: {
    profile: PROFILES.leo,
    messages: 100,
    fileEvery: 8,
    fileSizes: [20_000, 200_000],
    bigFile: 8 * 1024 * 1024,
    outageMs: 10_000,
    paceMs: 60,
    rounds: 1,
    settleMs: 5 * 60_000,
  },
  long: {
    profile: PROFILES.geo,
    messages: 300,
    fileEvery: 12,
    fileSizes: [8_000, 60_000],
    bigFile: 1024 * 1024,
    outageMs: 60_000,
    paceMs: 400,
    rounds: 3,
    settleMs: 30 * 60_000,
  },
};
const form = FORMS[process.env.TESSIVO_CHAOS_FORM === 'long' ? 'long' : 'short'];

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const say = (text: string) =>
  console.log(`[chaos ${((Date.now() - started) / 1000).toFixed(1).padStart(6)} s] ${text}`);

/** What a device wrote: the message id its outbox made, the text, and the files it queued. */
interface Written {
  seq: number;
  id: string;
  body: string;
  files: QueuedFile[];
}

/** One device and the one lane its page is driven through (writes and restarts never overlap). */
interface Run {
  device: Device;
  written: Written[];
  lane: Promise<unknown>;
}

function inLane<T>(run: Run, step: () => Promise<T>): Promise<T> {
  const next = run.lane.then(step, step);
  run.lane = next.catch(() => {});
  return next;
}

const FILLER =
  'Deck log: wind NE 4, swell 1.5 m, all stations report normal; next crew change at the usual hour.';

function bodyOf(device: string, seq: number): string {
  return `${device} #${String(seq).padStart(3, '0')} ${FILLER}`.slice(0, 100);
}

/** The files of message `seq` of device `d`: a picture (the screen makes its preview) or a file. */
function filesOf(d: number, seq: number): PickedFile[] {
  if (seq % form.fileEvery !== 0) return [];
  const seed = d * 100_000 + seq;
  const [low, high] = form.fileSizes;
  const size = low + ((seed * 7919) % (high - low));
  const picture = (seq / form.fileEvery) % 2 === 1;
  return [
    picture
      ? { name: `photo-${d}-${seq}.jpg`, type: 'image/jpeg', size, seed }
      : { name: `report-${d}-${seq}.pdf`, type: 'application/pdf', size, seed },
  ];
}

/** A fault that cuts an upload: done as soon as the device has sent some of a big file. */
type MidUpload = (run: Run, entryId: string) => Promise<void>;

test('messages and files survive a killed backend, a restarted database, a dropped link and restarted devices', async () => {
  test.setTimeout(form.settleMs + form.messages * 3 * (form.paceMs + 500) + 10 * 60_000);
  const site = LinkSite.open();
  const link: EmulatedLink = await site.addLink(PROFILES.clear);
  mkdirSync(join(repoRoot, 'build/link'), { recursive: true });
  const folder = mkdtempSync(join(repoRoot, 'build/link/chaos-'));
  const backend = new Backend(
    site.serverAddress,
    await freePort(site.serverAddress),
    folder,
    new URL(baseURL).origin,
  );
  const browser = await launchBehind(link);
  const runs: Run[] = [];
  try {
    await backend.start();
    const names = ['Ada', 'Ben', 'Cleo'];
    const accounts = [];
    for (const name of names) accounts.push(await makeAccount(backend.url, name));
    const conversationId = await makeChannel('bridge', accounts);
    for (const [i, name] of names.entries()) {
      const device = await Device.open(browser, backend.url, name, accounts[i]!, conversationId);
      runs.push({ device, written: [], lane: Promise.resolve() });
    }
    await link.use(form.profile);
    say(`three devices signed in; the link is now ${form.profile.name}`);

    // The faults, in order. Each starts once every device has written up to its point, and
    // no device writes past that point before it has started, so every fault falls among
    // messages still being written and sent.
    const total = form.messages * runs.length;
    const cuts: { what: string; sent: number; total: number }[] = [];
    const pendingCuts = new Map<string, MidUpload>();
    const restartBackend = async () => {
      await backend.stop('SIGKILL');
      await sleep(3000);
      await backend.start();
    };
    /** Gives the next message of `run` a big file and runs `then` once it is partly up. */
    const cutUpload = (run: Run, then: MidUpload) =>
      new Promise<void>((done) =>
        pendingCuts.set(run.device.name, async (r, entry) => {
          await then(r, entry);
          done();
        }),
      );
    const faults: { what: string; start(): Promise<void> }[] = [];
    for (let round = 0; round < form.rounds; round++) {
      const victim = runs[round % runs.length]!;
      const other = runs[(round + 1) % runs.length]!;
      faults.push(
        { what: 'SIGKILL to the backend', start: restartBackend },
        { what: 'restarting PostgreSQL', start: async () => restartPostgres() },
        {
          what: `link down for ${form.outageMs / 1000} s`,
          start: async () => {
            link.down();
            await sleep(form.outageMs);
            link.up();
          },
        },
        {
          what: `restarting ${victim.device.name} in the middle of an upload`,
          start: () => cutUpload(victim, (r) => r.device.restart()),
        },
        {
          what: `SIGKILL to the backend in the middle of ${other.device.name}'s upload`,
          start: () => cutUpload(other, restartBackend),
        },
      );
    }
    const gates = faults.map((_, i) => {
      const seq = Math.floor((form.messages * (i + 1)) / (faults.length + 1));
      let open = () => {};
      const opened = new Promise<void>((resolve) => (open = resolve));
      return { seq, opened, open };
    });
    const chaos = (async () => {
      for (const [i, fault] of faults.entries()) {
        const gate = gates[i]!;
        while (runs.some((r) => r.written.length < gate.seq)) await sleep(50);
        say(fault.what);
        const done = fault.start();
        gate.open();
        await done;
        say(`${fault.what}: over`);
      }
    })();

    const writer = async (run: Run, d: number) => {
      for (let seq = 1; seq <= form.messages; seq++) {
        for (const gate of gates) if (gate.seq < seq) await gate.opened;
        const cut = pendingCuts.get(run.device.name);
        if (cut) pendingCuts.delete(run.device.name);
        const files: PickedFile[] = cut
          ? [
              {
                name: `survey-${d}-${seq}.bin`,
                type: 'application/octet-stream',
                size: form.bigFile,
                seed: d * 100_000 + seq,
              },
            ]
          : filesOf(d, seq);
        const body = bodyOf(run.device.name, seq);
        await inLane(run, async () => {
          const queued = await run.device.call((h, a) => h.write(a.body, a.files), {
            body,
            files,
          });
          expect(queued, `${run.device.name} could not queue message ${seq}`).not.toBeNull();
          const id = queued!.id;
          expect(queued!.files.map((f) => f.name)).toEqual(files.map((f) => f.name));
          for (const [k, f] of files.entries()) {
            const previewed = queued!.files[k]!.previewSha256 !== null;
            expect(previewed, `${f.name} has a preview`).toBe(f.type.startsWith('image/'));
          }
          run.written.push({ seq, id, body, files: queued!.files });
          if (!cut) return;
          // Wait until some of the big file is on its way, then cut it.
          const deadline = Date.now() + 10 * 60_000;
          for (;;) {
            const progress = await run.device.call((h, entry) => h.uploading()[entry], id);
            if (progress && progress.sent > 0) {
              cuts.push({ what: run.device.name, ...progress });
              break;
            }
            if (Date.now() > deadline) throw new Error('the big upload never started');
            await sleep(50);
          }
          await cut(run, id);
        });
        await sleep(form.paceMs);
      }
    };

    await Promise.all([...runs.map((run, d) => writer(run, d)), chaos]);
    say(`all ${total} messages written`);

    // Every fault cut its upload half-way, or the test did not test what it says.
    for (const cut of cuts) {
      expect(cut.sent, `${cut.what}'s upload was cut`).toBeGreaterThan(0);
      expect(cut.sent, `${cut.what}'s upload was cut before its end`).toBeLessThan(cut.total);
    }
    expect(cuts).toHaveLength(2 * form.rounds);

    // Settle: every outbox empty and every device showing the server's newest messages.
    const serverRows = () =>
      query<{ id: string; sender_id: string; body: string; files: string[] }>(
        `select m.id::text, m.sender_id::text, m.body,
                coalesce(array_agg(a.storage_path order by a.storage_path)
                         filter (where a.id is not null), '{}') as files
         from public.messages m left join public.message_attachments a on a.message_id = m.id
         where m.conversation_id = $1
         group by m.id order by m.created_at, m.id`,
        [conversationId],
      );
    const deadline = Date.now() + form.settleMs;
    let views: Awaited<ReturnType<typeof viewsOf>> = [];
    const viewsOf = () =>
      Promise.all(
        runs.map((run) =>
          inLane(run, () =>
            run.device.call((h) => ({ pending: h.pending(), view: h.view() }), null),
          ),
        ),
      );
    let rows = await serverRows();
    for (;;) {
      views = await viewsOf();
      rows = await serverRows();
      const settled =
        rows.length === total &&
        views.every(
          (v) =>
            v.pending.length === 0 &&
            v.view.length > 0 &&
            v.view.at(-1)!.id === rows.at(-1)!.id &&
            v.view.every(
              (m) => m.files !== null || !rows.some((r) => r.id === m.id && r.files.length > 0),
            ),
        );
      if (settled) break;
      if (Date.now() > deadline) {
        // What still waits, and why, before the checks below say what went wrong.
        for (const [i, v] of views.entries()) {
          if (v.pending.length > 0)
            say(`${runs[i]!.device.name} still holds ${JSON.stringify(v.pending)}`);
        }
        break;
      }
      await sleep(2000);
    }
    say(`settled: ${rows.length} messages stored`);

    // Stored exactly once: the ids the devices made, no more, no fewer, none twice.
    const wanted = runs.flatMap((r) => r.written);
    expect(rows.map((r) => r.id).sort()).toEqual(wanted.map((w) => w.id).sort());
    const byId = new Map(rows.map((r) => [r.id, r]));
    for (const w of wanted) expect(byId.get(w.id)?.body).toBe(w.body);

    // Each device's messages in the order written.
    for (const run of runs) {
      const order = rows
        .filter((r) => r.sender_id === run.device.account.userId)
        .map((r) => r.body);
      expect(order, `${run.device.name}'s messages in the server's order`).toEqual(
        run.written.map((w) => w.body),
      );
    }

    // Every file complete and byte-identical to what the screen queued, the preview the
    // image pipeline made too, and nothing else stored.
    const stored = (path: string) =>
      createHash('sha256')
        .update(readFileSync(join(backend.storageDir, 'objects/attachments', path)))
        .digest('hex');
    const attachments = await query<{
      message_id: string;
      storage_path: string;
      preview_path: string | null;
      file_name: string;
      size_bytes: string;
    }>(
      `select a.message_id::text, a.storage_path, a.preview_path, a.file_name, a.size_bytes::text
       from public.message_attachments a join public.messages m on m.id = a.message_id
       where m.conversation_id = $1`,
      [conversationId],
    );
    const objectsWanted = new Set<string>();
    for (const w of wanted) {
      const mine = attachments.filter((a) => a.message_id === w.id);
      expect(mine.map((a) => a.file_name).sort()).toEqual(w.files.map((f) => f.name).sort());
      for (const file of w.files) {
        const a = mine.find((x) => x.file_name === file.name)!;
        expect(Number(a.size_bytes)).toBe(file.size);
        expect(stored(a.storage_path), `${file.name}'s bytes`).toBe(file.sha256);
        objectsWanted.add(a.storage_path);
        if (file.previewSha256) {
          expect(a.preview_path, `${file.name}'s preview`).not.toBeNull();
          expect(stored(a.preview_path!), `${file.name}'s preview`).toBe(file.previewSha256);
          objectsWanted.add(a.preview_path!);
        } else {
          expect(a.preview_path, `${file.name} has no preview`).toBeNull();
        }
      }
    }
    const objects = await query<{ name: string }>(
      `select name from storage.objects where bucket_id = 'attachments' and name like $1 || '/%'`,
      [conversationId],
    );
    expect(objects.map((o) => o.name).sort()).toEqual([...objectsWanted].sort());

    // Every device shows what the server holds: the newest messages, in the server's order,
    // with their files, and nothing waiting.
    for (const [i, v] of views.entries()) {
      const name = runs[i]!.device.name;
      expect(v.pending, `${name}'s outbox`).toEqual([]);
      expect(v.view.length, `${name} shows at least a page`).toBeGreaterThanOrEqual(50);
      const tail = rows.slice(rows.length - v.view.length);
      expect(
        v.view.map((m) => ({ id: m.id, body: m.body, files: m.files ?? [] })),
        `${name}'s view`,
      ).toEqual(tail.map((r) => ({ id: r.id, body: r.body, files: r.files })));
    }
  } finally {
    for (const run of runs) {
      const logs = await run.device.call((h) => h.logs, null).catch(() => []);
      if (logs.length > 0) say(`${run.device.name} logged: ${JSON.stringify(logs.slice(0, 20))}`);
    }
    await browser.close();
    await backend.stop();
    site.close();
    // The log stays for a look afterwards; the stored files go.
    rmSync(backend.storageDir, { recursive: true, force: true });
  }
});
