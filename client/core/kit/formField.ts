import { h } from '../dom';

export interface FormFieldOptions {
  /** The input's id and name; the hint and error paragraphs take it as a prefix. */
  id: string;
  label: string;
  type: string;
  autocomplete: string;
  required?: boolean;
  inputMode?: string;
  maxLength?: number;
  hint?: string;
}

export interface FormFieldState {
  disabled?: boolean;
  error?: string | null;
}

/**
 * A labelled input with an optional hint and an error line. The input names the hint and
 * then the error as its description, so a screen reader reads the rule before the fault.
 */
export class FormField {
  readonly element: HTMLDivElement;
  readonly input: HTMLInputElement;
  private readonly error: HTMLParagraphElement;

  constructor(options: FormFieldOptions) {
    const hintId = `${options.id}-hint`;
    const errorId = `${options.id}-error`;
    this.input = h('input', {
      class: 'form-field__input',
      id: options.id,
      name: options.id,
      type: options.type,
      autocomplete: options.autocomplete,
      required: options.required === true,
      inputmode: options.inputMode,
      maxlength: options.maxLength,
      'aria-describedby': options.hint !== undefined ? `${hintId} ${errorId}` : errorId,
    });
    this.error = h('p', { class: 'form-field__error', id: errorId, hidden: true });
    this.element = h(
      'div',
      { class: 'form-field' },
      h('label', { class: 'form-field__label', for: options.id }, options.label),
      this.input,
      options.hint !== undefined
        ? h('p', { class: 'form-field__hint', id: hintId }, options.hint)
        : null,
      this.error,
    );
  }

  update(state: FormFieldState): void {
    this.input.disabled = state.disabled === true;
    const error = typeof state.error === 'string' && state.error !== '' ? state.error : null;
    this.input.setAttribute('aria-invalid', error ? 'true' : 'false');
    this.error.hidden = error === null;
    const text = error ?? '';
    if (this.error.textContent !== text) this.error.textContent = text;
  }

  dispose(): void {}
}
