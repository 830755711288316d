// The kit gallery: every block of the interface kit, the pictures and the chat screen's
// frame, in either theme. A development page (assets/gallery.html), never part of the
// built program. "#layout" shows only the chat screen's frame, filling the window.

import { h } from '../core/dom';
import { artwork } from '../core/kit/artwork';
import { AuthCard, authCardHint } from '../core/kit/authCard';
import { Button } from '../core/kit/button';
import { ConfirmDialog, ModalDialog } from '../core/kit/dialogs';
import { FormAlert } from '../core/kit/formAlert';
import { FormField } from '../core/kit/formField';
import { Icon, ICON_NAMES } from '../core/kit/icons';
import { OfflineNotice } from '../core/kit/offlineNotice';
import { PrivacyButton } from '../core/kit/privacyButton';
import { RadioGroup } from '../core/kit/radioGroup';
import { showToast, Toast } from '../core/kit/toast';
import { callSpecimens } from '../calls/gallery';
import { conversationSpecimens } from '../conversations/gallery';
import { chatLayoutSpecimen } from './chatLayout';

import compassTile from '@artwork/compass-nav2.webp';

type Theme = 'dark' | 'light';
const HOUR = 3_600_000;

function setTheme(theme: Theme): void {
  document.documentElement.dataset.theme = theme;
}

function section(
  id: string,
  title: string,
  intro: string,
  ...content: (Node | null)[]
): HTMLElement {
  return h(
    'section',
    { class: 'gallery__section', id, 'aria-labelledby': `${id}-title` },
    h('h2', { class: 'gallery__heading', id: `${id}-title` }, title),
    h('p', { class: 'gallery__intro' }, intro),
    content,
  );
}

function specimen(label: string, ...content: (Node | string | null)[]): HTMLElement {
  return h(
    'figure',
    { class: 'gallery__specimen' },
    h('div', { class: 'gallery__stage' }, content),
    h('figcaption', label),
  );
}

function pictures(): HTMLElement {
  const picture = (src: string, label: string, cls: string) =>
    specimen(label, h('img', { class: `gallery__picture ${cls}`, src, alt: '' }));
  return section(
    'pictures',
    'Pictures',
    'Drawn for the product and rendered from the SVG sources in assets/artwork by the build.',
    h(
      'div',
      { class: 'gallery__row' },
      picture(artwork.logo, 'velmoraTessivo-logo · product logo', 'gallery__picture--logo'),
      picture(compassTile, 'compass-nav2 · window icon', 'gallery__picture--tile'),
      picture(artwork.headerCompass, 'l-compass-132 · header compass', 'gallery__picture--compass'),
      picture(artwork.mailFish, 'cloudFish-mailer · send animation', 'gallery__picture--fish'),
      specimen(
        'privacyandterms-icon · on its tile',
        h(
          'span',
          { class: 'gallery__tile' },
          h('img', { src: artwork.privacy, alt: '', width: 36 }),
        ),
      ),
      picture(
        artwork.timelineChart,
        'chatbox-cut-image · timeline corner (unveiled)',
        'gallery__picture--chart',
      ),
    ),
  );
}

function icons(): HTMLElement {
  return section(
    'icons',
    'Icons',
    'The 26 line icons, stroked in the text colour, at 24, 20 and 16 px.',
    h(
      'ul',
      { class: 'gallery__icons' },
      ICON_NAMES.map((name) =>
        h(
          'li',
          { class: 'gallery__icon' },
          h(
            'span',
            { class: 'gallery__icon-sizes' },
            Icon(name, 24),
            Icon(name, 20),
            Icon(name, 16),
          ),
          h('code', name),
        ),
      ),
    ),
  );
}

function buttons(): HTMLElement {
  const make = (label: string, options: ConstructorParameters<typeof Button>[0], state = {}) => {
    const button = new Button(options);
    button.update(state);
    return specimen(label, button.element);
  };
  return section(
    'buttons',
    'Buttons',
    'Three variants; a busy button is disabled, marked busy and shows its busy label ("Sending…" when it has none).',
    h(
      'div',
      { class: 'gallery__row' },
      make('primary', { label: 'Sign in' }),
      make('secondary', { label: 'Try again', variant: 'secondary' }),
      make('quiet', { label: 'Back', variant: 'quiet' }),
      make('primary, disabled', { label: 'Save name' }, { disabled: true }),
      make('primary, busy, default label', { label: 'Send' }, { busy: true }),
      make(
        'secondary, busy',
        { label: 'Sign out', variant: 'secondary', busyLabel: 'Signing out…' },
        { busy: true },
      ),
    ),
  );
}

function forms(): HTMLElement {
  const card = new AuthCard(
    'Sign in',
    'Chat, calls and files that keep working on a poor connection.',
  );
  const notice = new OfflineNotice("You're offline. You can sign in when the connection is back.");
  const alert = new FormAlert();
  alert.update('That email and password don’t match an account.');
  const email = new FormField({
    id: 'gallery-email',
    label: 'Email',
    type: 'email',
    autocomplete: 'email',
    required: true,
    hint: 'The address your crew knows you by.',
  });
  email.input.value = 'aino@example.com';
  const password = new FormField({
    id: 'gallery-password',
    label: 'Password',
    type: 'password',
    autocomplete: 'current-password',
    required: true,
  });
  password.update({ error: 'Enter your password.' });
  const submit = new Button({ label: 'Sign in', type: 'button' });
  const other = new Button({ label: 'Create an account', variant: 'quiet' });
  card.body.append(
    h(
      'form',
      { class: 'auth-form', novalidate: true },
      notice.element,
      alert.element,
      email.element,
      password.element,
      h('div', { class: 'auth-form__actions' }, submit.element, other.element),
    ),
    authCardHint('No email yet? On a satellite link it can take a few minutes. Check spam too.'),
  );

  const disabled = new FormField({
    id: 'gallery-name',
    label: 'Your name',
    type: 'text',
    autocomplete: 'name',
  });
  disabled.input.value = 'Aino Kallio';
  disabled.update({ disabled: true });

  const theme = new RadioGroup({
    name: 'gallery-theme',
    legend: 'Theme',
    hint: 'Light makes the conversation white with black text. Panels keep their colours.',
    options: [
      { value: 'dark', label: 'Dark' },
      { value: 'light', label: 'Light' },
    ],
    onChange: (value) => setTheme(value === 'light' ? 'light' : 'dark'),
  });
  theme.update(document.documentElement.dataset.theme === 'light' ? 'light' : 'dark');

  return section(
    'forms',
    'Card and form blocks',
    'The card of the signed-out screens with its form: offline notice (shown while offline), alert, fields with hint and error; a disabled field and the theme radio group, which switches this page.',
    h(
      'div',
      { class: 'gallery__row gallery__row--top' },
      h('div', { class: 'gallery__card-frame' }, card.element),
      h(
        'div',
        { class: 'gallery__column' },
        specimen('form field, disabled', disabled.element),
        specimen('radio group', theme.element),
      ),
    ),
  );
}

function notices(): HTMLElement {
  const day = 24 * HOUR;
  const inline = (message: string, type: 'info' | 'success' | 'error') =>
    new Toast(message, type, day).element;
  const open = new Button({
    label: 'Open a dialog',
    variant: 'secondary',
    onClick: () => {
      const dialog = new ModalDialog('Weather routing.pdf');
      dialog.body.append(
        h('p', { class: 'app-dialog__text' }, 'Shared by Maren Solberg · 1.2 MB · Today'),
        h(
          'div',
          { class: 'app-dialog__actions' },
          new Button({ label: 'Download', variant: 'secondary' }).element,
          new Button({ label: 'Close', onClick: () => dialog.close() }).element,
        ),
      );
    },
  });
  const answer = h('output', { class: 'gallery__answer', 'aria-live': 'polite' });
  const ask = new Button({
    label: 'Ask to confirm',
    variant: 'secondary',
    onClick: () => {
      void ConfirmDialog({
        title: 'Delete #galley?',
        message:
          'The channel and its messages and files are deleted for everyone. This cannot be undone.',
        confirmLabel: 'Delete channel',
        danger: true,
      }).then((yes) => {
        answer.textContent = yes ? 'Answered: delete' : 'Answered: cancel';
      });
    },
  });
  const toasts = new Button({
    label: 'Show toasts',
    variant: 'secondary',
    onClick: () => {
      showToast('Invite code copied.');
      showToast('Picture saved to Downloads.', 'success');
      showToast("Couldn't open the link. Select it in the message and copy it instead.", 'error');
    },
  });
  return section(
    'notices',
    'Toasts and dialogs',
    'Toasts stack in the bottom-right corner (info and success for 4 s, errors for 10 s). Dialogs are native modal dialogs.',
    h(
      'div',
      { class: 'gallery__row gallery__row--top' },
      h(
        'div',
        { class: 'gallery__toasts' },
        inline('Invite code copied.', 'info'),
        inline('Picture saved to Downloads.', 'success'),
        inline("Couldn't send: the file is larger than 25 MB.", 'error'),
      ),
      h(
        'div',
        { class: 'gallery__column' },
        h('div', { class: 'gallery__row' }, open.element, ask.element, toasts.element),
        answer,
      ),
    ),
  );
}

function conversations(): HTMLElement {
  return section(
    'conversations',
    'Conversations',
    'The sidebar with its states, the typing and connection lines, and the member colours, from sample data.',
    h(
      'div',
      { class: 'gallery__row' },
      conversationSpecimens().map(([label, content]) => specimen(label, content)),
    ),
  );
}

function calls(): HTMLElement {
  return section(
    'calls',
    'Calls',
    'The call card in a call, while it connects or reconnects, and after it ended, from sample data.',
    h(
      'div',
      { class: 'gallery__row' },
      callSpecimens().map(([label, content]) => specimen(label, content)),
    ),
  );
}

function layout(): HTMLElement {
  return section(
    'layout',
    'Chat screen frame',
    'The columns, header and corner of the chat screen with sample contents. In the light theme only the conversation turns white. Open #layout for the frame alone, filling the window.',
    h('div', { class: 'gallery__layout-frame' }, chatLayoutSpecimen()),
  );
}

/** The details strip shows while the window is narrow, as the real screen does. */
function followNarrowWindow(root: HTMLElement): void {
  const narrow = window.matchMedia('(max-width: 1099.98px)');
  const strip = root.querySelector<HTMLElement>('.chat-app__strip--details');
  const apply = () => {
    if (strip) strip.hidden = !narrow.matches;
  };
  narrow.addEventListener('change', apply);
  apply();
}

function start(): void {
  const mount = document.getElementById('app');
  if (!mount) return;
  const params = new URLSearchParams(location.search);
  setTheme(params.get('theme') === 'light' ? 'light' : 'dark');

  if (location.hash === '#layout') {
    document.body.classList.add('gallery--layout');
    const frame = chatLayoutSpecimen();
    mount.replaceChildren(frame);
    followNarrowWindow(frame);
  } else {
    mount.replaceChildren(
      h(
        'div',
        { class: 'gallery__page' },
        h(
          'header',
          { class: 'gallery__masthead' },
          h('img', { class: 'gallery__logo', src: artwork.logo, alt: 'Velmora Quessa Tessivo' }),
          h(
            'div',
            h('h1', { class: 'gallery__title' }, 'Interface kit'),
            h('p', { class: 'gallery__intro' }, 'Development gallery · not part of the program'),
          ),
        ),
        pictures(),
        icons(),
        buttons(),
        forms(),
        notices(),
        conversations(),
        calls(),
        layout(),
      ),
    );
  }
  // Like the real timeline, show the newest messages.
  for (const timeline of document.querySelectorAll('.timeline'))
    timeline.scrollTop = timeline.scrollHeight;
  mount.after(new PrivacyButton(() => showToast('Privacy & terms would open here.')).element);
}

start();
