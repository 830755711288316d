import { afterEach, describe, expect, test, vi } from 'vitest';
import { GENERIC_ERROR_TEXT, TIMEOUT_TEXT, UNREACHABLE_TEXT } from '../core/errorText';
import {
  nothing,
  request,
  resultOf,
  UnexpectedAnswerError,
  valueOf,
  type LogRule,
} from './request';

const texts = { '23505': 'Already there.' };
const offline = new TypeError('Failed to fetch');
const refused = { code: '23505', message: 'dup' };

afterEach(() => vi.useRealTimers());

const logged = () => vi.mocked(console.error).mock.calls.map(([line]) => line);

describe('request', () => {
  test('gives the data its read accepts, or an unexpected-answer failure', async () => {
    const read = (data: unknown) => (Array.isArray(data) ? data : null);
    expect(await request('rows', async () => ({ data: [1], error: null }), read)).toEqual({
      data: [1],
      error: null,
    });
    const odd = await request('rows', async () => ({ data: { one: 1 }, error: null }), read);
    expect(odd.error).toBeInstanceOf(UnexpectedAnswerError);
    expect((odd.error as Error).message).toBe('unexpected rows');
  });

  test('a throw from the start or a rejection is a thrown failure, never an exception', async () => {
    const bug = new Error('bug');
    const thrown = await request(
      'x',
      () => {
        throw bug;
      },
      nothing,
    );
    expect(thrown).toEqual({ data: null, error: bug, thrown: true });
    expect(await request('x', () => Promise.reject(offline), nothing)).toEqual({
      data: null,
      error: offline,
      thrown: true,
    });
    expect(await request('x', async () => ({ data: null, error: refused }), nothing)).toEqual({
      data: null,
      error: refused,
    });
  });

  test('a request that never answers ends with the time-out unless it is unbounded', async () => {
    vi.useFakeTimers();
    const never = () => new Promise<never>(() => {});
    const bounded = request('x', never, nothing);
    let unboundedSettled = false;
    void request('x', never, nothing, { bounded: false }).then(() => (unboundedSettled = true));
    await vi.advanceTimersByTimeAsync(30000);
    const answer = await bounded;
    expect(answer.error).toMatchObject({ name: 'TimeoutError' });
    expect(answer.error === null ? false : answer.thrown).toBe(true);
    expect(unboundedSettled).toBe(false);
  });
});

describe('resultOf: one rule for result, log line and sentence', () => {
  const timeout = Object.assign(new Error('Request timed out'), { name: 'TimeoutError' });
  test.each<[string, { error: object; thrown?: boolean }, LogRule | undefined, string, boolean]>([
    ['a refusal with a known code', { error: refused }, undefined, 'Already there.', true],
    [
      'a refusal, authentication rule',
      { error: refused },
      'unreachable-or-thrown',
      'Already there.',
      false,
    ],
    ['unreachable', { error: offline }, undefined, UNREACHABLE_TEXT, false],
    [
      'unreachable, authentication rule',
      { error: offline },
      'unreachable-or-thrown',
      UNREACHABLE_TEXT,
      true,
    ],
    ['the time-out', { error: timeout, thrown: true }, undefined, TIMEOUT_TEXT, false],
    [
      'the time-out, authentication rule',
      { error: timeout, thrown: true },
      'unreachable-or-thrown',
      TIMEOUT_TEXT,
      true,
    ],
    [
      'a thrown fault',
      { error: new Error('bug'), thrown: true },
      undefined,
      GENERIC_ERROR_TEXT,
      true,
    ],
    [
      'a thrown fault, authentication rule',
      { error: new Error('bug'), thrown: true },
      'unreachable-or-thrown',
      GENERIC_ERROR_TEXT,
      true,
    ],
    [
      'an unknown code',
      { error: { code: '42501', message: 'no' } },
      undefined,
      GENERIC_ERROR_TEXT,
      true,
    ],
  ])('%s', (_name, failed, log, message, wantLogged) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(resultOf('messages.send', { data: null, ...failed }, { texts, log })).toEqual({
      ok: false,
      message,
    });
    expect(logged()).toEqual(wantLogged ? ['[tessivo] messages.send'] : []);
  });

  test('an answer without error gives its data and logs nothing', () => {
    const log = vi.spyOn(console, 'error');
    expect(resultOf('x', { data: [1], error: null })).toEqual({ ok: true, value: [1] });
    expect(valueOf('x', { data: 2, error: null })).toBe(2);
    expect(log).not.toHaveBeenCalled();
  });

  test('valueOf gives null for a failure, logged by the usual rule', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(valueOf('attachment.download', { data: null, error: offline })).toBeNull();
    expect(valueOf('attachment.download', { data: null, error: refused })).toBeNull();
    expect(logged()).toEqual(['[tessivo] attachment.download']);
  });
});
