// Inside the desktop window the web view's own menu (Back, Reload, Inspect…) makes no
// sense, except where copy and paste do: in fields and on selected text.

import { listen, type Disposable } from './disposable';

const EDITABLE = 'input, textarea, [contenteditable="true"]';

export function suppressContextMenu(doc: Document = document): Disposable {
  return listen(doc, 'contextmenu', (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest(EDITABLE)) return;
    if ((doc.getSelection()?.toString() ?? '') !== '') return;
    event.preventDefault();
  });
}
