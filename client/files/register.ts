// The file store's part in the router's clean-ups: a user who leaves the device takes
// their files along, and a start without a signed-in user leaves no one's files behind.

import type { AppRegistry } from '../core/registry';
import { fileStore } from './fileStore';

export function register(app: AppRegistry): void {
  app.onUserGone((userId) => fileStore.clearUser(userId));
  app.onFirstSignedOut(() => fileStore.clearAll());
}
