import { DisposableStore, listen } from '../disposable';
import { h } from '../dom';

export interface RadioOption {
  value: string;
  label: string;
}

export interface RadioGroupOptions {
  name: string;
  legend: string;
  hint?: string;
  options: readonly RadioOption[];
  onChange?: (value: string) => void;
}

/** A set of radio buttons under a legend. Choosing one calls `onChange`; `update` does not. */
export class RadioGroup {
  readonly element: HTMLFieldSetElement;
  private readonly inputs: HTMLInputElement[];
  private readonly disposables = new DisposableStore();

  constructor(options: RadioGroupOptions) {
    const hintId = `${options.name}-hint`;
    this.inputs = options.options.map((option) =>
      h('input', { type: 'radio', name: options.name, value: option.value }),
    );
    this.element = h(
      'fieldset',
      { class: 'radio-group', 'aria-describedby': options.hint !== undefined ? hintId : undefined },
      h('legend', { class: 'radio-group__legend' }, options.legend),
      h(
        'div',
        { class: 'radio-group__choices' },
        options.options.map((option, i) =>
          h('label', { class: 'radio-group__choice' }, this.inputs[i], option.label),
        ),
      ),
      options.hint !== undefined
        ? h('p', { class: 'radio-group__hint', id: hintId }, options.hint)
        : null,
    );
    const onChange = options.onChange;
    if (onChange) {
      this.disposables.add(
        listen(this.element, 'change', (event) => {
          const input = event.target;
          if (input instanceof HTMLInputElement && input.checked && this.inputs.includes(input))
            onChange(input.value);
        }),
      );
    }
  }

  /** Checks the option with `value` and unchecks the others (none for an unknown value). */
  update(value: string | null): void {
    for (const input of this.inputs) input.checked = input.value === value;
  }

  dispose(): void {
    this.disposables.dispose();
  }
}
