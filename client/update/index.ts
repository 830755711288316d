// The interface side of self-updates: the host's update operations (updateService), the
// ordered progress channel, the button and the flow the signed-in home attaches.
//
//   const control = mountUpdates({
//     place: (button) => header.mountUpdateButton(button),
//     isCallActive: () => …,
//     isUploadRunning: () => …,
//   });
//   … control.dispose();

import type { Disposable } from '../core/disposable';
import { UpdateButton } from './screens/updateButton';
import { UpdateFlow, type UpdateFlowOptions } from './screens/updateFlow';
import { updateButtonBusy, updateButtonLabel } from './updatePhase';

export { ProgressChannel } from './progressChannel';
export { UpdateButton, type UpdateButtonState } from './screens/updateButton';
export {
  CHECK_INTERVAL_MS,
  confirmUpdateOptions,
  FINISH_FIRST,
  FIRST_CHECK_MS,
  UpdateFlow,
  type UpdateFlowOptions,
  type UpdateGuard,
} from './screens/updateFlow';
export {
  updateButtonBusy,
  updateButtonLabel,
  type UpdateInfo,
  type UpdatePhase,
} from './updatePhase';
export {
  CHECK_TIMEOUT_MS,
  INSTALL_FAILED,
  NO_UPDATE_WAITING,
  UpdateService,
  updates,
} from './updateService';

export interface MountUpdatesOptions extends Omit<UpdateFlowOptions, 'onChange'> {
  /** Puts the button in its place (the header's update slot); disposing the result takes it out. */
  place(button: HTMLButtonElement): Disposable;
  /** Told after the button has been brought up to date. */
  onChange?: UpdateFlowOptions['onChange'];
}

export interface UpdateControl extends Disposable {
  readonly flow: UpdateFlow;
  readonly button: UpdateButton;
}

/** Builds the update button, places it, and starts the flow that drives it. */
export function mountUpdates(options: MountUpdatesOptions): UpdateControl {
  const { place, onChange, ...flowOptions } = options;
  const button: UpdateButton = new UpdateButton(() => void flow.press());
  const flow: UpdateFlow = new UpdateFlow({
    ...flowOptions,
    onChange: (phase) => {
      button.update({ label: updateButtonLabel(phase), busy: updateButtonBusy(phase) });
      onChange?.(phase);
    },
  });
  const placed = place(button.element);
  return {
    flow,
    button,
    dispose() {
      flow.dispose();
      placed.dispose();
      button.dispose();
    },
  };
}
