// The desktop host exposes its native commands to the page as `window.ShellBridge`.
// Outside the host (the interface opened in an ordinary browser during development
// or in end-to-end tests) there is no bridge, and the callers fall back to web ways.

import { logError } from './log';

export type ShellCommand =
  'shell.openUrl' | 'shell.restart' | 'shell.checkUpdate' | 'shell.installUpdate';

/** A stream of messages for one command: its `id` goes into the command's arguments. */
export interface ShellChannel {
  readonly id: number;
  close(): void;
}

export interface ShellBridge {
  /** Runs a native command; rejects with an Error whose message says why it was refused. */
  invoke(command: ShellCommand, args?: Record<string, unknown>): Promise<unknown>;
  /** Opens a channel whose messages reach `handler` (the desktop host has one). */
  listen?(handler: (message: unknown) => void): ShellChannel;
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

/**
 * Opens a web link outside the interface: in the system browser inside the desktop
 * host, in a new browsing context elsewhere. Only http(s) URLs with a host are handed
 * on. True when the link was handed on; false when it was not a web link or the host
 * refused it (the failure is logged, and the caller tells the user).
 */
export async function openLink(url: string): Promise<boolean> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if ((parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || parsed.hostname === '')
    return false;
  const bridge = shellBridge();
  if (!bridge) {
    window.open(parsed.href, '_blank', 'noopener,noreferrer');
    return true;
  }
  try {
    await bridge.invoke('shell.openUrl', { url: parsed.href });
    return true;
  } catch (error) {
    logError('platform.openLink', error);
    return false;
  }
}
