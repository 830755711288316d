// The calls' part in the router's clean-ups: a user who leaves the device leaves their call.

import type { AppRegistry } from '../core/registry';
import { callManager } from './callManager';

export function register(app: AppRegistry): void {
  app.onUserGone(() => callManager().leave());
}
