// The privacy and terms panel: a modal dialog over whatever screen is showing, signed in
// or not, readable with no connection.

import { h } from '../../core/dom';
import { Button, ModalDialog } from '../../core/kit';
import { privacyDocument, type PrivacyDocument } from './privacyDocument';

export function renderPrivacyDocument(doc: PrivacyDocument): HTMLDivElement {
  return h(
    'div',
    {
      class: 'privacy-terms',
      // Focusable so the arrow keys and Page Down scroll it.
      tabindex: 0,
      role: 'region',
      'aria-label': 'Privacy and terms text',
    },
    h('p', { class: 'privacy-terms__notice' }, doc.notice),
    h('p', { class: 'privacy-terms__updated' }, doc.updated),
    doc.parts.map((part) =>
      h(
        'section',
        { class: 'privacy-terms__part' },
        h('h3', { class: 'privacy-terms__part-title' }, part.title),
        part.sections.map((section) =>
          h(
            'section',
            { class: 'privacy-terms__section' },
            h('h4', { class: 'privacy-terms__heading' }, section.heading),
            section.items &&
              h(
                'ul',
                { class: 'privacy-terms__list' },
                section.items.map((item) => h('li', item)),
              ),
            (section.paragraphs ?? []).map((text) =>
              h('p', { class: 'privacy-terms__text' }, text),
            ),
          ),
        ),
      ),
    ),
  );
}

/** Opens the panel; Close or Escape removes it and gives focus back. */
export function openPrivacyPanel(): ModalDialog {
  let close: Button | null = null;
  const dialog = new ModalDialog('Privacy & terms', () => close?.dispose());
  dialog.element.classList.add('app-dialog--document');
  const text = renderPrivacyDocument(privacyDocument());
  close = new Button({ label: 'Close', onClick: () => dialog.close() });
  dialog.body.append(text, h('div', { class: 'app-dialog__actions' }, close.element));
  text.focus();
  return dialog;
}
