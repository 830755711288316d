// Accounts in Chromium against the real local backend and its dev mailbox: creating an
// account with the e-mailed code, signing out and in, an unconfirmed account, a password
// reset, signing in without a connection, and an offline start from the device snapshot.

import {
  alert,
  button,
  createAccount,
  PASSWORD,
  programErrors,
  route,
  sendWithinEmailLimit,
  signedInAs,
  signIn,
  signOut,
} from './accountSteps';
import { expect, goOffline, goOnline, test, uniqueEmail, type AppHandle } from './fixtures';

/** Records every route the mount element shows, from the first one on. */
async function recordRoutes(app: AppHandle): Promise<void> {
  await app.context.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { routes: string[] }).routes = seen;
    new MutationObserver(() => {
      const name = document.getElementById('app')?.dataset.route;
      if (name && seen.at(-1) !== name) seen.push(name);
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-route'] });
  });
}

test('create an account: the form checks first, the code from the e-mail confirms it @host', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const email = uniqueEmail('marrow');
  await button(page, 'Create an account').click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-up');
  await expect(page.getByRole('heading', { name: 'Create an account' })).toBeFocused();

  // Nothing typed: every field says what it needs, focus on the first, nothing is sent.
  await button(page, 'Create account').click();
  await expect(page.locator('#sign-up-name-error')).toHaveText('Enter the name others will see.');
  await expect(page.locator('#sign-up-email-error')).toHaveText('Enter your email address.');
  await expect(page.locator('#sign-up-password-error')).toHaveText('Use at least 10 characters.');
  await expect(page.getByLabel('Your name')).toBeFocused();
  await expect(page.getByLabel('Your name')).toHaveAttribute('aria-invalid', 'true');

  // The name passes now; focus moves to the first field still failing.
  await page.getByLabel('Your name').fill('Deck Officer Marrow');
  await page.getByLabel('Email').fill('marrow@ship');
  await page.getByLabel('Password').fill('🐟'.repeat(10));
  await button(page, 'Create account').click();
  await expect(page.locator('#sign-up-email-error')).toHaveText(
    'Enter a valid email address, like name@example.com.',
  );
  await expect(page.locator('#sign-up-name-error')).toBeHidden();
  await expect(page.locator('#sign-up-password-error')).toBeHidden();
  await expect(page.getByLabel('Email')).toBeFocused();
  expect(await mailbox.messages(email)).toEqual([]);

  await page.getByLabel('Email').fill(`  ${email} `);
  await page.getByLabel('Password').fill(PASSWORD);
  await button(page, 'Create account').click();

  // The code screen, with the first resend a minute away, counting down.
  await expect(route(page)).toHaveAttribute('data-route', 'verify-sign-up');
  await expect(page.getByRole('heading', { name: 'Confirm your email' })).toBeFocused();
  await expect(page.locator('.auth-card__intro')).toHaveText(
    `Enter the 6-digit code we sent to ${email}.`,
  );
  const resend = page.locator('#app .button--secondary');
  await expect(resend).toHaveText('Send a new code (60 s)');
  await expect(resend).toBeDisabled();
  await expect(resend).toHaveText('Send a new code (59 s)');
  await expect(resend).toHaveText('Send a new code (58 s)');

  const code = await mailbox.waitForCode(email);
  expect(code).toMatch(/^\d{6}$/);
  const field = page.getByLabel('6-digit code');

  // Too short: refused on the device.
  await field.fill('12345');
  await button(page, 'Confirm').click();
  await expect(page.locator('#verify-code-error')).toHaveText(
    'Enter the 6-digit code from the email.',
  );

  // A wrong code: the server's answer, and the code stays selected for retyping.
  const wrong = code.replace(/^./, (d) => String((Number(d) + 1) % 10));
  await field.fill(wrong);
  await button(page, 'Confirm').click();
  await expect(alert(page)).toHaveText(
    'That code is wrong or has expired. Use the code from the newest email to this address, or send a new one.',
  );
  await expect(field).toBeFocused();
  expect(
    await field.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd]),
  ).toEqual([0, 6]);

  // Typed in two groups, as it often is.
  await page.keyboard.type(`${code.slice(0, 3)} ${code.slice(3)}`);
  await button(page, 'Confirm').click();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  await expect(signedInAs(page)).toContainText(email);
  await expect(page.getByRole('heading', { name: 'Chat' })).toBeFocused();
  expect(programErrors(app)).toEqual([]);
});

test('sign out, then sign in again; a wrong password is refused @host', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const email = uniqueEmail('quellan');
  await createAccount(page, mailbox, email);

  // Asked first; staying keeps everything as it was.
  await button(page, 'Sign out').click();
  await page.getByRole('dialog').getByRole('button', { name: 'Stay signed in' }).click();
  await expect(page.locator('dialog')).toHaveCount(0);
  await expect(route(page)).toHaveAttribute('data-route', 'chat');

  await signOut(page);
  await expect(page.getByLabel('Email')).toHaveValue(email);
  expect(await page.evaluate(() => localStorage.getItem('tessivo.account'))).toBeNull();

  // The address has an account: creating another is refused and the form keeps its input.
  await button(page, 'Create an account').click();
  await page.getByLabel('Your name').fill('Second Mate Quellan');
  await page.getByLabel('Password').fill(PASSWORD);
  await button(page, 'Create account').click();
  await expect(alert(page)).toHaveText(
    'An account with this email already exists. Sign in instead.',
  );
  await expect(page.getByLabel('Your name')).toHaveValue('Second Mate Quellan');
  await expect(button(page, 'Create account')).toBeEnabled();
  await button(page, 'I already have an account').click();
  await expect(page.getByLabel('Email')).toHaveValue(email);

  // Empty password: checked on the device.
  await button(page, 'Sign in').click();
  await expect(page.locator('#sign-in-password-error')).toHaveText('Enter your password.');
  await expect(page.getByLabel('Password')).toBeFocused();

  await signIn(page, email, 'not the password at all');
  await expect(alert(page)).toHaveText('Wrong email or password.');
  await expect(button(page, 'Enter confirmation code')).toBeHidden();

  await signIn(page, email);
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  await expect(signedInAs(page)).toContainText(email);
  // The account snapshot for an offline start.
  expect(
    JSON.parse((await page.evaluate(() => localStorage.getItem('tessivo.account')))!),
  ).toMatchObject({ email });
  expect(programErrors(app)).toEqual([]);
});

test('an unconfirmed account is offered the code screen, which may resend at once', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const email = uniqueEmail('unconfirmed');
  await button(page, 'Create an account').click();
  await page.getByLabel('Your name').fill('Bosun Tilde');
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(PASSWORD);
  await button(page, 'Create account').click();
  await expect(route(page)).toHaveAttribute('data-route', 'verify-sign-up');
  await mailbox.waitForCode(email);

  // Leave without the code, and try to sign in.
  await button(page, 'Back to sign in').click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  await expect(page.getByLabel('Email')).toHaveValue(email);
  await page.getByLabel('Password').fill(PASSWORD);
  await button(page, 'Sign in').click();
  await expect(alert(page)).toHaveText('Confirm your email first with the code we sent you.');
  await button(page, 'Enter confirmation code').click();

  await expect(route(page)).toHaveAttribute('data-route', 'verify-sign-up');
  const resend = page.locator('#app .button--secondary');
  await expect(resend).toHaveText('Send a new code');
  await expect(resend).toBeEnabled();
  await sendWithinEmailLimit(page, () => resend.click(), page.locator('.toast--success'));
  // A new cooldown of a minute (a tick may have passed on a busy machine).
  await expect(resend).toHaveText(/^Send a new code \((60|59) s\)$/);
  await expect(resend).toBeDisabled();
  await expect(page.locator('.toast--success')).toHaveText(
    /New code sent\. Use the newest email — older codes stop working\./,
  );
  await expect(alert(page)).toBeHidden();
  const code = await mailbox.waitForCode(email, { seen: 1 });
  await page.getByLabel('6-digit code').fill(code);
  await button(page, 'Confirm').click();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  // The rate-limit refusals on the way were answers, not faults.
  expect(programErrors(app)).toEqual([]);
});

test('forgot password: a reset code, a new password, signed in', async ({
  app,
  openApp,
  mailbox,
}) => {
  const email = uniqueEmail('reset');
  await createAccount(app.page, mailbox, email);

  // Another device, signed out, where the password is forgotten.
  const other = await openApp();
  const { page } = other;
  await page.getByLabel('Email').fill(email);
  await button(page, 'Forgot password?').click();
  await expect(route(page)).toHaveAttribute('data-route', 'forgot-password');
  await expect(page.getByLabel('Email')).toHaveValue(email);
  await sendWithinEmailLimit(
    page,
    () => button(page, 'Send code').click(),
    page.locator('#app[data-route="verify-reset"]'),
  );
  await expect(page.locator('.auth-card__intro')).toHaveText(
    `If there's an account for ${email}, we've sent it a 6-digit code.`,
  );
  await expect(page.locator('#app .button--secondary')).toHaveText('Send a new code (60 s)');

  const code = await mailbox.waitForCode(email, { seen: 1 });
  await page.getByLabel('6-digit code').fill(`${code.slice(0, 3)}-${code.slice(3)}`);
  await button(page, 'Confirm').click();

  await expect(route(page)).toHaveAttribute('data-route', 'new-password');
  await expect(page.getByRole('heading', { name: 'Choose a new password' })).toBeFocused();
  await expect(page.locator('.auth-card__intro')).toHaveText(`For ${email}.`);
  const newPassword = 'a new password for the watch';
  await page.getByLabel('New password', { exact: true }).fill(newPassword);
  await page.getByLabel('Type it again').fill('a new password for the wash');
  await button(page, 'Save password').click();
  await expect(page.locator('#new-password-repeat-error')).toHaveText("The passwords don't match.");
  await expect(page.locator('#new-password-error')).toBeHidden();
  await expect(page.getByLabel('Type it again')).toBeFocused();

  await page.getByLabel('Type it again').fill(newPassword);
  await button(page, 'Save password').click();
  await expect(page.locator('.toast--success')).toHaveText(/Password changed\./);
  await expect(route(page)).toHaveAttribute('data-route', 'chat');

  // The new password works, the old one no longer does.
  await signOut(page);
  await signIn(page, email);
  await expect(alert(page)).toHaveText('Wrong email or password.');
  await signIn(page, email, newPassword);
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  expect(programErrors(other)).toEqual([]);
});

test('starting offline with a snapshot shows the signed-in home at once', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const email = uniqueEmail('offline');
  await createAccount(page, mailbox, email);
  await recordRoutes(app);

  await goOffline(app);
  await page.reload();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  await expect(signedInAs(page)).toContainText(email);
  // No sign-in screen on the way, not even for a moment.
  expect(await page.evaluate(() => (window as unknown as { routes: string[] }).routes)).toEqual([
    'chat',
  ]);
  expect(programErrors(app)).toEqual([]);
});

test('signing in with no connection says so, and works once the link is back', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const email = uniqueEmail('link');
  await createAccount(page, mailbox, email);
  await signOut(page);

  await goOffline(app);
  await expect(page.locator('.offline-notice')).toBeVisible();
  await signIn(page, email);
  await expect(alert(page)).toHaveText(
    "Can't reach the server. Check the connection and try again.",
  );
  await expect(page.getByLabel('Password')).toHaveValue(PASSWORD);

  await goOnline(app);
  await button(page, 'Sign in').click();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  // The failure to reach the server is the one thing the sign-in logs.
  expect(programErrors(app).filter((line) => !line.startsWith('[tessivo] auth.signIn'))).toEqual(
    [],
  );
});

test('signing out with no connection signs this device out all the same', async ({
  app,
  mailbox,
}) => {
  const { page } = app;
  const email = uniqueEmail('adrift');
  await createAccount(page, mailbox, email);
  const session = () =>
    page.evaluate(() =>
      Object.keys(localStorage).filter(
        (key) => key === 'tessivo.account' || /^sb-.*-auth-token$/.test(key),
      ),
    );
  expect(await session()).toHaveLength(2);

  await goOffline(app);
  await signOut(page);
  await expect(page.getByLabel('Email')).toHaveValue(email);
  // Neither the snapshot nor the backend client's session is left: a restart, still with
  // no connection, stays signed out.
  expect(await session()).toEqual([]);
  await page.reload();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');

  // Online again (and loaded afresh: a page the test runner served while the link was cut
  // counts as a public page to Chromium, which then keeps it from the loopback backend).
  await goOnline(app);
  await page.reload();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  await signIn(page, email);
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  // Not reaching the server to end the session there is logged, as sign-in failures are.
  expect(programErrors(app).filter((line) => !line.startsWith('[tessivo] auth.signOut'))).toEqual(
    [],
  );
});
