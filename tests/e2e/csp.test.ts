// @vitest-environment node
// The test server must send the very policy the desktop host sends. The host's policy
// code is compiled here and both are compared for the deployments that matter.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { contentSecurityPolicy, mediaOriginOf, originOf } from './csp';
import { repoRoot } from './env';

const hostSource = resolve(repoRoot, 'host/core/csp.cpp');
const printer = resolve(repoRoot, 'build/e2e/csp_print');

const deployments: [string, string, string, string][] = [
  ['loopback backend', 'http://127.0.0.1:55321', '', ''],
  ['loopback backend and its Janus', 'http://127.0.0.1:55321', '', 'ws://127.0.0.1:8188'],
  ['hosted backend and media cloud', 'https://abcd.supabase.co', 'livekit.cloud', ''],
  ['nothing configured', '', '', ''],
];

describe.skipIf(!existsSync(hostSource))('the test server’s policy is the host’s', () => {
  beforeAll(() => {
    mkdirSync(resolve(printer, '..'), { recursive: true });
    execFileSync('g++', [
      '-std=c++20',
      '-I',
      resolve(repoRoot, 'host/core'),
      resolve(repoRoot, 'tests/e2e/support/csp_print.cpp'),
      hostSource,
      '-o',
      printer,
    ]);
  }, 120_000);

  test.each(deployments)('%s', (_, backendOrigin, mediaDomain, mediaOrigin) => {
    const host = execFileSync(printer, [backendOrigin, mediaDomain, mediaOrigin], {
      encoding: 'utf8',
    });
    expect(contentSecurityPolicy({ backendOrigin, mediaDomain, mediaOrigin })).toBe(host);
  });
});

describe('policy', () => {
  test('every directive of the table, the backend over http(s) and ws(s)', () => {
    const policy = contentSecurityPolicy({
      backendOrigin: 'https://abcd.supabase.co',
      mediaDomain: 'livekit.cloud',
    });
    const directives = new Map(
      policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1).join(' ')]),
    );
    expect([...directives.keys()]).toEqual([
      'default-src',
      'base-uri',
      'connect-src',
      'font-src',
      'form-action',
      'frame-src',
      'img-src',
      'media-src',
      'object-src',
      'script-src',
      'style-src',
      'worker-src',
    ]);
    expect(directives.get('connect-src')).toBe(
      "'self' https://abcd.supabase.co wss://abcd.supabase.co https://*.livekit.cloud wss://*.livekit.cloud blob: data:",
    );
  });

  test.each([
    ['http://127.0.0.1:55321/', 'http://127.0.0.1:55321'],
    ['HTTPS://Example.COM', 'https://example.com'],
    ['ftp://example.com', ''],
    ['nonsense', ''],
  ])('originOf(%s) = %s', (url, want) => expect(originOf(url)).toBe(want));

  test.each([
    ['ws://127.0.0.1:8188', 'ws://127.0.0.1:8188'],
    ['WSS://Media.Ship.LAN/janus', 'wss://media.ship.lan'],
    ['http://127.0.0.1:8188', ''],
    ['nonsense', ''],
  ])('mediaOriginOf(%s) = %s', (url, want) => expect(mediaOriginOf(url)).toBe(want));
});
