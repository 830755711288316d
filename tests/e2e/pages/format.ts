// Test-only entry page: renders message bodies with the text format into the page and
// records what the callbacks receive, so a spec can click links and copy buttons with real
// input in Chromium. Bundled by testPages.ts when its test runs; never part of dist/.

import { copyText, parse, render } from '../../../client/messaging/format';

export interface FormatHarness {
  /** Every onOpenLink and onCopyCode call, in order. */
  calls: { kind: 'link' | 'copy'; value: string; copied?: boolean }[];
  /** Replaces the page's body with the rendered message. */
  show(text: string): void;
}

declare global {
  interface Window {
    formatHarness: FormatHarness;
  }
}

const calls: FormatHarness['calls'] = [];

window.formatHarness = {
  calls,
  show(text) {
    const body = document.createElement('div');
    body.className = 'message-row__body';
    body.appendChild(
      render(parse(text), {
        keyPrefix: 'm1',
        expandedCode: new Set(),
        onToggleCode: () => {},
        onOpenLink: (href) => calls.push({ kind: 'link', value: href }),
        // As the chat screen does: put the whole code on the clipboard.
        onCopyCode: (code) => {
          void copyText(code).then((copied) => calls.push({ kind: 'copy', value: code, copied }));
        },
      }),
    );
    document.body.replaceChildren(body);
  },
};
