// The profile operations with the real backend client over a scripted transport: which
// requests go out, what each answer turns into, what is logged, and what the device's
// download cache gets. The same operations run against the real backend in Chromium in
// tests/e2e/profile.spec.ts.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { beforeEach, describe, expect, test, vi } from 'vitest';

let client: SupabaseClient;
vi.mock('../backend/client', () => ({ backendClient: () => client }));

const { fetchDisplayNames, pictureForDisplay, updateDisplayName, uploadPicture } =
  await import('./profileService');

interface Sent {
  method: string;
  path: string;
  query: string;
}

let sent: Sent[];
let reply: (request: Sent) => Response | Promise<Response>;
let clients = 0;

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

beforeEach(() => {
  sent = [];
  reply = () => json([]);
  client = createClient('http://backend.test', 'sb_publishable_test', {
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `test-${++clients}` },
    global: {
      fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = new URL(input instanceof Request ? input.url : String(input));
        const request = {
          method: init?.method ?? 'GET',
          path: url.pathname,
          query: decodeURIComponent(url.search),
        };
        sent.push(request);
        return reply(request);
      },
    },
  });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const logged = () =>
  vi.mocked(console.error).mock.calls.map(([line]) => String(line).replace('[tessivo] ', ''));

const U = '6f1c2b1e-1111-4222-8333-944455556666';
const row = (path: string | null, name = 'Ann') => ({
  id: U,
  display_name: name,
  avatar_path: path,
});

/** A download cache in memory that says what it was asked. */
function memoryCache(kept: Record<string, Blob> = {}) {
  const stored: string[] = [];
  return {
    stored,
    readDownload: async (_user: string, key: string) => kept[key] ?? null,
    storeDownload: async (_user: string, key: string) => void stored.push(key),
  };
}

describe('updateDisplayName', () => {
  test.each<[string, () => Response | Promise<Response>, string, string[]]>([
    [
      'the server refuses the length',
      () => json({ code: '23514', message: 'check', details: null, hint: null }, 400),
      'Use 1 to 80 characters.',
      [],
    ],
    [
      'a server fault',
      () => json({ code: 'XX000', message: 'boom' }, 500),
      'Something went wrong. Try again.',
      ['profile.updateDisplayName'],
    ],
    [
      'no row comes back',
      () => json([], 200),
      'Something went wrong. Try again.',
      ['profile.updateDisplayName'],
    ],
    [
      'no connection',
      () => Promise.reject(new TypeError('Failed to fetch')),
      "Can't reach the server. Check the connection and try again.",
      [],
    ],
  ])('%s', async (_, answer, message, logs) => {
    reply = answer;
    expect(await updateDisplayName(U, '  Ann  ')).toEqual({ ok: false, message });
    expect(logged()).toEqual(logs);
  });

  test('sends the trimmed name and answers with the stored row', async () => {
    reply = () => json(row(null, 'Ann'));
    expect(await updateDisplayName(U, '  Ann  ')).toEqual({ ok: true, value: row(null, 'Ann') });
    expect(sent).toEqual([
      {
        method: 'PATCH',
        path: '/rest/v1/profiles',
        query: `?id=eq.${U}&select=id,display_name,avatar_path`,
      },
    ]);
  });
});

describe('uploadPicture', () => {
  const picture = new Blob(['webp'], { type: 'image/webp' });
  const objectPath =
    /^\/storage\/v1\/object\/avatars\/6f1c2b1e-1111-4222-8333-944455556666\/[0-9a-f-]{36}\.webp$/;

  test('uploads under a new path, points the profile at it, keeps it, removes the old one', async () => {
    reply = (r) => (r.path.startsWith('/storage') ? json({ Key: 'k' }) : json(row('x')));
    const cache = memoryCache();
    const result = await uploadPicture(U, picture, `${U}/old.webp`, cache);
    expect(result.ok).toBe(true);
    const path = result.ok ? result.value.path : '';
    expect(`/storage/v1/object/avatars/${path}`).toMatch(objectPath);
    expect(sent.map((r) => [r.method, r.path])).toEqual([
      ['POST', `/storage/v1/object/avatars/${path}`],
      ['PATCH', '/rest/v1/profiles'],
      ['DELETE', '/storage/v1/object/avatars'],
    ]);
    expect(cache.stored).toEqual([`avatars/${path}`]);
  });

  test('a profile that cannot be pointed at the new picture leaves no object behind', async () => {
    reply = (r) =>
      r.method === 'PATCH' ? json({ code: 'XX000', message: 'boom' }, 500) : json({ Key: 'k' });
    const cache = memoryCache();
    expect(await uploadPicture(U, picture, `${U}/old.webp`, cache)).toEqual({
      ok: false,
      message: 'Something went wrong. Try again.',
    });
    expect(sent.map((r) => r.method)).toEqual(['POST', 'PATCH', 'DELETE']);
    expect(cache.stored).toEqual([]);
    expect(logged()).toEqual(['profile.updateAvatarPath']);
  });

  test('a refused upload goes no further', async () => {
    reply = () => json({ statusCode: '403', error: 'Unauthorized', message: 'no' }, 403);
    const result = await uploadPicture(U, picture, null, memoryCache());
    expect(result.ok).toBe(false);
    expect(sent.map((r) => r.method)).toEqual(['POST']);
    expect(logged()).toEqual(['avatar.upload']);
  });

  test('without a previous picture nothing is removed', async () => {
    reply = (r) => (r.path.startsWith('/storage') ? json({ Key: 'k' }) : json(row('x')));
    await uploadPicture(U, picture, null, memoryCache());
    expect(sent.map((r) => r.method)).toEqual(['POST', 'PATCH']);
  });
});

describe('pictureForDisplay', () => {
  test('from the device when it is there, with no request', async () => {
    const kept = new Blob(['kept']);
    const cache = memoryCache({ [`avatars/${U}/a.webp`]: kept });
    expect(await pictureForDisplay(U, `${U}/a.webp`, cache)).toBe(kept);
    expect(sent).toEqual([]);
  });

  test('else downloaded and kept', async () => {
    reply = () => new Response('bytes', { headers: { 'content-type': 'image/webp' } });
    const cache = memoryCache();
    const blob = await pictureForDisplay(U, `${U}/a.webp`, cache);
    expect(await blob?.text()).toBe('bytes');
    expect(sent.map((r) => r.path)).toEqual([`/storage/v1/object/avatars/${U}/a.webp`]);
    expect(cache.stored).toEqual([`avatars/${U}/a.webp`]);
  });

  test('a failed download gives nothing and is logged', async () => {
    reply = () => json({ statusCode: '404', error: 'not_found', message: 'gone' }, 404);
    const cache = memoryCache();
    expect(await pictureForDisplay(U, `${U}/a.webp`, cache)).toBeNull();
    expect(cache.stored).toEqual([]);
    expect(logged()).toEqual(['avatar.download']);
  });

  test('a path that is not an object path is never requested', async () => {
    expect(await pictureForDisplay(U, '../../rest/v1/profiles', memoryCache())).toBeNull();
    expect(sent).toEqual([]);
  });
});

test('display names: none asked, none requested; a failure gives null', async () => {
  expect(await fetchDisplayNames([])).toEqual(new Map());
  expect(sent).toEqual([]);
  reply = () => json({ code: 'XX000', message: 'boom' }, 500);
  expect(await fetchDisplayNames(['a'])).toBeNull();
  expect(logged()).toEqual(['profile.displayNames']);
});
