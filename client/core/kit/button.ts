import { DisposableStore, listen } from '../disposable';
import { h } from '../dom';

export type ButtonVariant = 'primary' | 'secondary' | 'quiet';

export interface ButtonOptions {
  label: string;
  type?: 'button' | 'submit' | 'reset';
  variant?: ButtonVariant;
  /** Shown while busy; "Sending…" when not given. */
  busyLabel?: string;
  onClick?: (event: MouseEvent) => void;
}

export interface ButtonState {
  busy?: boolean;
  disabled?: boolean;
  /** The label for this state; the built label when not given. */
  label?: string;
}

const DEFAULT_BUSY_LABEL = 'Sending…';

export class Button {
  readonly element: HTMLButtonElement;
  private readonly label: string;
  private readonly busyLabel: string;
  private readonly disposables = new DisposableStore();

  constructor(options: ButtonOptions) {
    this.label = options.label;
    this.busyLabel = options.busyLabel ?? DEFAULT_BUSY_LABEL;
    this.element = h(
      'button',
      { type: options.type ?? 'button', class: `button button--${options.variant ?? 'primary'}` },
      options.label,
    );
    const onClick = options.onClick;
    if (onClick) this.disposables.add(listen(this.element, 'click', (event) => onClick(event)));
    this.update({});
  }

  update(state: ButtonState): void {
    const busy = state.busy === true;
    this.element.disabled = busy || state.disabled === true;
    this.element.setAttribute('aria-busy', busy ? 'true' : 'false');
    const text = busy ? this.busyLabel : (state.label ?? this.label);
    if (this.element.textContent !== text) this.element.textContent = text;
  }

  dispose(): void {
    this.disposables.dispose();
  }
}
