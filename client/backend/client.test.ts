import { expect, test } from 'vitest';
import { backendClient } from './client';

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
});
