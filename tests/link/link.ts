// Clients on the far side of an emulated poor link. This machine's kernel has no netem, so
// the link is the project's user-space emulator (bench/upload/linkemu.py) carrying every IP
// packet between two TUN devices: one in a network namespace of the client's own, one here
// beside the backend.
//
//   const site = LinkSite.open();                 // an address here for the backend
//   const link = await site.addLink(PROFILES.geo); // a namespace behind a GEO link
//   const browser = await chromium.launch({ executablePath: link.chromium, … });
//   … the backend listens on site.serverAddress; pages talk to it through the link …
//   link.down(); link.up();                       // an outage
//   link.bytes()                                  // what went onto the link each way
//   site.close();                                 // every namespace, device and emulator
//
// Needs root (namespaces, TUN devices, addresses). Everything made is named after a slot no
// other run uses at the time, and removed by close() or when the process exits.

import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { repoRoot } from '../e2e/env';
import type { LinkProfile } from './profiles';

const EMULATOR = resolve(repoRoot, 'bench/upload/linkemu.py');

function ip(...args: string[]): string {
  return execFileSync('ip', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function ipQuietly(...args: string[]): void {
  try {
    ip(...args);
  } catch {
    // Already gone.
  }
}

/** Bytes put onto the link: up from the client, down from the server. */
export interface LinkBytes {
  up: number;
  down: number;
}

export class EmulatedLink {
  private emulator: ChildProcess | null = null;
  private isDown = false;
  /** The link's profile now. */
  profile: LinkProfile;

  constructor(
    /** The client's network namespace. */
    readonly namespace: string,
    /** The client's address, in its namespace. */
    readonly clientAddress: string,
    private readonly clientTun: string,
    private readonly serverTun: string,
    /** A Chromium that runs in the client's namespace, for `executablePath`. */
    readonly chromium: string,
    profile: LinkProfile,
  ) {
    this.profile = profile;
  }

  /**
   * Starts carrying packets with `profile` (again, when the link carried another one);
   * resolves once the emulator carries packets. An outage under way goes on.
   */
  async use(profile: LinkProfile): Promise<void> {
    // The TUN devices can be opened again only once the emulator before has let them go.
    await this.emulatorGone();
    this.profile = profile;
    const args = [
      EMULATOR,
      this.namespace,
      this.clientTun,
      this.serverTun,
      String(profile.rttMs / 2),
      String(profile.downRate),
      String(profile.loss),
      String(profile.queueMs),
      '--up-rate',
      String(profile.upRate),
      '--announce',
      ...(this.isDown ? ['--start-down'] : []),
    ];
    if (profile.bursts) {
      args.push(
        '--burst-every',
        String(profile.bursts.everyS),
        '--burst-for',
        String(profile.bursts.forS),
        '--burst-loss',
        String(profile.bursts.loss),
      );
    }
    const emulator = spawn('/usr/bin/python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    this.emulator = emulator;
    await new Promise<void>((ready, failed) => {
      emulator.stdout.once('data', () => ready());
      emulator.once('exit', (code) => failed(new Error(`the link emulator ended (${code})`)));
    });
  }

  /** Every packet from now on is lost, both ways, as when a dish loses its satellite. */
  down(): void {
    this.isDown = true;
    this.emulator?.kill('SIGUSR1');
  }

  up(): void {
    this.isDown = false;
    this.emulator?.kill('SIGUSR2');
  }

  bytes(): LinkBytes {
    const up = execFileSync(
      'ip',
      [
        'netns',
        'exec',
        this.namespace,
        'cat',
        `/sys/class/net/${this.clientTun}/statistics/tx_bytes`,
      ],
      { encoding: 'utf8' },
    );
    const down = execFileSync('cat', [`/sys/class/net/${this.serverTun}/statistics/tx_bytes`], {
      encoding: 'utf8',
    });
    return { up: Number(up.trim()), down: Number(down.trim()) };
  }

  /** Stops the emulator and removes the namespace and both devices. */
  remove(): void {
    this.stopEmulator();
    ipQuietly('link', 'del', this.serverTun);
    ipQuietly('netns', 'del', this.namespace);
  }

  private stopEmulator(): void {
    this.emulator?.kill('SIGTERM');
    this.emulator = null;
  }

  private async emulatorGone(): Promise<void> {
    const emulator = this.emulator;
    this.stopEmulator();
    if (!emulator || emulator.exitCode !== null || emulator.signalCode !== null) return;
    await new Promise<void>((gone) => emulator.once('exit', () => gone()));
  }
}

export class LinkSite {
  private readonly links: EmulatedLink[] = [];
  private readonly scratch = mkdtempSync(join(tmpdir(), 'tessivo-link-'));
  private readonly cleanUp = () => this.close();
  private closed = false;

  private constructor(private readonly slot: number) {
    ip('addr', 'add', `${this.serverAddress}/32`, 'dev', 'lo');
    process.on('exit', this.cleanUp);
  }

  /** Takes a slot whose addresses and names nobody uses now. */
  static open(): LinkSite {
    const addresses = ip('-o', 'addr', 'show');
    const names = ip('-o', 'link', 'show') + ip('netns', 'list');
    for (let tries = 0; tries < 200; tries++) {
      const slot = (process.pid + tries) % 200;
      if (addresses.includes(` 10.234.${slot}.`) || names.includes(`tq${slot}s`)) continue;
      return new LinkSite(slot);
    }
    throw new Error('no free slot for an emulated link');
  }

  /** Where the backend listens: an address of this machine that every link leads to. */
  get serverAddress(): string {
    return `10.234.${this.slot}.1`;
  }

  /** A new client namespace behind a link with `profile`. */
  async addLink(profile: LinkProfile): Promise<EmulatedLink> {
    const i = this.links.length;
    const namespace = `tessivo-link-${this.slot}-${i}`;
    const clientTun = `tq${this.slot}c${i}`;
    const serverTun = `tq${this.slot}s${i}`;
    const clientAddress = `10.234.${this.slot}.${10 + i}`;
    ip('netns', 'add', namespace);
    ip('-n', namespace, 'link', 'set', 'lo', 'up');
    ip('tuntap', 'add', 'dev', serverTun, 'mode', 'tun');
    ip('link', 'set', serverTun, 'up');
    ip('route', 'add', `${clientAddress}/32`, 'dev', serverTun);
    ip('netns', 'exec', namespace, 'ip', 'tuntap', 'add', 'dev', clientTun, 'mode', 'tun');
    ip('-n', namespace, 'addr', 'add', `${clientAddress}/32`, 'dev', clientTun);
    ip('-n', namespace, 'link', 'set', clientTun, 'up');
    ip(
      '-n',
      namespace,
      'route',
      'add',
      `${this.serverAddress}/32`,
      'dev',
      clientTun,
      'src',
      clientAddress,
    );

    const chromium = join(this.scratch, `chromium-${i}`);
    writeFileSync(chromium, `#!/bin/sh\nexec ip netns exec ${namespace} /usr/bin/chromium "$@"\n`);
    chmodSync(chromium, 0o755);

    const link = new EmulatedLink(
      namespace,
      clientAddress,
      clientTun,
      serverTun,
      chromium,
      profile,
    );
    this.links.push(link);
    await link.use(profile);
    return link;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    process.off('exit', this.cleanUp);
    for (const link of this.links) link.remove();
    ipQuietly('addr', 'del', `${this.serverAddress}/32`, 'dev', 'lo');
    rmSync(this.scratch, { recursive: true, force: true });
  }
}
