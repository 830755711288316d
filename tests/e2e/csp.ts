// The content security policy the desktop host sends with every page, rebuilt here so
// the test server can send the same header. csp.test.ts compiles the host's own code
// and compares, so the two cannot drift apart unnoticed.

export interface CspSettings {
  /** The backend's origin ("http://127.0.0.1:55321"), or empty. */
  backendOrigin: string;
  /** The media server's cloud domain, or empty. */
  mediaDomain: string;
  /** The media server's own ws(s) origin ("ws://127.0.0.1:8188"), or empty. */
  mediaOrigin?: string;
}

export function contentSecurityPolicy({
  backendOrigin,
  mediaDomain,
  mediaOrigin = '',
}: CspSettings): string {
  let connect = "'self'";
  if (backendOrigin !== '') {
    // An https backend is reached over https and wss, a plain-http one over http and ws.
    const secure = backendOrigin.startsWith('https://');
    connect += ` ${backendOrigin} ${secure ? 'wss' : 'ws'}://${backendOrigin.slice(secure ? 8 : 7)}`;
  }
  if (mediaDomain !== '') connect += ` https://*.${mediaDomain} wss://*.${mediaDomain}`;
  if (mediaOrigin !== '') connect += ` ${mediaOrigin}`;
  connect += ' blob: data:';
  return [
    "default-src 'self'",
    "base-uri 'self'",
    `connect-src ${connect}`,
    "font-src 'self' data:",
    "form-action 'none'",
    "frame-src 'none'",
    "img-src 'self' blob: data:",
    "media-src 'self' blob: mediastream:",
    "object-src 'none'",
    "script-src 'self' 'wasm-unsafe-eval'",
    "style-src 'self' 'unsafe-inline'",
    "worker-src 'self' blob:",
  ].join('; ');
}

/** The origin of a ws(s) URL (lower-case scheme and host, port kept), or empty. */
export function mediaOriginOf(url: string): string {
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== 'ws:' && parsed.protocol !== 'wss:') return '';
    return `${parsed.protocol}//${parsed.host}`;
  } catch {
    return '';
  }
}

/** The origin of an http(s) URL (lower-case scheme and host, port kept), or empty. */
export function originOf(url: string): string {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.origin : '';
  } catch {
    return '';
  }
}
