// Start-up of the interface, once, when the page has loaded.

import { SIGNED_OUT, type StatusSource } from './authStatus';
import { checkConfig, configMessage, type BackendSettings, type ConfigStatus } from './config';
import { suppressContextMenu } from './contextMenu';
import { h } from './dom';
import { logError } from './log';
import type { Registry } from './registry';
import { Router } from './router';
import { inShell } from './shell';
import { applyTheme, storedTheme } from './theme';

export const MOUNT_ID = 'app';

/** Until the authentication service registers its source, every start is signed out. */
const alwaysSignedOut: StatusSource = (listener) => {
  listener(SIGNED_OUT);
  return { dispose() {} };
};

export type BootResult =
  | { kind: 'no-mount' }
  | { kind: 'not-configured'; status: Exclude<ConfigStatus, 'configured'> }
  | { kind: 'running'; router: Router };

export function boot(doc: Document, registry: Registry, settings: BackendSettings): BootResult {
  if (inShell()) suppressContextMenu(doc);
  applyTheme(storedTheme(), doc.documentElement);

  const mount = doc.getElementById(MOUNT_ID);
  if (!mount) return { kind: 'no-mount' };

  for (const decorate of registry.bootDecorations) {
    try {
      decorate(mount);
    } catch (error) {
      logError('app.boot', error);
    }
  }

  const status = checkConfig(settings);
  if (status !== 'configured') {
    mount.replaceChildren(h('p', { class: 'app-shell__status' }, configMessage(status)));
    return { kind: 'not-configured', status };
  }

  const router = new Router(mount, registry);
  const source = registry.registeredStatusSource() ?? alwaysSignedOut;
  source(router.applyStatus);
  return { kind: 'running', router };
}
