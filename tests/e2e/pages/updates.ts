// Test-only entry: mounts the update button and its flow on whatever page it is loaded
// into (the desktop host's own page, through host/tests/update.spec.ts), in a bar at the
// top right where the application header will hold it, and puts a handle on
// `window.updateHarness`. The real services are used: the host's updater behind the
// bridge, the kit's confirmation and toasts.

import { mountUpdates, type UpdatePhase } from '../../../client/update';

export interface UpdateHarness {
  /** Runs the periodic check now instead of 30 seconds after mounting. */
  check(): Promise<void>;
  /** What the guard reports; a test sets these to stand for a call or an upload. */
  guard: { call: boolean; upload: boolean };
  /** Every text the button has shown, in order. */
  texts: string[];
  phase(): UpdatePhase | null;
}

declare global {
  interface Window {
    updateHarness?: UpdateHarness;
  }
}

const bar = document.createElement('div');
bar.style.cssText =
  'position:fixed;top:12px;right:16px;display:flex;gap:8px;align-items:center;z-index:10';
document.body.append(bar);

const guard = { call: false, upload: false };
const texts: string[] = [];
const control = mountUpdates({
  place: (button) => {
    bar.append(button);
    return { dispose: () => button.remove() };
  },
  isCallActive: () => guard.call,
  isUploadRunning: () => guard.upload,
});
// Each text also goes to the console as a warning, which the desktop host writes to its
// output: the record survives the restart that ends an update.
new MutationObserver(() => {
  const text = control.button.element.textContent ?? '';
  if (texts.at(-1) === text) return;
  texts.push(text);
  console.warn(`update button: ${text}`);
}).observe(control.button.element, { childList: true, characterData: true, subtree: true });

window.updateHarness = {
  check: () => control.flow.check(),
  guard,
  texts,
  phase: () => control.flow.phase,
};
