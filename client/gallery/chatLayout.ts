// A stand-in for the chat screen, built with the class names the real screen uses, so the
// style sheet's frame, breakpoints and light-theme scope can be seen and tested before the
// screen exists. The contents are sample words; only the frame is real.

import { dayLabel, timeLabel } from '../core/dates';
import { h } from '../core/dom';
import { artwork } from '../core/kit/artwork';
import { Icon, type IconName } from '../core/kit/icons';

const HOUR = 3_600_000;

function railKey(
  icon: IconName,
  label: string,
  current = false,
  disabled = false,
): HTMLButtonElement {
  return h(
    'button',
    {
      type: 'button',
      class: 'rail__key',
      'aria-current': current ? 'page' : undefined,
      disabled,
      title: disabled ? `${label} — coming in a later version` : undefined,
    },
    h('span', { class: 'rail__ring' }, Icon(icon, 24)),
    h('span', { class: 'rail__label' }, label),
  );
}

function railTool(icon: IconName, label: string, disabled = false): HTMLButtonElement {
  return h(
    'button',
    { type: 'button', class: 'rail__tool', 'aria-label': label, title: label, disabled },
    Icon(icon, 20),
  );
}

function sideCard(title: string, ...body: HTMLElement[]): HTMLElement {
  return h(
    'section',
    { class: 'side-card', 'aria-label': title },
    h(
      'div',
      { class: 'side-card__header' },
      h('h2', { class: 'side-card__title' }, title),
      h('div', { class: 'side-card__actions' }),
    ),
    h('div', { class: 'side-card__body' }, body),
  );
}

interface SampleMessage {
  from: string | null;
  hoursAgo: number;
  text: string;
}

function timeline(now: number): HTMLElement {
  const messages: SampleMessage[] = [
    {
      from: 'Maren Solberg',
      hoursAgo: 27,
      text: 'Swell is building from the south-west. Securing the deck cargo before the 16:00 watch.',
    },
    {
      from: null,
      hoursAgo: 26.5,
      text: 'Thanks. I will post the new routing once the forecast comes through.',
    },
    {
      from: 'Tobias Erlund',
      hoursAgo: 3,
      text: 'Link dropped twice overnight, but everything queued went out in order when it came back.',
    },
    {
      from: 'Maren Solberg',
      hoursAgo: 2.2,
      text: 'Photos of the lashing points are in Shared files.',
    },
    { from: null, hoursAgo: 0.4, text: 'Seen, all good. Next check at 18:00.' },
  ];
  const rows: HTMLElement[] = [];
  let lastDay = '';
  for (const m of messages) {
    const at = new Date(now - m.hoursAgo * HOUR).toISOString();
    const day = dayLabel(at, now);
    if (day !== lastDay) rows.push(h('li', { class: 'timeline__day' }, day));
    lastDay = day;
    const own = m.from === null;
    rows.push(
      h(
        'li',
        { class: `message-row${own ? ' message-row--own' : ''}` },
        own
          ? null
          : h(
              'span',
              { class: 'message-row__avatar', 'aria-hidden': 'true' },
              m
                .from!.split(' ')
                .map((w) => w[0])
                .join(''),
            ),
        h(
          'div',
          { class: 'message-row__content' },
          own
            ? null
            : h(
                'p',
                { class: 'message-row__header' },
                h('strong', { class: 'message-row__sender' }, m.from),
                ' ',
                h('time', timeLabel(at)),
              ),
          h('div', { class: 'message-row__body' }, m.text),
          own
            ? h(
                'p',
                { class: 'message-row__meta' },
                timeLabel(at),
                h('span', { class: 'message-row__delivery' }, ' · Read'),
              )
            : null,
        ),
      ),
    );
  }
  return h(
    'div',
    { class: 'timeline' },
    h('ol', { class: 'timeline__list', role: 'log', 'aria-label': 'Messages' }, rows),
  );
}

function member(name: string, status: 'online' | 'away' | 'offline', role?: string): HTMLElement {
  return h(
    'li',
    { class: 'swap-column__member' },
    h('span', { class: 'presence-dot', 'data-status': status, 'aria-hidden': 'true' }),
    h('span', { class: 'swap-column__name' }, name),
    h('span', { class: 'swap-column__status' }, status[0]!.toUpperCase() + status.slice(1)),
    role ? h('span', { class: 'swap-column__role' }, role) : null,
  );
}

function appHeader(): HTMLElement {
  return h(
    'header',
    { class: 'app-header' },
    h('img', { class: 'app-header__logo', src: artwork.logo, alt: 'Velmora Quessa Tessivo' }),
    h(
      'label',
      { class: 'app-header__search' },
      Icon('search', 18),
      h('span', { class: 'visually-hidden' }, 'Search (coming in a later version)'),
      h('input', {
        type: 'search',
        name: 'search',
        placeholder: 'Search messages, files and people',
        disabled: true,
      }),
    ),
    h(
      'div',
      { class: 'app-header__status' },
      h('p', { class: 'app-header__version', title: 'Velmora Quessa Tessivo 0.1.2' }, 'v0.1.2'),
      h('img', { src: artwork.headerCompass, alt: '' }),
      h(
        'p',
        { class: 'app-header__connection', role: 'status', 'data-tone': 'online' },
        h('span', { class: 'app-header__dot', 'aria-hidden': 'true' }),
        'Online',
      ),
    ),
  );
}

function mainRail(): HTMLElement {
  return h(
    'nav',
    { class: 'rail', 'aria-label': 'Main' },
    railKey('chat', 'Chat', true),
    railKey('groups', 'Groups', false, true),
    railKey('files', 'Files', false, true),
    railKey('phone', 'Calls', false, true),
    railKey('image', 'Edit image'),
    h('div', { class: 'rail__spacer' }),
    railTool('settings', 'Settings'),
    railTool('mic', 'Microphone', true),
    railTool('speaker', 'Speaker', true),
    railTool('signOut', 'Sign out'),
  );
}

const CHANNELS = [
  ['bridge-watch', 0, true],
  ['engine-room', 3, false],
  ['galley', 0, false],
  ['shore-office', 12, false],
] as const;

function navColumn(): HTMLElement {
  return h(
    'div',
    { class: 'chat-app__nav-column', id: 'chat-conversations' },
    h(
      'div',
      { class: 'specimen-account' },
      h('span', { class: 'specimen-account__avatar', 'aria-hidden': 'true' }, 'AK'),
      h(
        'span',
        { class: 'specimen-account__text' },
        h('strong', 'Aino Kallio'),
        h('span', 'aino@example.com'),
      ),
    ),
    sideCard(
      'Channels',
      h(
        'ul',
        { class: 'specimen-list' },
        CHANNELS.map(([name, unread, selected]) =>
          h(
            'li',
            { class: `specimen-list__item${selected ? ' specimen-list__item--selected' : ''}` },
            h('span', { class: 'specimen-list__hash' }, '#'),
            h('span', { class: 'specimen-list__name' }, name),
            unread > 0 ? h('span', { class: 'specimen-list__badge' }, String(unread)) : null,
          ),
        ),
      ),
    ),
  );
}

function conversationHeader(): HTMLElement {
  return h(
    'div',
    { class: 'conversation-header' },
    h(
      'div',
      { class: 'conversation-header__mark-wrap' },
      h('button', { type: 'button', class: 'conversation-header__mark' }, '#'),
    ),
    h(
      'div',
      { class: 'conversation-header__text' },
      h('h2', { class: 'conversation-header__title' }, 'bridge-watch'),
      h(
        'p',
        { class: 'conversation-header__subtitle' },
        '6 members · 3 online · Watch rota and weather routing',
      ),
    ),
    h(
      'div',
      { class: 'conversation-header__actions' },
      h('button', { type: 'button', class: 'conversation-header__invite' }, 'Invite people'),
      h(
        'button',
        { type: 'button', class: 'conversation-header__call', 'aria-label': 'Start voice call' },
        Icon('phone', 20),
      ),
      h(
        'button',
        {
          type: 'button',
          class: 'conversation-header__call',
          'aria-label': 'Start video call',
          disabled: true,
        },
        Icon('video', 20),
      ),
    ),
  );
}

function composer(): HTMLElement {
  return h(
    'form',
    { class: 'composer', novalidate: true },
    h(
      'label',
      { class: 'composer__label visually-hidden', for: 'composer-text' },
      'Message #bridge-watch',
    ),
    h('textarea', {
      class: 'composer__field',
      id: 'composer-text',
      name: 'message',
      rows: 1,
      placeholder: 'Write a message…',
    }),
    h(
      'div',
      { class: 'composer__tools' },
      h(
        'button',
        { type: 'button', class: 'composer__tool', 'aria-label': 'Attach files' },
        Icon('attach', 18),
      ),
      h(
        'label',
        { class: 'composer__toggle' },
        h('input', { type: 'checkbox', name: 'low-bandwidth', checked: true }),
        'Low-bandwidth mode',
      ),
      h('button', { type: 'submit', class: 'composer__send' }, 'Send'),
    ),
    h(
      'p',
      { class: 'composer__note', id: 'composer-low-bandwidth' },
      'Saving data: images load only when you click “Show preview”, and photos you send go at 1600 px.',
    ),
  );
}

function chatColumn(now: number): HTMLElement {
  return h(
    'main',
    { class: 'chat-column' },
    h('h1', { class: 'visually-hidden', tabindex: -1 }, 'Chat'),
    conversationHeader(),
    timeline(now),
    h('p', { class: 'chat-column__typing', 'aria-live': 'polite' }, 'Tobias Erlund is typing…'),
    composer(),
    h(
      'div',
      { class: 'chat-column__empty', hidden: true },
      h('p', { class: 'chat-column__empty-title' }, 'No conversation open'),
      h('p', 'Pick a channel or direct message on the left.'),
    ),
  );
}

function swapColumn(): HTMLElement {
  return h(
    'div',
    { class: 'swap-column', id: 'chat-details' },
    sideCard(
      'Members',
      h(
        'ul',
        { class: 'swap-column__members' },
        member('Aino Kallio', 'online', 'Owner'),
        member('Maren Solberg', 'online', 'Admin'),
        member('Tobias Erlund', 'away'),
        member('Ilse Vaart', 'offline'),
      ),
    ),
    sideCard(
      'Shared files',
      h(
        'ul',
        { class: 'specimen-files' },
        h(
          'li',
          Icon('image', 16),
          h('span', 'lashing-points.jpg'),
          h('small', '2.4 MB · Today · Maren Solberg'),
        ),
        h(
          'li',
          Icon('file', 16),
          h('span', 'watch-rota.pdf'),
          h('small', '180 KB · Yesterday · You'),
        ),
      ),
    ),
  );
}

function panelStrip(side: 'start' | 'end', which: string, icon: IconName): HTMLElement {
  return h(
    'button',
    {
      type: 'button',
      class: `panel-strip panel-strip--${side} chat-app__strip chat-app__strip--${which}`,
      'aria-expanded': 'false',
      hidden: true,
    },
    Icon(icon, 12),
  );
}

/** The chat screen's frame with sample contents, for the gallery and its tests. */
export function chatLayoutSpecimen(now = Date.now()): HTMLElement {
  return h(
    'div',
    { class: 'chat-app' },
    appHeader(),
    h(
      'div',
      { class: 'chat-app__columns' },
      mainRail(),
      panelStrip('start', 'conversations', 'chevronRight'),
      navColumn(),
      chatColumn(now),
      swapColumn(),
      panelStrip('end', 'details', 'chevronLeft'),
    ),
  );
}
