// What the update button shows, from the chat screen's update state. Pure.

/** An update the host found: its version and release notes. */
export interface UpdateInfo {
  version: string;
  notes: string | null;
}

/** The chat screen's update state; none (null) while no update is known. */
export interface UpdatePhase {
  version: string;
  notes: string | null;
  phase: 'ready' | 'downloading' | 'installing';
  /** Bytes received so far. */
  received: number;
  /** The download's size in bytes, when the host knows it. */
  total: number | null;
}

/** The button's text; null hides the button. */
export function updateButtonLabel(update: UpdatePhase | null): string | null {
  if (update === null) return null;
  switch (update.phase) {
    case 'installing':
      return 'Installing…';
    case 'downloading': {
      if (update.total === null || !(update.total > 0)) return 'Downloading…';
      const percent = Math.floor((Math.max(0, update.received) / update.total) * 100);
      return `Downloading ${Math.min(100, percent)}%`;
    }
    case 'ready':
      return `Update to ${update.version}`;
  }
}

/** Disabled and marked busy in every phase but "ready". */
export function updateButtonBusy(update: UpdatePhase | null): boolean {
  return update !== null && update.phase !== 'ready';
}
