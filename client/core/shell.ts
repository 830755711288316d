// The desktop host exposes its native commands to the page as `window.ShellBridge`.
// Outside the host (the interface opened in an ordinary browser during development
// or in end-to-end tests) there is no bridge, and the callers fall back to web ways.

export type ShellCommand = 'shell.openUrl' | 'shell.restart' | 'shell.checkUpdate' | 'shell.installUpdate';

export interface ShellBridge {
  /** Runs a native command; rejects with an Error whose message says why it was refused. */
  invoke(command: ShellCommand, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    ShellBridge?: ShellBridge;
  }
}

/** The host's bridge, or null when the page does not run inside the desktop host. */
export function shellBridge(): ShellBridge | null {
  return typeof window !== 'undefined' && window.ShellBridge ? window.ShellBridge : null;
}

export function inShell(): boolean {
  return shellBridge() !== null;
}
