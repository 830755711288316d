// Added to every page: a click on a link that would open a new browsing context
// (target "_blank", directly or through the document's base target, or Ctrl/Shift
// held) goes to the system browser instead. Only primary-button clicks that nobody
// has cancelled, without Meta or Alt. The host's scope lets only http and https
// through; a refused mail or telephone link just stays unopened.
/* global window, document, console, HTMLAnchorElement, URL */
(() => {
  'use strict';
  const protocols = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    const base = document.querySelector('base[target]');
    const target = anchor.target || (base ? base.target : '');
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!protocols.includes(url.protocol)) return;
    event.preventDefault();
    const bridge = window.ShellBridge;
    if (!bridge) return;
    bridge.invoke('shell.openUrl', { url: url.href }).catch((error) => {
      console.warn(`link not opened: ${error.message}`);
    });
  });
})();
