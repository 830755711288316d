import { describe, expect, test } from 'vitest';
import { checkConfig, configMessage, projectEndpoint, type ConfigStatus } from './config';

const KEY = 'sb_publishable_0123456789012345678901234567890';

describe('checkConfig', () => {
  test.each<[string, string, string, ConfigStatus]>([
    ['loopback origin', 'http://127.0.0.1:55321', KEY, 'configured'],
    ['https origin', 'https://abcd.supabase.co', KEY, 'configured'],
    ['trailing slash accepted', 'https://abcd.supabase.co/', KEY, 'configured'],
    ['white space trimmed', '  http://127.0.0.1:55321/ \n', `  ${KEY}\t`, 'configured'],
    ['empty URL', '', KEY, 'missing-env'],
    ['white-space key', 'http://127.0.0.1:55321', '   ', 'missing-env'],
    ['missing comes before invalid', 'not a url', '', 'missing-env'],
    ['does not parse', 'not a url', KEY, 'invalid-url'],
    ['host only, no scheme', '127.0.0.1:55321', KEY, 'invalid-url'],
    ['ftp scheme', 'ftp://example.com', KEY, 'invalid-url'],
    ['websocket scheme', 'wss://example.com', KEY, 'invalid-url'],
    ['REST path refused', 'https://abcd.supabase.co/rest/v1/', KEY, 'url-has-path'],
    ['any path', 'http://127.0.0.1:55321/api', KEY, 'url-has-path'],
    ['two slashes', 'http://127.0.0.1:55321//', KEY, 'url-has-path'],
    ['query', 'http://127.0.0.1:55321/?x=1', KEY, 'url-has-path'],
    ['empty query', 'http://127.0.0.1:55321?', KEY, 'url-has-path'],
    ['fragment', 'http://127.0.0.1:55321/#top', KEY, 'url-has-path'],
  ])('%s', (_, url, key, want) => expect(checkConfig({ url, key })).toBe(want));
});

describe('configMessage', () => {
  test.each<[Exclude<ConfigStatus, 'configured'>, RegExp]>([
    ['invalid-url', /not a valid http\(s\) URL.*http:\/\/127\.0\.0\.1:55321/],
    ['url-has-path', /nothing after it.*"\/rest\/v1\/"/],
    ['missing-env', /SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY/],
  ])('%s', (status, says) => {
    const text = configMessage(status);
    expect(text.startsWith('Velmora Quessa Tessivo — ')).toBe(true);
    expect(text).toMatch(says);
    expect(text).toMatch(/restart the development server\.$/);
  });
});

describe('projectEndpoint', () => {
  test.each([
    ['http://127.0.0.1:55321', 'http://127.0.0.1:55321/storage/v1/upload/resumable'],
    [' http://127.0.0.1:55321/ ', 'http://127.0.0.1:55321/storage/v1/upload/resumable'],
  ])('%j', (url, want) =>
    expect(projectEndpoint('/storage/v1/upload/resumable', { url, key: ` ${KEY} ` })).toEqual({
      url: want,
      key: KEY,
    }),
  );

  test('refuses settings that do not pass the check', () =>
    expect(() => projectEndpoint('/x', { url: 'http://h/rest/v1', key: KEY })).toThrow(
      'Supabase is not configured',
    ));
});
