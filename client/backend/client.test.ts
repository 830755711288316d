import { afterEach, expect, test, vi } from 'vitest';
import { backendClient, boundedAuthFetch, sessionStorageKey } from './client';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

test('the accessor refuses bad settings, then creates one client and keeps giving it', () => {
  expect(() => backendClient({ url: 'http://127.0.0.1:55321/rest/v1/', key: 'k' })).toThrow(
    /not configured.*SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY/,
  );
  const settings = {
    url: ' http://127.0.0.1:55321 ',
    key: ' sb_publishable_0123456789012345678901234567890 ',
  };
  const client = backendClient(settings);
  expect(backendClient(settings)).toBe(client);
  // The program looks for the session where the client keeps it.
  const auth = client.auth as unknown as { storageKey: string };
  expect(auth.storageKey).toBe(sessionStorageKey(settings));
  expect(sessionStorageKey(settings)).toBe('sb-127-auth-token');
});

test('authentication requests are given up after the request time-out; others are not', async () => {
  vi.useFakeTimers();
  // A link that takes requests and never answers, until the request is aborted.
  const hanging = vi.fn(
    (_input: RequestInfo | URL, init?: RequestInit) =>
      new Promise<Response>((_resolve, reject) => {
        init?.signal?.addEventListener('abort', () =>
          reject(new DOMException('aborted', 'AbortError')),
        );
      }),
  );
  vi.stubGlobal('fetch', hanging);
  const outcomes: string[] = [];
  const follow = (name: string, pending: Promise<Response>) =>
    pending.then(
      () => outcomes.push(`${name}: answered`),
      (error: Error) => outcomes.push(`${name}: ${error.name}`),
    );
  void follow(
    'token',
    boundedAuthFetch('http://127.0.0.1:55321/auth/v1/token?grant_type=refresh_token'),
  );
  void follow('upload', boundedAuthFetch('http://127.0.0.1:55321/storage/v1/upload/resumable'));
  await vi.advanceTimersByTimeAsync(29_999);
  expect(outcomes).toEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  expect(outcomes).toEqual(['token: AbortError']);
});
