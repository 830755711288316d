// The server core as any client meets it: health, the apikey check, CORS.
import { describe, expect, test } from 'vitest';

import { backendUrl, publishableKey } from './helpers';

describe('server core', () => {
  test('health answers without a key and reports the database', async () => {
    const response = await fetch(`${backendUrl}/health`);
    expect(response.status).toBe(200);
    expect(await response.json()).toEqual({ status: 'ok', database: 'up' });
  });

  test.each([
    ['no key', undefined, 'No API key found in request'],
    ['a wrong key', 'sb_publishable_wrongwrongwrongwrongwrongwrongwro', 'Invalid API key'],
    ['the key with a character changed', publishableKey.slice(0, -1) + (publishableKey.endsWith('x') ? 'y' : 'x'), 'Invalid API key'],
  ])('a request with %s is refused with 401', async (_name, key, message) => {
    const headers: Record<string, string> = key ? { apikey: key } : {};
    const response = await fetch(`${backendUrl}/auth/v1/settings`, { headers });
    expect(response.status).toBe(401);
    expect(((await response.json()) as { message: string }).message).toBe(message);
  });

  test('the key is also accepted as a query parameter, as WebSocket clients send it', async () => {
    const response = await fetch(`${backendUrl}/auth/v1/nothing-here?apikey=${publishableKey}`);
    expect(response.status).not.toBe(401);
  });

  test('a preflight from the test page origin is allowed, another origin gets no CORS headers', async () => {
    const ask = (origin: string) =>
      fetch(`${backendUrl}/auth/v1/token?grant_type=password`, {
        method: 'OPTIONS',
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'POST',
          'Access-Control-Request-Headers': 'apikey, authorization, content-type, x-client-info',
        },
      });
    const testOrigin = `http://127.0.0.1:${process.env.TESSIVO_TEST_WEB_PORT}`;
    const allowed = await ask(testOrigin);
    expect(allowed.status).toBe(204);
    expect(allowed.headers.get('access-control-allow-origin')).toBe(testOrigin);
    expect(allowed.headers.get('access-control-allow-headers')).toContain('apikey');
    const refused = await ask('http://evil.example');
    expect(refused.headers.get('access-control-allow-origin')).toBeNull();
  });

  test('a body over the limit is refused with 413 and the server stays up', async () => {
    const response = await fetch(`${backendUrl}/auth/v1/signup`, {
      method: 'POST',
      headers: { apikey: publishableKey, 'content-type': 'application/json' },
      body: 'x'.repeat(2 * 1024 * 1024),
    });
    expect(response.status).toBe(413);
    expect((await fetch(`${backendUrl}/health`)).status).toBe(200);
  });
});
