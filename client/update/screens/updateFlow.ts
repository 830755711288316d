// What the update service adds to the signed-in home: the periodic check (30 s after it is
// attached, then every 4 hours), the update state, and the action of the header's button,
// which asks first and holds back while a call or an upload would be cut off by the
// restart. The flow owns the state; the screen renders it through `onChange`.
//
//   const flow = new UpdateFlow({
//     isCallActive: () => calls.active !== null,
//     isUploadRunning: () => outbox.uploading,
//     onChange: (phase) => render(),
//   });
//   header button → flow.press();  unmount → flow.dispose();

import { DisposableStore, interval, timeout, type Disposable } from '../../core/disposable';
import { ConfirmDialog, type ConfirmOptions } from '../../core/kit/dialogs';
import { showToast, type ToastType } from '../../core/kit/toast';
import type { OpResult } from '../../core/opResult';
import type { UpdateInfo, UpdatePhase } from '../updatePhase';
import { updates } from '../updateService';

export const FIRST_CHECK_MS = 30000;
export const CHECK_INTERVAL_MS = 14400000;

export const FINISH_FIRST = 'Finish the call or the upload first: the app restarts to update.';

/** The confirmation's texts for an update. */
export function confirmUpdateOptions(version: string, notes: string | null): ConfirmOptions {
  return {
    title: `Update to version ${version}?`,
    message:
      `${notes ?? 'Fixes and improvements.'} The update is about 10 MB, and the app restarts ` +
      'to finish; queued messages and files stay on this device.',
    confirmLabel: 'Download and restart',
    cancelLabel: 'Later',
    danger: false,
  };
}

/** What a restart would cut off; the chat screen answers from its call and outbox state. */
export interface UpdateGuard {
  isCallActive(): boolean;
  isUploadRunning(): boolean;
}

export interface UpdateFlowOptions extends UpdateGuard {
  /** Called after every change of the state, to render it. */
  onChange(phase: UpdatePhase | null): void;
  /** The update operations; the program's update service unless given. */
  service?: {
    checkForUpdate(): Promise<UpdateInfo | null>;
    installUpdate(
      onProgress: (received: number, total: number | null) => void,
      onInstalling: () => void,
    ): Promise<OpResult>;
  };
  /** The question before an install; the kit's ConfirmDialog unless given. */
  confirm?(options: ConfirmOptions): Promise<boolean>;
  /** A short notice; the kit's toast unless given. */
  toast?(message: string, type: ToastType): void;
}

export class UpdateFlow implements Disposable {
  private state: UpdatePhase | null = null;
  private checking = false;
  private pressing = false;
  private readonly disposables = new DisposableStore();
  private readonly service: NonNullable<UpdateFlowOptions['service']>;
  private readonly confirm: (options: ConfirmOptions) => Promise<boolean>;
  private readonly toast: (message: string, type: ToastType) => void;

  constructor(private readonly options: UpdateFlowOptions) {
    this.service = options.service ?? updates;
    this.confirm = options.confirm ?? ConfirmDialog;
    this.toast = options.toast ?? ((message, type) => void showToast(message, type));
    const every = new DisposableStore();
    this.disposables.add(every);
    this.disposables.add(
      timeout(() => {
        void this.check();
        every.add(interval(() => void this.check(), CHECK_INTERVAL_MS));
      }, FIRST_CHECK_MS),
    );
  }

  get phase(): UpdatePhase | null {
    return this.state;
  }

  /** One check; skipped while an update is downloading or installing, or a check runs. */
  async check(): Promise<void> {
    if (this.disposables.isDisposed || this.checking) return;
    if (this.state && this.state.phase !== 'ready') return;
    this.checking = true;
    try {
      const found = await this.service.checkForUpdate();
      if (this.disposables.isDisposed || !found) return;
      // A download may have started meanwhile; it keeps its own state.
      if (this.state && this.state.phase !== 'ready') return;
      this.set({
        version: found.version,
        notes: found.notes,
        phase: 'ready',
        received: 0,
        total: null,
      });
    } finally {
      this.checking = false;
    }
  }

  /** The header button's action. */
  async press(): Promise<void> {
    const start = this.state;
    if (!start || start.phase !== 'ready' || this.pressing || this.disposables.isDisposed) return;
    if (this.options.isCallActive() || this.options.isUploadRunning()) {
      this.toast(FINISH_FIRST, 'info');
      return;
    }
    this.pressing = true;
    try {
      const yes = await this.confirm(confirmUpdateOptions(start.version, start.notes));
      if (!yes || this.disposables.isDisposed || this.state?.phase !== 'ready') return;
      this.set({ ...start, phase: 'downloading', received: 0, total: null });
      const result = await this.service.installUpdate(
        (received, total) => {
          if (!this.disposables.isDisposed && this.state?.phase === 'downloading')
            this.set({ ...this.state, received, total });
        },
        () => {
          if (!this.disposables.isDisposed && this.state)
            this.set({ ...this.state, phase: 'installing' });
        },
      );
      if (result.ok || this.disposables.isDisposed) return;
      this.set({
        version: start.version,
        notes: start.notes,
        phase: 'ready',
        received: 0,
        total: null,
      });
      this.toast(result.message, 'error');
    } finally {
      this.pressing = false;
    }
  }

  dispose(): void {
    this.disposables.dispose();
  }

  private set(next: UpdatePhase): void {
    this.state = next;
    this.options.onChange(next);
  }
}
