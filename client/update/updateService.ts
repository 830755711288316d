// The interface's two update operations over the desktop host's updater: checkForUpdate
// asks whether a newer signed release exists, installUpdate downloads and installs it with
// progress reports and restarts the program. Neither throws. The service keeps at most
// one pending update: the handle of its latest successful check.

import {
  asRecord,
  isCount,
  isFiniteNumber,
  isString,
  isStringOrNullOrMissing,
} from '../core/guards';
import { logError } from '../core/log';
import { fail, ok, type OpResult } from '../core/opResult';
import { shellBridge, type ShellBridge } from '../core/shell';
import { ProgressChannel } from './progressChannel';
import type { UpdateInfo } from './updatePhase';

export const NO_UPDATE_WAITING = 'No update is waiting. Try again later.';
export const INSTALL_FAILED =
  "The update couldn't be installed. Nothing has changed; try again when the link is steady.";

/** How long one check may take, in milliseconds. */
export const CHECK_TIMEOUT_MS = 30000;

/**
 * A check that failed only because the link is down or slow is not worth a log line: the
 * next one comes anyway.
 */
export function isLinkFailure(text: string): boolean {
  return /network|dns|connect|error sending request|timed? ?out/i.test(text);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

interface Description {
  handle: number;
  version: string;
  body: string | null;
}

/** The host's answer to a check: null (no update), a description, or undefined (malformed). */
function readDescription(value: unknown): Description | null | undefined {
  if (value === null) return null;
  const fields = asRecord(value);
  if (!fields) return undefined;
  const { handle, version, body } = fields;
  if (!isCount(handle) || !isString(version) || !isStringOrNullOrMissing(body)) return undefined;
  return { handle, version, body: body ?? null };
}

/** One download event from the host, or null when it is none of the three. */
function readEvent(
  message: unknown,
):
  | { kind: 'started'; total: number | null }
  | { kind: 'progress'; bytes: number }
  | { kind: 'other' } {
  const fields = asRecord(message);
  const data = asRecord(fields?.data);
  if (fields?.event === 'Started') {
    const length = data?.contentLength;
    return { kind: 'started', total: isFiniteNumber(length) && length >= 0 ? length : null };
  }
  if (fields?.event === 'Progress') {
    const bytes = data?.chunkLength;
    return { kind: 'progress', bytes: isFiniteNumber(bytes) && bytes > 0 ? bytes : 0 };
  }
  return { kind: 'other' };
}

export interface UpdateServiceOptions {
  /** The host's bridge; the page's own `window.ShellBridge` unless given. */
  bridge?: () => ShellBridge | null;
}

export class UpdateService {
  private pending: number | null = null;
  private readonly bridge: () => ShellBridge | null;

  constructor(options: UpdateServiceOptions = {}) {
    this.bridge = options.bridge ?? shellBridge;
  }

  /** A newer release, or null: none, outside the desktop host, or the check failed. */
  async checkForUpdate(): Promise<UpdateInfo | null> {
    const bridge = this.bridge();
    if (!bridge) return null;
    try {
      const description = readDescription(
        await bridge.invoke('shell.checkUpdate', { timeout: CHECK_TIMEOUT_MS }),
      );
      if (description === undefined) throw new Error('the host described the update oddly');
      this.pending = description?.handle ?? null;
      return description && { version: description.version, notes: description.body };
    } catch (error) {
      if (!isLinkFailure(messageOf(error))) logError('update.check', error);
      return null;
    }
  }

  /**
   * Downloads and installs the pending update, reporting (received, total) bytes as they
   * come and calling `onInstalling` once the download is in; on success the program
   * restarts, so the answer is only ever seen when something failed.
   */
  async installUpdate(
    onProgress: (received: number, total: number | null) => void,
    onInstalling: () => void,
  ): Promise<OpResult> {
    const handle = this.pending;
    if (handle === null) return fail(NO_UPDATE_WAITING);
    const bridge = this.bridge();
    let channel: ProgressChannel | null = null;
    try {
      if (!bridge?.listen) throw new Error('the host cannot report download progress');
      let received = 0;
      let total: number | null = null;
      channel = new ProgressChannel({ listen: bridge.listen.bind(bridge) }, (message) => {
        const event = readEvent(message);
        if (event.kind === 'started') {
          total = event.total;
          onProgress(received, total);
        } else if (event.kind === 'progress') {
          received += event.bytes;
          onProgress(received, total);
        } else {
          onInstalling();
        }
      });
      await bridge.invoke('shell.installUpdate', { handle, channel: channel.id });
      // The reply never comes: the process goes and a new one starts.
      bridge.invoke('shell.restart').catch((error: unknown) => logError('update.install', error));
      return ok();
    } catch (error) {
      channel?.close();
      logError('update.install', error);
      return fail(INSTALL_FAILED);
    }
  }
}

/** The program's one update service. */
export const updates = new UpdateService();
