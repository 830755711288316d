// The element of one message row: sender, body, files with their pictures, time and the
// delivery state of the user's own messages. Built whole from the row and the view; the
// timeline builds it again when the row's signature changes, never patches it.
//
// The sender's words reach the page only through the text format's renderer, which puts
// them in as text; file names are set as text and alternative text.

import { initials } from '../../accounts/profile/initials';
import { memberColourCss } from '../../conversations/members';
import { h } from '../../core/dom';
import { Icon } from '../../core/kit/icons';
import { isPicture, sizeText, type Attachment } from '../../files/attachments';
import { parse, render } from '../format';
import type { MessageRow } from './rows';
import { FORMER_MEMBER, type TimelineOptions, type TimelineView } from './view';

function timeElement(row: MessageRow): HTMLTimeElement {
  return h('time', { class: 'message-row__time', datetime: row.message.createdAt }, row.time);
}

function body(row: MessageRow, view: TimelineView, actions: TimelineOptions): HTMLDivElement {
  const { message } = row;
  const el = h('div', { class: 'message-row__body' });
  if (row.own) el.appendChild(h('span', { class: 'visually-hidden' }, 'You: '));
  if (message.deletedAt !== null) {
    el.classList.add('message-row__body--deleted');
    el.appendChild(document.createTextNode('Message deleted'));
    return el;
  }
  if (message.body === '') {
    // A row of the live feed does not know its files yet; they follow by themselves.
    if (message.attachments === undefined)
      el.appendChild(document.createTextNode('Files arriving…'));
    else if (message.attachments.length > 0) el.hidden = true;
    if (message.editedAt === null) return el;
  }
  const edited =
    message.editedAt !== null ? h('span', { class: 'message-row__edited' }, ' (edited)') : null;
  el.appendChild(
    render(
      parse(message.body),
      {
        keyPrefix: message.id,
        expandedCode: view.expandedCode,
        onToggleCode: actions.onToggleCode,
        onCopyCode: actions.onCopyCode,
        onOpenLink: actions.onOpenLink,
      },
      edited,
    ),
  );
  return el;
}

function button(className: string, onClick: () => void, ...children: (Node | string)[]) {
  const el = h('button', { type: 'button', class: className }, children);
  el.addEventListener('click', onClick);
  return el;
}

function previewBlock(
  file: Attachment,
  previewPath: string,
  view: TimelineView,
  actions: TimelineOptions,
): HTMLElement {
  const preview = view.previews.get(previewPath);
  if (preview?.status === 'ready') {
    const full = view.fullImages.get(file.path);
    const large = full?.status === 'ready';
    const picture = h('img', {
      src: large ? full.url : preview.url,
      alt: file.name,
      decoding: 'async',
    });
    const block = h(
      'div',
      { class: 'message-row__image' },
      button(
        large ? 'message-row__preview message-row__preview--large' : 'message-row__preview',
        () => actions.onToggleImage(file),
        picture,
      ),
    );
    const toggle = block.firstElementChild!;
    toggle.setAttribute('aria-label', `Show ${file.name} ${large ? 'smaller' : 'larger'}`);
    toggle.setAttribute('aria-expanded', large ? 'true' : 'false');
    if (full?.status === 'loading') {
      block.appendChild(
        h(
          'p',
          { class: 'message-row__preview-note' },
          `Loading full image · ${sizeText(file.size)}…`,
        ),
      );
    } else if (full?.status === 'failed') {
      block.appendChild(
        h(
          'p',
          { class: 'message-row__preview-note' },
          "Full image didn't load · click to try again",
        ),
      );
    }
    return block;
  }
  if (preview?.status === 'loading' || (preview === undefined && !view.lowBandwidth)) {
    // Without low-bandwidth mode the chat screen asks for every preview by itself.
    return h('p', { class: 'message-row__preview-note' }, 'Loading preview…');
  }
  return button(
    'message-row__show-preview',
    () => actions.onShowPreview(previewPath),
    preview?.status === 'failed' ? "Preview didn't load · Try again" : 'Show preview',
  );
}

function fileButton(file: Attachment, view: TimelineView, actions: TimelineOptions) {
  const state = view.files.get(file.id);
  const size = sizeText(file.size);
  const text =
    state === 'downloading'
      ? `Downloading ${size}…`
      : state === 'failed'
        ? "Didn't download · Try again"
        : `${size} · Download`;
  const el = button(
    'message-row__file-open',
    () => actions.onOpenFile(file),
    Icon(isPicture(file.type) ? 'image' : 'file', 16),
    h('span', { class: 'message-row__file-name', title: file.name }, file.name),
    h('span', { class: 'message-row__file-size' }, text),
  );
  el.disabled = state === 'downloading';
  return el;
}

function fileList(
  files: readonly Attachment[],
  view: TimelineView,
  actions: TimelineOptions,
): HTMLUListElement {
  return h(
    'ul',
    { class: 'message-row__files' },
    files.map((file) =>
      h(
        'li',
        { class: 'message-row__file' },
        file.previewPath !== null && isPicture(file.type)
          ? previewBlock(file, file.previewPath, view, actions)
          : null,
        fileButton(file, view, actions),
      ),
    ),
  );
}

function ownTail(row: MessageRow, view: TimelineView, actions: TimelineOptions): HTMLElement[] {
  const delivery = view.delivery.get(row.message.id);
  const meta = h(
    'p',
    { class: 'message-row__meta' },
    timeElement(row),
    delivery
      ? h(
          'span',
          { class: `message-row__delivery message-row__delivery--${delivery.tone}` },
          ` · ${delivery.label}`,
        )
      : null,
  );
  if (delivery?.tone !== 'failed') return [meta];
  const id = row.message.id;
  return [
    meta,
    h(
      'div',
      { class: 'message-row__actions' },
      button('message-row__action', () => actions.onRetry(id), 'Try again'),
      button('message-row__action', () => actions.onDiscard(id), 'Discard'),
    ),
  ];
}

function avatar(row: MessageRow, name: string, view: TimelineView) {
  const el = h(
    'span',
    { class: 'message-row__avatar', 'aria-hidden': 'true' },
    // The account card's letters, so a person reads the same everywhere.
    row.showSender ? initials(name, '') : null,
  );
  const colour = view.colours.get(row.message.senderId);
  if (colour) {
    el.classList.add('message-row__avatar--coloured');
    el.style.setProperty('--member-colour', `var(--mark-${colour.colour})`);
    el.style.setProperty('--member-lightness', String(colour.lightness));
    // The shade worked out here: the host's engine has no relative colours in CSS.
    el.style.setProperty('--member-tint', memberColourCss(colour));
  }
  return el;
}

/** The `li` of a message row; `actions` are the timeline's callbacks. */
export function messageRowElement(
  row: MessageRow,
  view: TimelineView,
  actions: TimelineOptions,
): HTMLLIElement {
  const { message } = row;
  const files =
    message.deletedAt === null &&
    message.attachments !== undefined &&
    message.attachments.length > 0
      ? fileList(message.attachments, view, actions)
      : null;
  const li = h('li', { class: 'message-row' });
  if (row.own) li.classList.add('message-row--own');
  if (!row.showSender) li.classList.add('message-row--follow-up');

  if (row.own) {
    li.appendChild(
      h(
        'div',
        { class: 'message-row__content' },
        body(row, view, actions),
        files,
        ownTail(row, view, actions),
      ),
    );
    return li;
  }
  const name = view.names.get(message.senderId) ?? FORMER_MEMBER;
  li.append(
    avatar(row, name, view),
    h(
      'div',
      { class: 'message-row__content' },
      h(
        'p',
        { class: row.showSender ? 'message-row__header' : 'visually-hidden' },
        h('strong', { class: 'message-row__sender' }, name),
        ' ',
        timeElement(row),
      ),
      body(row, view, actions),
      files,
    ),
  );
  return li;
}
