// The real executable under a virtual display: it starts, serves the stored page
// under the policy, runs the page's program, keeps the bridge to its scope, saves
// downloads safely and keeps device storage across a restart and a new run.
import { expect, test } from '@playwright/test';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  HOST_BIN,
  ROOT,
  hostEnvironment,
  launchHost,
  type HostOptions,
  type RunningHost,
} from './launch';

const OUT = join(ROOT, 'build/host-smoke');
const HOME = join(OUT, 'home');
const OPENED = join(OUT, 'opened-urls.txt');
const BIN = join(OUT, 'bin');

function envPort(name: string): number {
  const value = Number(process.env[name]);
  if (!Number.isInteger(value) || value <= 0) throw new Error(`${name} must name a port`);
  return value;
}

const options: HostOptions = {
  home: HOME,
  port: envPort('TESSIVO_TEST_HOST_PORT'),
  debugPort: envPort('TESSIVO_TEST_HOST_DEBUG_PORT'),
  fakeMedia: true,
  // The system browser is a stand-in that writes down what it was asked to open.
  env: { PATH: `${BIN}:${process.env.PATH ?? ''}`, TESSIVO_OPENED_LOG: OPENED },
};

// What the interface was built with: the policy must let exactly that backend (and that
// media server, when one is set) in.
function configured(name: string): string {
  const file = process.env.TESSIVO_CLIENT_ENV ?? join(ROOT, '.local/run/client.env');
  const line = readFileSync(file, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${name}=`));
  return line?.slice(name.length + 1).trim() ?? '';
}

function configuredBackend(): string {
  return new URL(configured('SUPABASE_URL')).origin;
}

function configuredMedia(): string {
  const url = configured('MEDIA_ORIGIN');
  return url === '' ? '' : ` ${new URL(url).protocol}//${new URL(url).host}`;
}

// The virtual display is 1600 x 900 (see the test stage), so a centred 1280 x 720
// window sits at 160, 90.
function xdotool(...args: string[]): string {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

function openedUrls(): string[] {
  return existsSync(OPENED) ? readFileSync(OPENED, 'utf8').split('\n').filter(Boolean) : [];
}

test.describe.serial('desktop host', () => {
  let host: RunningHost | undefined;

  test.beforeAll(() => {
    rmSync(OUT, { recursive: true, force: true });
    mkdirSync(BIN, { recursive: true });
    writeFileSync(
      join(BIN, 'xdg-open'),
      '#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$TESSIVO_OPENED_LOG"\n',
    );
    chmodSync(join(BIN, 'xdg-open'), 0o755);
  });

  test.afterAll(async () => {
    await host?.stop();
  });

  test('starts, serves the stored page and runs its program in a 1280 x 720 window', async () => {
    host = await launchHost(options);
    const { page } = host;
    expect(page.url()).toBe(`${host.origin}/`);
    await expect(page).toHaveTitle('Velmora Quessa Tessivo');
    await expect(page.locator('#app')).not.toBeEmpty();
    expect(await page.evaluate(() => [window.innerWidth, window.innerHeight])).toEqual([1280, 720]);
    expect(await page.evaluate(() => window.isSecureContext)).toBe(true);
    await page.screenshot({ path: join(OUT, 'window.png') });
  });

  test('the window: title, size, centred, minimum size, icon and focus; Ctrl+wheel does not zoom', async () => {
    const windows = xdotool('search', '--onlyvisible', '--name', '^Velmora Quessa Tessivo$').split(
      '\n',
    );
    expect(windows).toHaveLength(1);
    const id = windows[0]!;
    expect(xdotool('getwindowgeometry', id)).toContain(
      'Position: 160,90 (screen: 0)\n  Geometry: 1280x720',
    );
    const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS', '_NET_WM_ICON'], {
      encoding: 'utf8',
    });
    expect(hints).toContain('program specified minimum size: 1024 by 576');
    expect(hints).not.toContain('maximum size');
    expect(hints).toContain('Icon (32 x 32)');
    expect(xdotool('getwindowfocus')).toBe(id);
    expect(await host!.page.evaluate(() => document.hasFocus())).toBe(true);

    xdotool(
      'mousemove',
      '--window',
      id,
      '400',
      '300',
      'keydown',
      'ctrl',
      'click',
      '4',
      'click',
      '4',
      'keyup',
      'ctrl',
    );
    await host!.page.waitForTimeout(300);
    expect(await host!.page.evaluate(() => [window.devicePixelRatio, window.innerWidth])).toEqual([
      1, 1280,
    ]);
  });

  // A second window is refused by the bridge test below; window.open() is left out here
  // because Playwright's evaluation counts as a user gesture and stalls on popups.
  test('the page cannot move, resize or close the window', async () => {
    await host!.page.evaluate(() => {
      window.resizeTo(800, 600);
      window.moveTo(0, 0);
      window.close();
    });
    await host!.page.waitForTimeout(500);
    const windows = xdotool('search', '--onlyvisible', '--name', '^Velmora Quessa Tessivo$').split(
      '\n',
    );
    expect(windows).toHaveLength(1);
    expect(xdotool('getwindowgeometry', windows[0]!)).toContain(
      'Position: 160,90 (screen: 0)\n  Geometry: 1280x720',
    );
    expect(host!.process.exitCode).toBeNull();
    await expect(host!.page.locator('#app')).not.toBeEmpty();
  });

  test('a context menu only in fields and on selected text', async () => {
    const { page } = host!;
    // A menu is a window of its own; the page's window is at 160, 90 on the screen.
    const shown = () => xdotool('search', '--onlyvisible', '--name', '').split('\n').length;
    const rightClick = async (x: number, y: number) => {
      xdotool('mousemove', String(160 + Math.round(x)), String(90 + Math.round(y)), 'click', '3');
      await page.waitForTimeout(500);
    };
    const windows = shown();
    await rightClick(30, 700);
    expect(shown()).toBe(windows);

    const field = (await page.locator('input').first().boundingBox())!;
    await rightClick(field.x + 20, field.y + field.height / 2);
    expect(shown()).toBe(windows + 1);
    xdotool('key', 'Escape');
    await expect.poll(shown).toBe(windows);

    const title = page.locator('h1').first();
    await title.evaluate((h1) => window.getSelection()!.selectAllChildren(h1));
    const box = (await title.boundingBox())!;
    await rightClick(box.x + box.width / 2, box.y + box.height / 2);
    expect(shown()).toBe(windows + 1);
    xdotool('key', 'Escape');
    await expect.poll(shown).toBe(windows);
    await page.evaluate(() => window.getSelection()!.removeAllRanges());
  });

  test('answers any path with the page under the policy, files with their own type', async () => {
    const root = await fetch(`${host!.origin}/`);
    const chat = await fetch(`${host!.origin}/chat`);
    expect(chat.status).toBe(200);
    expect(chat.headers.get('content-type')).toBe('text/html; charset=utf-8');
    expect(await chat.text()).toBe(await root.text());
    const backend = configuredBackend();
    const policy = chat.headers.get('content-security-policy') ?? '';
    expect(policy).toContain(
      `connect-src 'self' ${backend} ${backend.replace(/^http/, 'ws')}${configuredMedia()} blob: data:;`,
    );
    expect(policy).toContain("script-src 'self' 'wasm-unsafe-eval';");
    await expect
      .poll(() => host!.output())
      .toContain('Asset `/chat` not found; fallback to index.html');

    const script = await host!.page.evaluate(
      () => document.querySelector<HTMLScriptElement>('script[type=module]')?.src ?? '',
    );
    const program = await fetch(script);
    expect(program.headers.get('content-type')).toBe('text/javascript; charset=utf-8');
  });

  test('the policy blocks inline script and other origins but lets WebAssembly compile', async () => {
    const result = await host!.page.evaluate(async () => {
      const violations: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        violations.push(e.violatedDirective),
      );
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true';
      document.body.append(inline);
      // Evaluation from DevTools may use eval; the page's own tasks may not.
      const evalRan = await new Promise<boolean>((resolve) =>
        setTimeout(() => {
          try {
            resolve((0, eval)('true') as boolean);
          } catch {
            resolve(false);
          }
        }),
      );
      let foreignFetch = 'allowed';
      try {
        await fetch('https://example.com/');
      } catch {
        foreignFetch = 'blocked';
      }
      // The smallest valid module: magic number and version.
      const wasm = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))
        .then(() => 'compiled')
        .catch((e: Error) => e.message);
      await new Promise((r) => setTimeout(r, 200));
      return {
        inlineRan: (window as unknown as { inlineRan?: boolean }).inlineRan ?? false,
        evalRan,
        foreignFetch,
        wasm,
        violations,
      };
    });
    expect(result).toMatchObject({
      inlineRan: false,
      evalRan: false,
      foreignFetch: 'blocked',
      wasm: 'compiled',
    });
    expect(result.violations).toEqual(expect.arrayContaining(['script-src-elem', 'connect-src']));
  });

  test('the bridge refuses what is outside its scope and opens web links in the system browser', async () => {
    const { page } = host!;
    const refusals = await page.evaluate(async () => {
      const attempt = (command: string, args?: Record<string, unknown>) =>
        window.ShellBridge!.invoke(command as 'shell.openUrl', args).then(
          () => 'accepted',
          (e: Error) => e.message,
        );
      return {
        exit: await attempt('shell.exit'),
        createWindow: await attempt('window.create', { url: '/' }),
        mail: await attempt('shell.openUrl', { url: 'mailto:crew@example.com' }),
        file: await attempt('shell.openUrl', { url: 'file:///etc/passwd' }),
        install: await attempt('shell.installUpdate', { handle: 'latest' }),
      };
    });
    expect(refusals).toEqual({
      exit: 'command `shell.exit` is not allowed',
      createWindow: 'command `window.create` is not allowed',
      mail: 'the link is outside the allowed scope: only http:// and https:// links open',
      file: 'the link is outside the allowed scope: only http:// and https:// links open',
      install:
        'shell.installUpdate needs `handle` (an update handle) and `channel` (a progress channel)',
    });

    await page.evaluate(async () => {
      await window.ShellBridge!.invoke('shell.openUrl', { url: 'https://example.com/bridge' });
      document.body.insertAdjacentHTML(
        'beforeend',
        '<a id="blank" href="https://example.com/news?a=1&b=2" target="_blank">news</a>' +
          '<a id="mail" href="mailto:crew@example.com">mail</a>' +
          '<a id="cancelled" href="https://example.com/cancelled" target="_blank">no</a>',
      );
      document.getElementById('cancelled')!.addEventListener('click', (e) => e.preventDefault());
    });
    await page.click('#cancelled');
    await page.click('#mail', { modifiers: ['Control'] });
    await page.click('#blank');
    await expect
      .poll(openedUrls)
      .toEqual(['https://example.com/bridge', 'https://example.com/news?a=1&b=2']);
    expect(page.url()).toBe(`${host!.origin}/`);

    // Leaving the interface's origin is refused; the window stays on the page.
    await page.evaluate(() => {
      window.location.href = 'https://example.com/away';
    });
    await page.waitForTimeout(500);
    expect(await page.evaluate(() => window.location.href)).toBe(`${host!.origin}/`);
    // Playwright keeps waiting for the refused navigation to finish; a reload ends that.
    await page.reload();
  });

  test('the microphone is granted to the page, the camera is not', async () => {
    const media = await host!.page.evaluate(async () => {
      const ask = (constraints: MediaStreamConstraints) =>
        navigator.mediaDevices.getUserMedia(constraints).then(
          (stream) => {
            const kinds = stream.getTracks().map((t) => t.kind);
            stream.getTracks().forEach((t) => t.stop());
            return kinds.join(',');
          },
          (e: Error) => e.name,
        );
      return { audio: await ask({ audio: true }), video: await ask({ video: true }) };
    });
    expect(media).toEqual({ audio: 'audio', video: 'NotAllowedError' });
  });

  test('downloads land in Downloads under a safe name and replace nothing', async () => {
    const downloads = join(HOME, 'Downloads');
    writeFileSync(join(downloads, 'crew list.txt'), 'kept');
    for (const name of ['crew list.txt', '../crew list.txt', 'crew\u202Elist.txt']) {
      await host!.page.evaluate((download) => {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['roster'], { type: 'text/plain' }));
        a.download = download;
        document.body.append(a);
        a.click();
        a.remove();
      }, name);
    }
    await expect
      .poll(() => readdirSync(downloads).sort(), { timeout: 15000 })
      .toEqual(['crew list (1).txt', 'crew list (2).txt', 'crew list.txt', 'crewlist.txt']);
    expect(readFileSync(join(downloads, 'crew list.txt'), 'utf8')).toBe('kept');
    expect(readFileSync(join(downloads, 'crew list (2).txt'), 'utf8')).toBe('roster');
  });

  test('a second start leaves the running window alone', async () => {
    const second = spawn(HOST_BIN, [], {
      env: hostEnvironment(options),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    second.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    const code = await new Promise<number | null>((resolve) => second.on('exit', resolve));
    expect(code).toBe(0);
    expect(stderr).toContain('Velmora Quessa Tessivo is already running');
    await expect(host!.page.locator('#app')).not.toBeEmpty();
  });

  test('a start that cannot serve the interface stops with the start failure', async () => {
    // Another data folder, so the lock lets it through; the port is the running host's.
    const blocked = spawn(HOST_BIN, [], {
      env: hostEnvironment({ ...options, home: join(OUT, 'home-blocked') }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    blocked.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    const code = await new Promise<number | null>((resolve) => blocked.on('exit', resolve));
    expect(code).toBe(1);
    expect(stderr).toContain(
      `error while starting Velmora Quessa Tessivo: cannot serve the interface on 127.0.0.1:${options.port}`,
    );
  });

  test('device storage survives a restart and a new run', async () => {
    // Not under "tessivo.": the interface itself clears its own keys when nobody is signed in.
    await host!.page.evaluate(async () => {
      localStorage.setItem('smoke.kept', 'kept');
      await new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('smoke', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('things');
        open.onsuccess = () => {
          const tx = open.result.transaction('things', 'readwrite');
          tx.objectStore('things').put('kept', 'key');
          tx.oncomplete = () => resolve();
          tx.onerror = () => reject(tx.error);
        };
        open.onerror = () => reject(open.error);
      });
      const cache = await caches.open('smoke');
      await cache.put('/smoke-entry', new Response('kept'));
    });
    const readBack = () =>
      host!.page.evaluate(async () => {
        const idb = await new Promise<unknown>((resolve, reject) => {
          const open = indexedDB.open('smoke', 1);
          open.onsuccess = () => {
            const get = open.result.transaction('things').objectStore('things').get('key');
            get.onsuccess = () => resolve(get.result);
            get.onerror = () => reject(get.error);
          };
          open.onerror = () => reject(open.error);
        });
        const cached = await (await caches.open('smoke')).match('/smoke-entry');
        const worker = await new Promise<string>((resolve) => {
          const source = 'self.postMessage(typeof indexedDB);';
          const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
          const w = new Worker(url, { type: 'module' });
          w.onmessage = (e) => resolve(String(e.data));
          w.onerror = () => resolve('failed');
        });
        return {
          local: localStorage.getItem('smoke.kept'),
          idb,
          cache: cached ? await cached.text() : null,
          worker,
        };
      });
    const kept = { local: 'kept', idb: 'kept', cache: 'kept', worker: 'object' };

    const pid = host!.process.pid;
    // The reply never comes: the process re-executes itself.
    await host!.page.evaluate(() => {
      setTimeout(() => void window.ShellBridge!.invoke('shell.restart'), 50);
    });
    await host!.reconnect();
    expect(host!.process.exitCode).toBeNull();
    expect(host!.process.pid).toBe(pid); // the same process, re-executed
    expect(await readBack()).toEqual(kept);

    expect(await host!.stop()).toBe(0);
    host = await launchHost(options);
    expect(await readBack()).toEqual(kept);
  });
});
