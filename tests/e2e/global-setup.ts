// Serves dist/ for the whole run (unless the specs drive the desktop host, which serves
// the interface itself).

import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { contentSecurityPolicy, mediaOriginOf, originOf } from './csp';
import { clientEnv, distDir, onHost, webPort } from './env';
import { startStaticServer } from './static-server';

export default async function globalSetup(): Promise<(() => Promise<void>) | void> {
  if (onHost) return;
  if (!existsSync(resolve(distDir, 'index.html'))) {
    throw new Error(
      `${distDir}/index.html is missing: build the interface first (./test builds it)`,
    );
  }
  // The same deployment values the host's build takes from the same file.
  const env = clientEnv();
  const csp = contentSecurityPolicy({
    backendOrigin: originOf(env.SUPABASE_URL ?? ''),
    mediaDomain: env.MEDIA_DOMAIN ?? '',
    mediaOrigin: mediaOriginOf(env.MEDIA_ORIGIN ?? ''),
  });
  const quiet = !process.env.TESSIVO_E2E_VERBOSE;
  const server = await startStaticServer({
    root: distDir,
    port: webPort,
    csp,
    log: (line) => {
      if (!quiet) console.log(line);
    },
  });
  return () => server.close();
}
