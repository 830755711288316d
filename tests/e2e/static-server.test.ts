// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { lookup, requestPath, startStaticServer, type StaticServer } from './static-server';

const CSP = "default-src 'self'";
let root: string;
let server: StaticServer;
const logged: string[] = [];

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'tessivo-static-'));
  mkdirSync(join(root, 'assets'));
  mkdirSync(join(root, 'docs'));
  writeFileSync(join(root, 'index.html'), 'INDEX');
  writeFileSync(join(root, 'gallery.html'), 'GALLERY');
  writeFileSync(join(root, 'docs/index.html'), 'DOCS');
  writeFileSync(join(root, 'assets/index-abc.js'), 'JS');
  writeFileSync(join(root, 'assets/ort-wasm.wasm'), 'WASM');
  writeFileSync(join(root, 'assets/logo-x.webp'), 'WEBP');
  writeFileSync(join(tmpdir(), 'tessivo-outside.txt'), 'SECRET');
  // Port 0: the system picks a free one.
  server = await startStaticServer({ root, port: 0, csp: CSP, log: (l) => logged.push(l) });
});

afterAll(async () => {
  await server?.close();
  rmSync(root, { recursive: true, force: true });
});

describe('static server', () => {
  test.each([
    ['/', 'INDEX', 'text/html; charset=utf-8'],
    ['/assets/index-abc.js', 'JS', 'text/javascript; charset=utf-8'],
    ['/assets/ort-wasm.wasm', 'WASM', 'application/wasm'],
    ['/assets/logo-x.webp?v=1', 'WEBP', 'image/webp'],
    ['/gallery', 'GALLERY', 'text/html; charset=utf-8'],
    ['/docs', 'DOCS', 'text/html; charset=utf-8'],
    ['/chat', 'INDEX', 'text/html; charset=utf-8'],
  ])('%s', async (path, body, type) => {
    const response = await fetch(server.url + path);
    expect(response.status).toBe(200);
    expect(await response.text()).toBe(body);
    expect(response.headers.get('content-type')).toBe(type);
    expect(response.headers.get('content-security-policy')).toBe(
      type.startsWith('text/html') ? CSP : null,
    );
  });

  test('a miss is logged as the host logs it', () => {
    expect(logged).toContain('Asset `/chat` not found; fallback to index.html');
  });

  test.each(['/../tessivo-outside.txt', '/assets/../../tessivo-outside.txt'])(
    'no file outside the root: %s',
    async (path) => expect(await lookup(root, path)).toBeNull(),
  );

  test.each([
    ['/a%00b', null],
    ['/bad%zz', null],
    ['http://elsewhere/', null],
    ['/x%20y?q#f', '/x y'],
  ])('requestPath(%s) = %s', (target, want) => expect(requestPath(target)).toBe(want));
});
