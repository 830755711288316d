// Signed self-update end to end: the real executable (a copy the update may replace), its
// updater against an https server on this machine with a test certificate (trusted only
// through the host's test setting), releases signed with Debian's minisign, and the
// interface's update button on the host's own page.
import { expect, test } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
} from 'node:fs';
import { join } from 'node:path';
import { HOST_BIN, ROOT, freePort, launchHost, type HostOptions, type RunningHost } from './launch';
import { pageScript } from './pageScript';
import { UpdateServer } from './updateServer';

const OUT = join(ROOT, 'build/host-update');
const BIN_DIR = join(OUT, 'bin');
const EXECUTABLE = join(BIN_DIR, 'velmora-quessa-tessivo');
// The test build's release key and address (scripts/lib.sh, ensure_profile test).
const KEYS = join(ROOT, '.local/test/update');
const NEXT_BIN = join(ROOT, 'build/native/host/velmora-quessa-tessivo-next');

// The running version is package.json's; the next build is one patch on (host/CMakeLists.txt).
const RUNNING: string = JSON.parse(readFileSync(join(ROOT, 'package.json'), 'utf8')).version;
const bump = (version: string) => version.replace(/\d+$/, (patch) => String(Number(patch) + 1));
const NEXT = bump(RUNNING);

const INSTALL_FAILED =
  "The update couldn't be installed. Nothing has changed; try again when the link is steady.";
const FINISH_FIRST = 'Finish the call or the upload first: the app restarts to update.';

const sha256 = (path: string) => createHash('sha256').update(readFileSync(path)).digest('hex');

/** The release document's form of a signature: base64 of minisign's signature file. */
function sign(file: string, secretKey: string): string {
  const signature = join(OUT, 'build.minisig');
  execFileSync(
    'minisign',
    ['-S', '-W', '-s', secretKey, '-m', file, '-x', signature, '-t', 'test release'],
    { stdio: 'pipe' },
  );
  return readFileSync(signature).toString('base64');
}

function releaseDocument(version: string, url: string, signature: string) {
  return {
    version,
    notes: 'Steadier sync on a slow link.',
    pub_date: '2025-01-15T09:30:00Z',
    platforms: { 'linux-x86_64': { url, signature } },
  };
}

/** The button's texts as the page wrote them to the host's output. */
function buttonTexts(output: string): string[] {
  return [...output.matchAll(/update button: ([^\n]*?) \(/g)].map((m) => m[1]!);
}

test.describe.serial('signed self-update', () => {
  let server: UpdateServer;
  let host: RunningHost;
  let options: HostOptions;
  let otherKey: string;

  test.beforeAll(async () => {
    rmSync(OUT, { recursive: true, force: true });
    mkdirSync(BIN_DIR, { recursive: true });
    copyFileSync(HOST_BIN, EXECUTABLE);
    chmodSync(EXECUTABLE, 0o755);
    expect(statSync(NEXT_BIN).isFile(), `build ${NEXT_BIN} first (stage 10 does)`).toBe(true);
    // The key the test build trusts is the one the test signs with.
    const env = readFileSync(
      process.env.TESSIVO_CLIENT_ENV ?? join(ROOT, '.local/test/client.env'),
      'utf8',
    );
    expect(env).toContain(
      `UPDATE_PUBLIC_KEY=${readFileSync(join(KEYS, 'minisign.pub')).toString('base64')}`,
    );
    otherKey = join(OUT, 'other.key');
    execFileSync('minisign', ['-G', '-W', '-f', '-p', join(OUT, 'other.pub'), '-s', otherKey], {
      stdio: 'pipe',
    });

    const port = Number(process.env.TESSIVO_TEST_UPDATE_PORT);
    expect(Number.isInteger(port) && port > 0, 'TESSIVO_TEST_UPDATE_PORT names the port').toBe(
      true,
    );
    expect(env).toContain(`UPDATE_ENDPOINT=https://127.0.0.1:${port}/downloads/latest.json`);
    server = new UpdateServer(OUT, port);
    await server.listen();
    options = {
      home: join(OUT, 'home'),
      port: await freePort(),
      debugPort: await freePort(),
      executable: EXECUTABLE,
      env: { TESSIVO_TEST_UPDATE_CA: server.authority },
    };
    host = await launchHost(options);
  });

  test.afterAll(async () => {
    await host?.stop();
    await server?.close();
  });

  const check = () =>
    host.page.evaluate(() => window.ShellBridge!.invoke('shell.checkUpdate', { timeout: 10000 }));

  test('the running version is offered nothing; the next one shows the button', async () => {
    const url = server.serve('next', readFileSync(NEXT_BIN), { length: true, rate: 4e6 });
    server.document = releaseDocument(RUNNING, url, sign(NEXT_BIN, join(KEYS, 'minisign.key')));
    expect(await check()).toBeNull();
    const document = server.requests.find((r) => r.path === '/downloads/latest.json');
    expect(document?.accept).toBe('application/json');

    await host.page.evaluate(await pageScript('updates'));
    server.document = releaseDocument(NEXT, url, sign(NEXT_BIN, otherKey));
    await host.page.evaluate(() => window.updateHarness!.check());
    const button = host.page.locator('.app-header__update');
    await expect(button).toHaveText(`Update to ${NEXT}`);
    await expect(button).toBeEnabled();
    await host.page.screenshot({ path: join(OUT, 'button.png') });
  });

  test('during a call the button only says to finish it first', async () => {
    await host.page.evaluate(() => (window.updateHarness!.guard.call = true));
    await host.page.locator('.app-header__update').click();
    await expect(host.page.locator('.toast--info')).toHaveText(new RegExp(FINISH_FIRST));
    await expect(host.page.locator('.confirm-dialog')).toHaveCount(0);
    await host.page.evaluate(() => (window.updateHarness!.guard.call = false));
  });

  test('another key\'s signature: "Downloading…" without a length, the error toast, nothing installed', async () => {
    const before = sha256(EXECUTABLE);
    server.serve('next', readFileSync(NEXT_BIN), { length: false, rate: 4e6 });
    await host.page.locator('.app-header__update').click();
    await expect(host.page.locator('.confirm-dialog__title')).toHaveText(
      `Update to version ${NEXT}?`,
    );
    await host.page.screenshot({ path: join(OUT, 'confirm.png') });
    await host.page.getByRole('button', { name: 'Download and restart' }).click();
    await expect(host.page.locator('.toast--error')).toHaveText(new RegExp(INSTALL_FAILED), {
      timeout: 30000,
    });
    await expect(host.page.locator('.app-header__update')).toHaveText(`Update to ${NEXT}`);
    await host.page.screenshot({ path: join(OUT, 'refused.png') });

    const texts = await host.page.evaluate(() => window.updateHarness!.texts);
    expect(texts).toContain('Downloading…');
    expect(texts.filter((t) => t.includes('%'))).toEqual([]);
    expect(host.output()).toContain(
      'the update failed its signature check: the update was signed with another key',
    );
    const build = server.requests.filter((r) => r.path === '/builds/next');
    expect(build.map((r) => [r.accept, r.status])).toEqual([['application/octet-stream', 200]]);
    expect(sha256(EXECUTABLE)).toBe(before);
    expect(readdirSync(BIN_DIR)).toEqual(['velmora-quessa-tessivo']);
  });

  test('a good signature: a broken download resumes, percentages up to 100, the new version runs', async () => {
    const bytes = readFileSync(NEXT_BIN);
    const url = server.serve('next', bytes, {
      length: true,
      rate: 3e6,
      breakAfter: Math.floor(bytes.length * 0.4),
    });
    server.document = releaseDocument(NEXT, url, sign(NEXT_BIN, join(KEYS, 'minisign.key')));
    await host.page.evaluate(() => window.updateHarness!.check());
    const pid = host.process.pid;
    const requestsBefore = server.requests.length;

    await host.page.locator('.app-header__update').click();
    await host.page.getByRole('button', { name: 'Download and restart' }).click();
    await expect(host.page.locator('.app-header__update')).toHaveText(/^Downloading \d+%$/);
    await host.page.screenshot({ path: join(OUT, 'downloading.png') });
    await host.reconnect();

    const build = server.requests.slice(requestsBefore).filter((r) => r.path === '/builds/next');
    expect(build.map((r) => r.status)).toEqual([200, 206]);
    const resumedAt = Number(/^bytes=(\d+)-$/.exec(build[1]!.range)?.[1]);
    expect(resumedAt).toBeGreaterThan(0);
    expect(resumedAt).toBeLessThan(bytes.length);

    const texts = buttonTexts(host.output());
    const percents = texts.flatMap((t) => /^Downloading (\d+)%$/.exec(t)?.[1] ?? []).map(Number);
    expect(new Set(percents).size).toBeGreaterThan(3);
    expect(percents.every((p, i) => p <= 100 && (i === 0 || p >= percents[i - 1]!))).toBe(true);
    expect(texts).toContain('Installing…');

    expect(sha256(EXECUTABLE)).toBe(sha256(NEXT_BIN));
    expect(statSync(EXECUTABLE).mode & 0o777).toBe(0o755);
    expect(readdirSync(BIN_DIR)).toEqual(['velmora-quessa-tessivo']);
    expect(host.process.pid).toBe(pid); // the same process, now running the new file
    // The restarted window reports the new version as the one running.
    server.document = releaseDocument(bump(NEXT), url, sign(NEXT_BIN, join(KEYS, 'minisign.key')));
    expect(await check()).toMatchObject({ currentVersion: NEXT, version: bump(NEXT) });
  });
});
