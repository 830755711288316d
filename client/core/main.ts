// The interface's entry. Feature folders plug in through their `register.ts` (see
// registry.ts); this file only collects them and starts the program.

import { boot } from './boot';
import { builtSettings } from './config';
import { logError } from './log';
import { Registry, type AppModule } from './registry';

const registry = new Registry();
const modules = import.meta.glob<AppModule>('../*/register.ts', { eager: true });
for (const path of Object.keys(modules).sort()) {
  // One broken module must not keep the rest of the program from starting.
  try {
    modules[path]!.register(registry);
  } catch (error) {
    logError('app.register', error);
  }
}

boot(document, registry, builtSettings());
