// The signed-out screens in Chromium against the real local backend: each screen's words,
// fields and buttons; the way between them, carrying the e-mail typed so far; what each
// screen shows while a slow link keeps it waiting; and the resend countdown running out.

import type { Page, Request } from '@playwright/test';
import {
  alert,
  button,
  createAccount,
  PASSWORD,
  programErrors,
  route,
  sendWithinEmailLimit,
  signIn,
  signOut,
  slowLink,
} from './accountSteps';
import { backendUrl } from './env';
import { expect, test, uniqueEmail } from './fixtures';

/**
 * The screen as lines of text: title, intro, then the form's children in order (the
 * fields with their type, autocomplete and other attributes, the buttons with their
 * variant). A running countdown reads "(n s)", whatever n is at that moment.
 */
function screenShape(page: Page): Promise<string[]> {
  return route(page).evaluate((app) => {
    const text = (el: Element | null) => (el?.textContent ?? '').replace(/\(\d+ s\)/, '(n s)');
    const describeButton = (b: HTMLButtonElement) =>
      [
        `"${text(b)}"`,
        b.className.replace(/^button button--/, ''),
        b.type === 'submit' ? 'submit' : '',
        b.hidden ? 'hidden' : '',
      ]
        .filter(Boolean)
        .join(' ');
    const lines = [`title: ${text(app.querySelector('h1'))}`];
    const intro = app.querySelector('.auth-card__intro');
    if (intro) lines.push(`intro: ${text(intro)}`);
    const form = app.querySelector<HTMLFormElement>('form.auth-form')!;
    lines.push(form.noValidate ? 'form, not validated by the browser' : 'form');
    for (const child of form.children) {
      if (child.matches('.offline-notice')) lines.push(`offline: ${text(child)}`);
      else if (child.matches('.form-alert')) lines.push('alert');
      else if (child.matches('.form-field')) {
        const input = child.querySelector('input')!;
        const hint = child.querySelector('.form-field__hint');
        lines.push(
          [
            `field ${input.id} "${text(child.querySelector('label'))}" ${input.type}`,
            `autocomplete=${input.getAttribute('autocomplete')}`,
            input.required ? 'required' : '',
            input.inputMode ? `inputmode=${input.inputMode}` : '',
            input.maxLength >= 0 ? `maxlength=${input.maxLength}` : '',
            hint ? `hint: ${text(hint)}` : '',
          ]
            .filter(Boolean)
            .join(' '),
        );
      } else if (child instanceof HTMLButtonElement) lines.push(`button ${describeButton(child)}`);
      else if (child.matches('.auth-form__actions'))
        lines.push(
          `actions: ${[...child.querySelectorAll('button')].map(describeButton).join(' | ')}`,
        );
      else if (child.matches('.auth-card__hint')) lines.push(`hint: ${text(child)}`);
      else if (child instanceof HTMLInputElement)
        lines.push(
          `${child.hidden ? 'hidden ' : ''}input ${child.type} name=${child.name} autocomplete=${child.getAttribute('autocomplete')} tabindex=${child.tabIndex} value=${child.value}`,
        );
      else lines.push(child.outerHTML);
    }
    return lines;
  });
}

const SIGN_IN = [
  'title: Sign in',
  'form, not validated by the browser',
  'offline: No connection. Signing in needs the server — try again when the link is back.',
  'alert',
  'field sign-in-email "Email" email autocomplete=email required',
  'field sign-in-password "Password" password autocomplete=current-password required',
  'button "Forgot password?" quiet',
  'actions: "Sign in" primary submit | "Enter confirmation code" secondary hidden | "Create an account" quiet',
];

const SIGN_UP = [
  'title: Create an account',
  "intro: We'll email you a 6-digit code to confirm the address.",
  'form, not validated by the browser',
  'offline: No connection. Creating an account needs the server — try again when the link is back.',
  'alert',
  'field sign-up-name "Your name" text autocomplete=name required hint: Shown to the people you talk to, e.g. “Chief Officer Quellan”.',
  'field sign-up-email "Email" email autocomplete=email required',
  'field sign-up-password "Password" password autocomplete=new-password required hint: At least 10 characters. A few words together is easy to remember.',
  'actions: "Create account" primary submit | "I already have an account" quiet',
];

const FORGOT = [
  'title: Reset your password',
  "intro: Enter your account's email. We'll send a 6-digit code to choose a new password.",
  'form, not validated by the browser',
  'offline: No connection. Resetting needs the server — try again when the link is back.',
  'alert',
  'field forgot-email "Email" email autocomplete=email required',
  'actions: "Send code" primary submit | "Back to sign in" quiet',
];

const codeScreen = (title: string, intro: string) => [
  `title: ${title}`,
  `intro: ${intro}`,
  'form, not validated by the browser',
  'offline: No connection. The code can be entered when the link is back.',
  'alert',
  'field verify-code "6-digit code" text autocomplete=one-time-code required inputmode=numeric maxlength=9',
  'actions: "Confirm" primary submit | "Send a new code (n s)" secondary | "Back to sign in" quiet',
  'hint: No email yet? On a satellite link it can take a few minutes. Check spam too. The code works for one hour.',
];

const newPassword = (email: string) => [
  'title: Choose a new password',
  `intro: For ${email}.`,
  'form, not validated by the browser',
  'offline: No connection. The new password can be saved when the link is back.',
  'alert',
  // For the password manager: the account the new password belongs to.
  `hidden input email name=username autocomplete=username tabindex=-1 value=${email}`,
  'field new-password "New password" password autocomplete=new-password required hint: At least 10 characters. A few words together is easy to remember.',
  'field new-password-repeat "Type it again" password autocomplete=new-password required',
  'actions: "Save password" primary submit | "Cancel and sign out" quiet',
];

/** Requests to the backend's authentication whose path ends with `path`. */
function authRequests(page: Page, path: string): Request[] {
  const seen: Request[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (request.url().startsWith(backendUrl) && url.pathname === `/auth/v1${path}`)
      if (request.method() === 'POST') seen.push(request);
  });
  return seen;
}

test('the signed-out screens: their words, fields and buttons, and the ways between them', async ({
  app,
}) => {
  const { page } = app;
  const signIns = authRequests(page, '/token');
  const resets = authRequests(page, '/recover');
  const verifies = authRequests(page, '/verify');
  const email = page.getByLabel('Email');

  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  expect(await screenShape(page)).toEqual(SIGN_IN);
  await expect(email).toHaveValue('');

  // Nothing typed: both fields say what they need, focus on the first, nothing is sent.
  await button(page, 'Sign in').click();
  await expect(page.locator('#sign-in-email-error')).toHaveText('Enter your email address.');
  await expect(page.locator('#sign-in-password-error')).toHaveText('Enter your password.');
  await expect(email).toBeFocused();
  expect(signIns).toEqual([]);

  // Each way carries the e-mail typed so far, trimmed.
  const ann = uniqueEmail('ann');
  await email.fill(`  ${ann} `);
  await button(page, 'Create an account').click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-up');
  expect(await screenShape(page)).toEqual(SIGN_UP);
  await expect(email).toHaveValue(ann);

  const bo = uniqueEmail('bo');
  await email.fill(`${bo}  `);
  await button(page, 'I already have an account').click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  await expect(email).toHaveValue(bo);
  // The check's errors belonged to the screen that is gone.
  await expect(page.locator('#sign-in-email-error')).toBeHidden();

  await button(page, 'Forgot password?').click();
  await expect(route(page)).toHaveAttribute('data-route', 'forgot-password');
  expect(await screenShape(page)).toEqual(FORGOT);
  await expect(email).toHaveValue(bo);
  await email.fill('   ');
  await button(page, 'Send code').click();
  await expect(page.locator('#forgot-email-error')).toHaveText('Enter your email address.');
  await expect(email).toBeFocused();
  expect(resets).toEqual([]);

  const cy = uniqueEmail('cy');
  await email.fill(` ${cy}`);
  await button(page, 'Back to sign in').click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  await expect(email).toHaveValue(cy);

  // No account has this address; the answer is the same as if one had, so the code
  // screen follows all the same.
  await button(page, 'Forgot password?').click();
  await button(page, 'Send code').click();
  await expect(route(page)).toHaveAttribute('data-route', 'verify-reset');
  expect(resets).toHaveLength(1);
  expect(await screenShape(page)).toEqual(
    codeScreen(
      'Enter your reset code',
      `If there's an account for ${cy}, we've sent it a 6-digit code.`,
    ),
  );
  const code = page.getByLabel('6-digit code');
  await code.fill('12a456');
  await button(page, 'Confirm').click();
  await expect(page.locator('#verify-code-error')).toHaveText(
    'Enter the 6-digit code from the email.',
  );
  await expect(code).toBeFocused();
  expect(verifies).toEqual([]);

  await button(page, 'Back to sign in').click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  await expect(email).toHaveValue(cy);
  expect(programErrors(app)).toEqual([]);
});

test('on a slow link every screen shows what it is doing and holds its input still', async ({
  app,
  mailbox,
}) => {
  test.setTimeout(120_000);
  const { page } = app;
  const email = uniqueEmail('slow');
  const restore = await slowLink(app, 2000);

  /**
   * While `busyLabel` shows on its (disabled) button, these fields and buttons are
   * disabled: seen in one look at the page, as the answer may come at any moment.
   */
  async function whileBusy(busyLabel: string, fields: string[], buttons: string[]) {
    const look = () =>
      route(page).evaluate(
        (app, [label, ids, names]) => {
          const byText = (text: string) =>
            [...app.querySelectorAll('button')].find((b) => b.textContent === text);
          const busy = byText(label);
          return {
            busy: busy ? [busy.disabled, busy.getAttribute('aria-busy')] : 'not shown',
            fields: ids.map((id) => [id, app.querySelector<HTMLInputElement>(`#${id}`)?.disabled]),
            buttons: names.map((name) => [name, byText(name)?.disabled]),
          };
        },
        [busyLabel, fields, buttons] as const,
      );
    await expect.poll(look, { intervals: [20] }).toEqual({
      busy: [true, 'true'],
      fields: fields.map((id) => [id, true]),
      buttons: buttons.map((name) => [name, true]),
    });
  }

  await signIn(page, email, PASSWORD);
  await whileBusy(
    'Signing in…',
    ['sign-in-email', 'sign-in-password'],
    ['Forgot password?', 'Create an account'],
  );
  await expect(alert(page)).toHaveText('Wrong email or password.');
  await expect(button(page, 'Sign in')).toBeEnabled();
  await expect(page.locator('#sign-in-password')).toBeEnabled();

  await button(page, 'Create an account').click();
  await page.getByLabel('Your name').fill('Radio Officer Venn');
  await page.getByLabel('Password').fill(PASSWORD);
  await button(page, 'Create account').click();
  await whileBusy(
    'Creating account…',
    ['sign-up-name', 'sign-up-email', 'sign-up-password'],
    ['I already have an account'],
  );
  await expect(route(page)).toHaveAttribute('data-route', 'verify-sign-up');

  const code = await mailbox.waitForCode(email);
  const wrong = code.replace(/^./, (d) => String((Number(d) + 1) % 10));
  await page.getByLabel('6-digit code').fill(wrong);
  await button(page, 'Confirm').click();
  await whileBusy('Checking…', ['verify-code'], ['Back to sign in']);
  await expect(page.locator('#app .button--secondary')).toBeDisabled();
  await expect(alert(page)).toHaveText(
    'That code is wrong or has expired. Use the code from the newest email to this address, or send a new one.',
  );

  // Unconfirmed: the sign-in offers the code screen, and a later failure of another kind
  // takes the offer back.
  await button(page, 'Back to sign in').click();
  await signIn(page, email, PASSWORD);
  await expect(alert(page)).toHaveText('Confirm your email first with the code we sent you.');
  await expect(button(page, 'Enter confirmation code')).toBeVisible();
  await signIn(page, email, 'not the password at all');
  await expect(button(page, 'Signing in…')).toBeVisible();
  // Hidden as the new attempt starts, not only when it has failed.
  await expect(button(page, 'Enter confirmation code')).toBeHidden();
  await expect(alert(page)).toHaveText('Wrong email or password.');
  await expect(button(page, 'Enter confirmation code')).toBeHidden();

  await signIn(page, email, PASSWORD);
  await button(page, 'Enter confirmation code').click();
  await expect(route(page)).toHaveAttribute('data-route', 'verify-sign-up');
  const resend = page.locator('#app .button--secondary');
  const seen = (await mailbox.messages(email)).length;
  await sendWithinEmailLimit(
    page,
    async () => {
      await resend.click();
      await expect(resend).toHaveText('Sending…');
      await expect(resend).toHaveAttribute('aria-busy', 'true');
    },
    page.locator('.toast--success'),
  );
  await page.getByLabel('6-digit code').fill(await mailbox.waitForCode(email, { seen }));
  await button(page, 'Confirm').click();
  await expect(route(page)).toHaveAttribute('data-route', 'chat');

  await button(page, 'Sign out').click();
  await page.getByRole('dialog').getByRole('button', { name: 'Sign out' }).click();
  // The device's session goes first, so signing out never waits for the link.
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in', { timeout: 1500 });

  await button(page, 'Forgot password?').click();
  await button(page, 'Send code').click();
  await whileBusy('Sending…', ['forgot-email'], ['Back to sign in']);
  await expect(route(page)).toHaveAttribute('data-route', 'verify-reset');
  await page.getByLabel('6-digit code').fill(await mailbox.waitForCode(email, { seen: seen + 1 }));
  await button(page, 'Confirm').click();
  await expect(route(page)).toHaveAttribute('data-route', 'new-password');

  // A short password: its rule under the first field, and no mismatch on top.
  const first = page.getByLabel('New password', { exact: true });
  await first.fill('ninechars');
  await page.getByLabel('Type it again').fill('something else');
  await button(page, 'Save password').click();
  await expect(page.locator('#new-password-error')).toHaveText('Use at least 10 characters.');
  await expect(page.locator('#new-password-repeat-error')).toBeHidden();
  await expect(first).toBeFocused();

  await first.fill('a new password for the watch');
  await page.getByLabel('Type it again').fill('a new password for the watch');
  await button(page, 'Save password').click();
  await whileBusy('Saving…', ['new-password', 'new-password-repeat'], ['Cancel and sign out']);
  await expect(page.locator('.toast--success')).toHaveText(/Password changed\./);
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  await restore();
  // Refusals on the way were the server's answers, not faults.
  expect(programErrors(app)).toEqual([]);
});

test('the resend countdown runs out: the button reads "Send a new code" and sends', async ({
  app,
}) => {
  const { page } = app;
  // The page's clock from the start, so the countdown's timer runs on it.
  await app.context.clock.install();
  await page.reload();
  const email = uniqueEmail('countdown');
  await page.getByLabel('Email').fill(email);
  await button(page, 'Forgot password?').click();
  await button(page, 'Send code').click();
  await expect(route(page)).toHaveAttribute('data-route', 'verify-reset');

  const resend = page.locator('#app .button--secondary');
  // The page's time also flows on its own, and a busy machine may let a second or two
  // go by between two looks.
  await expect(resend).toHaveText(/^Send a new code \((60|5\d) s\)$/);
  await page.clock.runFor(30_000);
  await expect(resend).toHaveText(/^Send a new code \((30|2\d) s\)$/);
  await expect(resend).toBeDisabled();
  await page.clock.runFor(30_000);
  await expect(resend).toHaveText('Send a new code');
  await expect(resend).toBeEnabled();

  // The test backend's limit runs on the server's clock, which the page's does not move.
  await sendWithinEmailLimit(page, () => resend.click(), page.locator('.toast--success'));
  await expect(resend).toHaveText(/^Send a new code \((60|5\d) s\)$/);
  await expect(resend).toBeDisabled();
  // A refusal on the way showed in the form and went away with the next attempt.
  await expect(alert(page)).toBeHidden();
  expect(programErrors(app)).toEqual([]);
});

test('a reset left with "Cancel and sign out" keeps the old password', async ({ app, mailbox }) => {
  const { page } = app;
  const email = uniqueEmail('cancel');
  await createAccount(page, mailbox, email);
  await signOut(page);
  await button(page, 'Forgot password?').click();
  await sendWithinEmailLimit(
    page,
    () => button(page, 'Send code').click(),
    page.locator('#app[data-route="verify-reset"]'),
  );
  await page.getByLabel('6-digit code').fill(await mailbox.waitForCode(email, { seen: 1 }));
  await button(page, 'Confirm').click();
  await expect(route(page)).toHaveAttribute('data-route', 'new-password');
  expect(await screenShape(page)).toEqual(newPassword(email));
  await expect(page.locator('#app input[name="username"]')).toBeHidden();

  // The password it had is refused; the screen is ready for another try.
  await page.getByLabel('New password', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Type it again').fill(PASSWORD);
  await button(page, 'Save password').click();
  await expect(alert(page)).toHaveText("Choose a password you haven't used for this account.");
  await expect(button(page, 'Save password')).toBeEnabled();
  await expect(page.getByLabel('Type it again')).toBeEnabled();
  await expect(route(page)).toHaveAttribute('data-route', 'new-password');

  await page.getByLabel('New password', { exact: true }).fill('half a thought');
  await button(page, 'Cancel and sign out').click();
  await expect(route(page)).toHaveAttribute('data-route', 'sign-in');
  await expect(page.getByLabel('Email')).toHaveValue(email);

  // The password is the one from before, and signing in again ends on the home screen.
  await signIn(page, email, 'half a thought');
  await expect(alert(page)).toHaveText('Wrong email or password.');
  await signIn(page, email, PASSWORD);
  await expect(route(page)).toHaveAttribute('data-route', 'chat');
  expect(programErrors(app)).toEqual([]);
});
