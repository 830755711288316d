// The conversations module's part of the program: the join screen (route "join-invite").
// The channel dialogs and actions attach to the chat screen, which opens them itself.

import type { AppRegistry } from '../core/registry';
import { joinScreen } from './screens/joinScreen';

export function register(app: AppRegistry): void {
  app.screen('join-invite', (_route, nav) => joinScreen(nav));
}
