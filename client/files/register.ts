// The file store's part in the router's clean-ups: a user who leaves the device takes
// their files along (all but the files of unsent messages, when their session was lost
// rather than ended), and a start without a signed-in user leaves no one's files behind
// but those. A user who signs in may use their store again.

import type { AppRegistry } from '../core/registry';
import { fileStore } from './fileStore';

export function register(app: AppRegistry): void {
  app.onUserGone((userId, { keepOutbox }) =>
    fileStore.clearUser(userId, { keepQueued: keepOutbox }),
  );
  app.onFirstSignedOut(({ keptOutboxes }) => fileStore.clearAll(keptOutboxes));
  app.onUserArrived((userId) => fileStore.welcome(userId));
}
