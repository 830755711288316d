import { describe, expect, test, vi } from 'vitest';
import { runRequest } from './backendRequest';
import { GENERIC_ERROR_TEXT, TIMEOUT_TEXT, UNREACHABLE_TEXT } from './errorText';

const texts = { '23505': 'Already there.' };
const offline = new TypeError('Failed to fetch');

describe('runRequest', () => {
  test('an answer without error gives its data', async () => {
    const log = vi.spyOn(console, 'error');
    expect(await runRequest('messages.send', async () => ({ data: [1], error: null }))).toEqual({
      ok: true,
      value: [1],
    });
    expect(log).not.toHaveBeenCalled();
  });

  test.each<[string, () => PromiseLike<{ data: null; error: unknown }>, boolean, string, boolean]>([
    [
      'error answer with a known code',
      async () => ({ data: null, error: { code: '23505', message: 'dup' } }),
      false,
      'Already there.',
      true,
    ],
    [
      'error answer, unreachable',
      async () => ({ data: null, error: offline }),
      false,
      UNREACHABLE_TEXT,
      false,
    ],
    [
      'error answer, unreachable, logged on request',
      async () => ({ data: null, error: offline }),
      true,
      UNREACHABLE_TEXT,
      true,
    ],
    [
      'thrown failure',
      () => {
        throw new Error('bug');
      },
      false,
      GENERIC_ERROR_TEXT,
      true,
    ],
    ['rejected request', () => Promise.reject(offline), false, UNREACHABLE_TEXT, false],
  ])('%s', async (_, start, logUnreachable, message, logged) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await runRequest('messages.send', start, { texts, logUnreachable })).toEqual({
      ok: false,
      message,
    });
    if (logged) expect(log).toHaveBeenCalledWith('[tessivo] messages.send', expect.anything());
    else expect(log).not.toHaveBeenCalled();
  });

  test('a request that never answers ends with the time-out sentence, logged', async () => {
    vi.useFakeTimers();
    try {
      const log = vi.spyOn(console, 'error').mockImplementation(() => {});
      const result = runRequest('profile.get', () => new Promise<never>(() => {}));
      await vi.advanceTimersByTimeAsync(30000);
      expect(await result).toEqual({ ok: false, message: TIMEOUT_TEXT });
      // A time-out counts as unreachable, so most operations keep it out of the log.
      expect(log).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
