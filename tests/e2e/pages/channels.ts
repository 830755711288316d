// Test-only entry page: the new-channel dialog, the invite dialog and the join screen with
// requests whose answers the test gives, so a test can drive them in Chromium as a user
// would. The same dialogs against the real backend are in channels.spec.ts. Bundled by
// testPages.ts when its test runs; never part of dist/.

import styles from '../../../assets/styles/app.css?inline';
import type { JoinedChannel } from '../../../client/conversations/channelService';
import { openInviteDialog } from '../../../client/conversations/screens/inviteDialog';
import { joinScreen } from '../../../client/conversations/screens/joinScreen';
import { openNewChannelDialog } from '../../../client/conversations/screens/newChannelDialog';
import type { OpResult } from '../../../client/core/opResult';
import type { View } from '../../../client/core/registry';
import { captureLogs, type LogLines } from './common';

type Answer = OpResult<unknown>;

export interface ChannelsHarness {
  /** Every request a dialog or the screen made, as [name, ...arguments]. */
  requests: unknown[][];
  /** Answers the oldest request still waiting. */
  answer(result: Answer): void;
  /** What the new-channel dialog resolved to, once it has. */
  created: (string | null)[];
  notices: [string, string][];
  navigations: string[];
  logs: LogLines;
  newChannel(): void;
  invite(copyRefused: boolean): void;
  join(): void;
}

declare global {
  interface Window {
    channels: ChannelsHarness;
  }
}

document.head.append(Object.assign(document.createElement('style'), { textContent: styles }));
document.documentElement.dataset.theme = 'dark';

const waiting: ((result: Answer) => void)[] = [];
const requests: unknown[][] = [];
const request = <T>(...call: unknown[]): Promise<OpResult<T>> => {
  requests.push(call);
  return new Promise((resolve) => waiting.push((r) => resolve(r as OpResult<T>)));
};

const created: (string | null)[] = [];
const notices: [string, string][] = [];
const navigations: string[] = [];
let view: View | null = null;
let ids = 0;

window.channels = {
  requests,
  answer: (result) => waiting.shift()?.(result),
  created,
  notices,
  navigations,
  logs: captureLogs(),
  newChannel() {
    void openNewChannelDialog({
      userId: 'me',
      newId: () => `channel-${++ids}`,
      create: (...args) => request<string>('create', ...args),
    }).then((id) => created.push(id));
  },
  invite(copyRefused) {
    void openInviteDialog({
      conversationId: 'c1',
      channel: '#bridge',
      create: (...args) => request<string>('invite', ...args),
      copy: copyRefused
        ? async () => {
            throw new DOMException('Write permission denied.', 'NotAllowedError');
          }
        : (text) => navigator.clipboard.writeText(text),
      notify: (text, type) => notices.push([type, text]),
    });
  },
  join() {
    view?.unmount();
    view = joinScreen(
      {
        signedIn: ({ name }) => navigations.push(name),
        signedOut: () => navigations.push('signed-out'),
      },
      { accept: (typed) => request<JoinedChannel>('accept', typed) },
    );
    document.body.replaceChildren(view.root);
    view.root.querySelector('h1')?.focus();
  },
};
