// The messaging module's part of the program: the signed-in home, the chat screen.

import type { AppRegistry } from '../core/registry';
import { chatScreen } from './screens/chat/chatScreen';

export function register(app: AppRegistry): void {
  app.screen('chat', chatScreen);
}
