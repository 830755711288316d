// Test-only entry page: the program's start-up with its real router, status source
// (watchAuth), device cache and local-file-store clean-ups, and a stand-in for the chat
// screen that holds the signed-in user's outbox the way the chat screen does (made on
// mount, disposed on unmount). On `window.sessionHarness`, for specs about what happens
// to unsent messages when a session ends. Bundled by testPages.ts with the backend
// address the test gives; never part of dist/.

import { sessionStorageKey } from '../../../client/backend/client';
import { signIn, signOut, type AuthResult } from '../../../client/accounts/authService';
import { watchAuth } from '../../../client/accounts/watchAuth';
import type { AuthStatus } from '../../../client/core/authStatus';
import { boot, MOUNT_ID } from '../../../client/core/boot';
import { builtSettings } from '../../../client/core/config';
import { h } from '../../../client/core/dom';
import { Registry, type View } from '../../../client/core/registry';
import type { RouteOf } from '../../../client/core/routes';
import { register as registerFiles } from '../../../client/files/register';
import { fileStore } from '../../../client/files/fileStore';
import { Outbox } from '../../../client/messaging/outbox';
import { outboxKey } from '../../../client/messaging/outboxFormat';
import { backendSteps, captureLogs, patterned, type BackendSteps, type LogLines } from './common';

export interface SessionHarness extends BackendSteps {
  /** The route on screen ("chat", "sign-in", …), or null before the first status. */
  route(): string | null;
  /** Every status the router was given. */
  statuses: AuthStatus[];
  /** The user whose outbox the chat stand-in holds, or null when it is not mounted. */
  outboxUser(): string | null;
  /** Queues a message in the mounted outbox, with one small file when `fileSize` > 0. */
  send(conversationId: string, body: string, fileSize: number): Promise<boolean>;
  entries(): { id: string; body: string; state: string }[];
  /** What the device keeps of a user's outbox, as stored text (null when none). */
  storedOutbox(userId: string): string | null;
  /** Ids of a message's files still kept on the device for `userId`. */
  keptFiles(userId: string, messageId: string): Promise<string[] | null>;
  /**
   * Ages the session kept on the device so that its access token has expired: the next
   * start of the backend client refreshes it first.
   */
  expireStoredToken(): void;
  /** Whether a session is kept on the device. */
  hasSession(): boolean;
  /** The program's own sign-in and sign-out operations. */
  signInAgain(email: string, password: string): Promise<AuthResult>;
  signOut(): Promise<AuthResult>;
  logs: LogLines;
}

declare global {
  interface Window {
    sessionHarness?: SessionHarness;
  }
}

const logs = captureLogs();
let mounted: { userId: string; outbox: Outbox } | null = null;

function chatStandIn(route: RouteOf<'chat'>): View {
  const { userId } = route.account;
  const outbox = new Outbox(userId, { onChange: () => {}, onSent: () => {}, onProgress: () => {} });
  const current = { userId, outbox };
  mounted = current;
  return {
    root: h('main', h('h1', { tabindex: -1 }, 'Chat')),
    unmount: () => {
      outbox.dispose();
      if (mounted === current) mounted = null;
    },
  };
}

const statuses: AuthStatus[] = [];
const registry = new Registry();
registry.statusSource((listener) =>
  watchAuth((status) => {
    statuses.push(status);
    listener(status);
  }),
);
registry.screen('chat', chatStandIn);
registerFiles(registry);

document.body.append(h('div', { id: MOUNT_ID }));
const started = boot(document, registry, builtSettings());
const router = started.kind === 'running' ? started.router : null;

function outbox(): Outbox {
  if (!mounted) throw new Error('the chat stand-in is not mounted');
  return mounted.outbox;
}

window.sessionHarness = {
  ...backendSteps,
  route: () => router?.route?.name ?? null,
  statuses,
  outboxUser: () => mounted?.userId ?? null,
  send: (conversationId, body, fileSize) =>
    outbox().send(
      conversationId,
      body,
      fileSize > 0
        ? [
            {
              id: crypto.randomUUID(),
              name: 'chart.bin',
              type: 'application/octet-stream',
              file: patterned(fileSize, 5, 'application/octet-stream'),
              preview: null,
            },
          ]
        : [],
    ),
  entries: () => outbox().entries.map((e) => ({ id: e.id, body: e.body, state: e.state })),
  storedOutbox: (userId) => localStorage.getItem(outboxKey(userId)),
  keptFiles: async (userId, messageId) =>
    (await fileStore.getQueued(userId, messageId))?.map((f) => f.id) ?? null,
  hasSession: () => localStorage.getItem(sessionStorageKey()) !== null,
  expireStoredToken() {
    const key = sessionStorageKey();
    const stored = JSON.parse(localStorage.getItem(key) ?? 'null') as { expires_at: number } | null;
    if (!stored) throw new Error('no session on the device');
    stored.expires_at = Math.floor(Date.now() / 1000) - 60;
    localStorage.setItem(key, JSON.stringify(stored));
  },
  signInAgain: (email, password) => signIn(email, password),
  signOut: () => signOut(),
  logs,
};
