import { afterEach, beforeEach, expect, test } from 'vitest';
import { outboxKey } from '../outboxFormat';
import { confirmSignOut } from './confirmSignOut';

const LOST =
  "They're waiting on this device for a connection. If you sign out now, they're deleted and never sent.";

const entry = (id: string, state: string) => ({
  id,
  conversationId: 'c',
  senderId: 'u',
  body: id,
  clientSentAt: '2026-01-01T00:00:00.000Z',
  state,
  error: null,
  files: [],
});

beforeEach(() => localStorage.clear());
afterEach(() => document.body.replaceChildren());

test.each<[string, unknown[], string, string, string, string]>([
  ['nothing waits', [], 'Sign out?', 'Signing in again needs a connection.', 'Sign out', 'primary'],
  [
    'one message waits',
    [entry('a', 'queued')],
    "1 message hasn't been sent",
    LOST,
    'Sign out and delete them',
    'danger',
  ],
  [
    'three wait, a failed one and a malformed one among them',
    [entry('a', 'queued'), entry('b', 'failed'), entry('c', 'sending'), { id: 'junk' }],
    "3 messages haven't been sent",
    LOST,
    'Sign out and delete them',
    'danger',
  ],
])('%s', async (_name, stored, title, message, confirm, style) => {
  localStorage.setItem(outboxKey('u'), JSON.stringify(stored));
  const answer = confirmSignOut('u');
  const dialog = document.querySelector('dialog')!;
  expect(dialog.querySelector('h2')!.textContent).toBe(title);
  expect(dialog.querySelector('p')!.textContent).toBe(message);
  const [cancel, ok] = [...dialog.querySelectorAll('button')];
  expect(cancel!.textContent).toBe('Stay signed in');
  expect(ok!.textContent).toBe(confirm);
  expect(ok!.classList.contains(`confirm-dialog__button--${style}`)).toBe(true);
  ok!.click();
  expect(await answer).toBe(true);
});

test('staying signed in answers false', async () => {
  const answer = confirmSignOut('u');
  document.querySelector('dialog')!.querySelector('button')!.click();
  expect(await answer).toBe(false);
});
