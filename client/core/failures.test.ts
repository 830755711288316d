// @vitest-environment node
import { createClient, FunctionsHttpError } from '@supabase/supabase-js';
import { describe, expect, test, vi } from 'vitest';
import WebSocket from 'ws';
import { ErrorText, GENERIC_ERROR_TEXT, TIMEOUT_TEXT, UNREACHABLE_TEXT } from './errorText';
import { errorCode, httpStatus, isTimeout, isUnreachable } from './failures';
import { RequestTimeout, TimeoutError } from './requestTimeout';

// What the real client's layers give when nothing listens at the backend's address.
async function realTransportFailures(): Promise<Record<string, unknown>> {
  const client = createClient(
    'http://127.0.0.1:1',
    'sb_publishable_0123456789012345678901234567890',
    {
      auth: { persistSession: false, autoRefreshToken: false },
      // Node 20 has no WebSocket of its own; the realtime layer is not used here.
      realtime: { transport: WebSocket as never },
    },
  );
  const table = await client.from('messages').select('id').retry(false);
  const rpc = await client.rpc('send_message', {});
  const auth = await client.auth.signInWithPassword({ email: 'a@example.com', password: 'x' });
  const fn = await client.functions.invoke('call-token', { body: {} });
  const storage = await client.storage.from('attachments').download('a/b');
  const realtime = await new Promise<unknown>((resolve) => {
    client.channel('probe').subscribe((state, error) => {
      if (state === 'CHANNEL_ERROR') resolve(error);
    });
  });
  await client.removeAllChannels();
  client.realtime.disconnect();
  return {
    realtime,
    table: table.error,
    rpc: rpc.error,
    auth: auth.error,
    fn: fn.error,
    storage: storage.error,
  };
}

describe('failures of an unreachable backend, as the real client reports them', async () => {
  const failures = await realTransportFailures();
  test.each(Object.keys(failures))(
    '%s is unreachable and gets the connection sentence',
    (layer) => {
      const failure = failures[layer];
      expect(failure).toBeTruthy();
      expect(isUnreachable(failure)).toBe(true);
      expect(isTimeout(failure)).toBe(false);
      expect(ErrorText(failure, { '': 'never' })).toBe(UNREACHABLE_TEXT);
    },
  );
});

const webViewFetch = new TypeError('Failed to fetch');

describe('classification', () => {
  test.each<[string, unknown, { unreachable: boolean; code?: string; status?: number }]>([
    ['time-out', new TimeoutError(), { unreachable: true }],
    ["the web view's fetch failure", webViewFetch, { unreachable: true }],
    [
      'a NetworkError wording',
      new TypeError('NetworkError when attempting to fetch resource.'),
      { unreachable: true },
    ],
    [
      'a TypeError of a bug',
      new TypeError("Cannot read properties of undefined (reading 'id')"),
      { unreachable: false },
    ],
    ['an Error that merely mentions fetch', new Error('Failed to fetch'), { unreachable: false }],
    ['a realtime socket that went away', new Error('socket closed: 1006'), { unreachable: true }],
    ['a realtime socket closed on purpose', new Error('socket closed: 1000'), { unreachable: false }],
    [
      'a realtime join refused by the server',
      new Error('unauthorized: not a member'),
      { unreachable: false },
    ],
    [
      'a table answer with code',
      { code: '42501', message: 'permission denied', details: '', hint: '' },
      { unreachable: false, code: '42501' },
    ],
    [
      'a table transport answer',
      { code: '', message: 'TypeError: Failed to fetch', details: '', hint: '' },
      { unreachable: true },
    ],
    [
      'a table answer with a code and a transport-like text',
      { code: 'P0001', message: 'TypeError: x' },
      { unreachable: false, code: 'P0001' },
    ],
    [
      'a function that answered 403',
      new FunctionsHttpError(new Response('{}', { status: 403 })),
      { unreachable: false, status: 403 },
    ],
    ['a numeric code', { code: 23505, message: 'dup' }, { unreachable: false }],
    ['nothing', undefined, { unreachable: false }],
    ['a string', 'oops', { unreachable: false }],
  ])('%s', (_, failure, want) => {
    expect(isUnreachable(failure)).toBe(want.unreachable);
    expect(errorCode(failure)).toBe(want.code);
    expect(httpStatus(failure)).toBe(want.status);
  });
});

describe('ErrorText', () => {
  const texts = { invalid_credentials: 'Wrong email or password.', '23505': 'Already sent.' };
  test.each<[string, unknown, string]>([
    ['time-out comes first', new TimeoutError(), TIMEOUT_TEXT],
    ['unreachable next', webViewFetch, UNREACHABLE_TEXT],
    [
      'a code in the table',
      { code: 'invalid_credentials', message: 'x' },
      'Wrong email or password.',
    ],
    ['a numeric-looking code in the table', { code: '23505', message: 'x' }, 'Already sent.'],
    ['a code not in the table', { code: '42501', message: 'x' }, GENERIC_ERROR_TEXT],
    [
      'a name inherited by every object is not a code in the table',
      { code: 'toString' },
      GENERIC_ERROR_TEXT,
    ],
    ['no code', new Error('boom'), GENERIC_ERROR_TEXT],
  ])('%s', (_, failure, want) => expect(ErrorText(failure, texts)).toBe(want));

  test('an empty table gives the generic sentence for a backend code', () =>
    expect(ErrorText({ code: '42501' })).toBe(GENERIC_ERROR_TEXT));
});

describe('RequestTimeout', () => {
  test('a request that answers after 30 s is a time-out, even if it later succeeds', async () => {
    vi.useFakeTimers();
    try {
      let answer!: (v: string) => void;
      const pending = new Promise<string>((resolve) => (answer = resolve));
      const raced = RequestTimeout(pending);
      const outcome = raced.then(
        () => 'resolved',
        (e: unknown) => e,
      );
      await vi.advanceTimersByTimeAsync(29999);
      answer('late');
      await vi.advanceTimersByTimeAsync(0);
      expect(await outcome).toBe('resolved');

      const slow = new Promise<string>((resolve) => setTimeout(() => resolve('late'), 31000));
      const slowOutcome = RequestTimeout(slow).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(31000);
      const failure = await slowOutcome;
      expect(failure).toMatchObject({ name: 'TimeoutError', message: 'Request timed out' });
      expect(ErrorText(failure)).toBe(TIMEOUT_TEXT);
    } finally {
      vi.useRealTimers();
    }
  });

  test('the timer is cancelled once the race is settled', async () => {
    vi.useFakeTimers();
    try {
      await RequestTimeout(Promise.resolve(1));
      await expect(RequestTimeout(Promise.reject(new Error('no')))).rejects.toThrow('no');
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  test('works with the client’s thenable builders', async () => {
    const thenable = { then: (ok: (v: number) => void) => ok(7) };
    expect(await RequestTimeout(thenable as PromiseLike<number>)).toBe(7);
  });
});
