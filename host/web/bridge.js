// The page's side of the bridge, added before any of the page's own scripts. It
// exposes `window.ShellBridge.invoke(command, args)`, which resolves with the
// command's result or rejects with an Error saying why the host refused it, and
// `window.ShellBridge.listen(handler)`, which opens a channel for a command's messages:
// its `id` goes into the command's arguments, each message the host sends on it reaches
// `handler` as a parsed value, and `close()` ends it. The transport is Qt WebChannel, in
// process; the host decides what is allowed.
// The host prepends qwebchannel.js and wraps both in one function, so QWebChannel
// never becomes a global of the page.
/* global window, qt, QWebChannel */
(() => {
  'use strict';
  if (window.ShellBridge || typeof qt === 'undefined' || !qt.webChannelTransport) return;

  const pending = new Map();
  let nextId = 1;
  const channels = new Map();
  let nextChannel = 1;
  const shell = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const object = channel.objects.shell;
      object.reply.connect((id, ok, json) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value = null;
        try {
          value = JSON.parse(json);
        } catch {
          value = ok ? null : 'the host sent an unreadable answer';
        }
        if (ok) call.resolve(value);
        else
          call.reject(
            new Error(typeof value === 'string' ? value : 'the host refused the command'),
          );
      });
      object.channelMessage.connect((id, json) => {
        const handler = channels.get(id);
        if (!handler) return;
        let message;
        try {
          message = JSON.parse(json);
        } catch {
          return;
        }
        handler(message);
      });
      resolve(object);
    });
  });

  function invoke(command, args) {
    if (typeof command !== 'string')
      return Promise.reject(new Error('a command name must be a string'));
    let json;
    try {
      json = JSON.stringify(args === undefined ? null : args);
    } catch {
      return Promise.reject(new Error('command arguments must be plain JSON values'));
    }
    return shell.then(
      (object) =>
        new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          object.invoke(id, command, json);
        }),
    );
  }

  function listen(handler) {
    if (typeof handler !== 'function') throw new TypeError('a channel needs a handler function');
    const id = nextChannel++;
    channels.set(id, handler);
    return Object.freeze({ id, close: () => void channels.delete(id) });
  }

  Object.defineProperty(window, 'ShellBridge', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
