// The accounts module's part of the program: the authentication status source, the
// signed-out screens, the new-password screen, the settings screen and the privacy button.
// The signed-in home is the messaging module's chat screen.

import { PrivacyButton } from '../core/kit';
import type { AppRegistry, Navigation } from '../core/registry';
import type { RouteOf } from '../core/routes';
import {
  requestPasswordReset,
  resendSignUpCode,
  verifyResetCode,
  verifySignUpCode,
} from './authService';
import { openPrivacyPanel } from './privacy/privacyPanel';
import { codeScreen } from './screens/codeEntry';
import { forgotPasswordScreen } from './screens/forgotPassword';
import { newPasswordScreen } from './screens/newPassword';
import { settingsScreen } from './screens/settings';
import { signInScreen } from './screens/signIn';
import { signUpScreen } from './screens/signUp';
import { watchAuth } from './watchAuth';

const BACK_TO_SIGN_IN = 'Back to sign in';

function verifySignUpScreen(route: RouteOf<'verify-sign-up'>, nav: Navigation) {
  const { email } = route;
  return codeScreen({
    title: 'Confirm your email',
    intro: `Enter the 6-digit code we sent to ${email}.`,
    backLabel: BACK_TO_SIGN_IN,
    resendAvailableAt: route.resendAvailableAt,
    verify: (code) => verifySignUpCode(email, code),
    resend: () => resendSignUpCode(email),
    onBack: () => nav.signedOut({ name: 'sign-in', email }),
  });
}

function verifyResetScreen(route: RouteOf<'verify-reset'>, nav: Navigation) {
  const { email } = route;
  return codeScreen({
    title: 'Enter your reset code',
    intro: `If there's an account for ${email}, we've sent it a 6-digit code.`,
    backLabel: BACK_TO_SIGN_IN,
    resendAvailableAt: route.resendAvailableAt,
    verify: (code) => verifyResetCode(email, code),
    resend: () => requestPasswordReset(email),
    onBack: () => nav.signedOut({ name: 'sign-in', email }),
  });
}

export function register(app: AppRegistry): void {
  app.statusSource((listener) => watchAuth(listener));
  app.screen('sign-in', signInScreen);
  app.screen('sign-up', signUpScreen);
  app.screen('verify-sign-up', verifySignUpScreen);
  app.screen('forgot-password', forgotPasswordScreen);
  app.screen('verify-reset', verifyResetScreen);
  app.screen('new-password', newPasswordScreen);
  app.screen('profile', settingsScreen);
  app.atBoot((mount) => {
    // Placed once, right after the mount element, so it stays on every screen.
    mount.after(new PrivacyButton(() => openPrivacyPanel()).element);
  });
}
