// The backend's two build-time settings and their check. They are baked into the build
// (vite.config.ts reads them from the environment file), never read at run time.

export type ConfigStatus = 'configured' | 'missing-env' | 'invalid-url' | 'url-has-path';

export interface BackendSettings {
  url: string;
  key: string;
}

export const PRODUCT_NAME = 'Velmora Quessa Tessivo';

/** The settings as built in, trimmed. */
export function builtSettings(): BackendSettings {
  return {
    url: (import.meta.env.SUPABASE_URL ?? '').trim(),
    key: (import.meta.env.SUPABASE_PUBLISHABLE_KEY ?? '').trim(),
  };
}

/** Checks in this order: both present, the URL parses as http(s), it is an origin only. */
export function checkConfig(settings: BackendSettings): ConfigStatus {
  const url = settings.url.trim();
  const key = settings.key.trim();
  if (url === '' || key === '') return 'missing-env';
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return 'invalid-url';
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return 'invalid-url';
  // "?" or "#" with nothing after them still count: the setting must be the origin alone.
  if (parsed.pathname !== '/' || parsed.search !== '' || parsed.hash !== '' || /[?#]/.test(url)) {
    return 'url-has-path';
  }
  return 'configured';
}

export function configStatus(): ConfigStatus {
  return checkConfig(builtSettings());
}

const RESTART = 'then restart the development server.';

/** The developer's instruction shown instead of the program when the settings are wrong. */
export function configMessage(status: Exclude<ConfigStatus, 'configured'>): string {
  const intro = `${PRODUCT_NAME} — `;
  switch (status) {
    case 'invalid-url':
      return `${intro}SUPABASE_URL in the environment file is not a valid http(s) URL (for example http://127.0.0.1:55321). Correct it, ${RESTART}`;
    case 'url-has-path':
      return `${intro}SUPABASE_URL in the environment file must be the project address only, with nothing after it (not, for example, the REST path "/rest/v1/"). Remove the rest, ${RESTART}`;
    case 'missing-env':
      return `${intro}the backend is not configured. Add SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY to the environment file, ${RESTART}`;
  }
}

export interface Endpoint {
  url: string;
  key: string;
}

/**
 * A hand-built backend URL (for the upload and model-download endpoints, which are
 * called without the backend client) with the key to send along.
 */
export function projectEndpoint(
  suffix: string,
  settings: BackendSettings = builtSettings(),
): Endpoint {
  if (checkConfig(settings) !== 'configured') throw new Error('Supabase is not configured');
  return { url: settings.url.trim().replace(/\/+$/, '') + suffix, key: settings.key.trim() };
}
