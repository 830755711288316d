import { afterEach, describe, expect, test, vi } from 'vitest';
import { AuthCard } from './authCard';
import { Button } from './button';
import { FormAlert } from './formAlert';
import { FormField } from './formField';
import { OfflineNotice } from './offlineNotice';
import { PrivacyButton } from './privacyButton';
import { RadioGroup } from './radioGroup';

afterEach(() => document.body.replaceChildren());

describe('AuthCard', () => {
  test('frames the screen: logo, focusable title, intro and body', () => {
    const card = new AuthCard('Sign in', 'Welcome aboard.');
    const section = card.element.querySelector('section')!;
    expect(card.element.tagName).toBe('MAIN');
    expect(card.element.className).toBe('auth-page');
    expect(section.className).toBe('auth-card');
    expect(section.getAttribute('aria-labelledby')).toBe('auth-card-title');
    expect([...section.children].map((el) => el.className)).toEqual([
      'auth-card__logo',
      'auth-card__title',
      'auth-card__intro',
      'auth-card__body',
    ]);
    const logo = section.querySelector('img')!;
    expect(logo.getAttribute('alt')).toBe('Velmora Quessa Tessivo');
    expect(logo.getAttribute('src')).toMatch(/velmoraTessivo-logo.*\.webp/);
    expect(card.title.outerHTML).toBe(
      '<h1 class="auth-card__title" id="auth-card-title" tabindex="-1">Sign in</h1>',
    );
    expect(card.body.parentElement).toBe(section);
  });

  test('has no intro paragraph without an intro', () => {
    expect(new AuthCard('Settings').element.querySelector('.auth-card__intro')).toBeNull();
  });
});

describe('Button', () => {
  test('is built with its type and variant classes', () => {
    expect(new Button({ label: 'Go' }).element.outerHTML).toBe(
      '<button type="button" class="button button--primary" aria-busy="false">Go</button>',
    );
    const submit = new Button({ label: 'Save', type: 'submit', variant: 'quiet' }).element;
    expect([submit.type, submit.className]).toEqual(['submit', 'button button--quiet']);
  });

  test.each([
    // built busy label, update, text, disabled, aria-busy
    [undefined, { busy: true }, 'Sending…', true, 'true'],
    ['Saving…', { busy: true, label: 'Other' }, 'Saving…', true, 'true'],
    ['Saving…', { disabled: true }, 'Save', true, 'false'],
    ['Saving…', { label: 'Save again' }, 'Save again', false, 'false'],
    ['Saving…', {}, 'Save', false, 'false'],
  ])('busy label %s, update %o: %s', (busyLabel, state, text, disabled, ariaBusy) => {
    const button = new Button({ label: 'Save', busyLabel });
    button.update({ busy: true });
    button.update(state);
    expect(button.element.textContent).toBe(text);
    expect(button.element.disabled).toBe(disabled);
    expect(button.element.getAttribute('aria-busy')).toBe(ariaBusy);
  });

  test('a label passed once does not stick', () => {
    const button = new Button({ label: 'Save' });
    button.update({ label: 'Saved' });
    button.update({});
    expect(button.element.textContent).toBe('Save');
  });

  test('calls its click action until disposed', () => {
    const onClick = vi.fn();
    const button = new Button({ label: 'Go', onClick });
    button.element.click();
    button.dispose();
    button.element.click();
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe('FormAlert', () => {
  test('is hidden while it has no text', () => {
    const alert = new FormAlert();
    expect(alert.element.outerHTML).toBe('<p class="form-alert" role="alert" hidden=""></p>');
    alert.update('Wrong code.');
    expect([alert.element.hidden, alert.element.textContent]).toEqual([false, 'Wrong code.']);
    for (const none of [null, undefined, '']) {
      alert.update('x');
      alert.update(none);
      expect([alert.element.hidden, alert.element.textContent]).toEqual([true, '']);
    }
  });
});

describe('FormField', () => {
  const options = {
    id: 'email',
    label: 'Email',
    type: 'email',
    autocomplete: 'email',
    required: true,
  };

  test('builds label, input and error paragraph with linked ids', () => {
    const field = new FormField({ ...options, inputMode: 'email', maxLength: 320 });
    const el = field.element;
    expect(el.className).toBe('form-field');
    expect(el.querySelector('label')!.outerHTML).toBe(
      '<label class="form-field__label" for="email">Email</label>',
    );
    const input = field.input;
    expect(input.className).toBe('form-field__input');
    expect([input.id, input.name, input.type, input.autocomplete, input.required]).toEqual([
      'email',
      'email',
      'email',
      'email',
      true,
    ]);
    expect(input.getAttribute('inputmode')).toBe('email');
    expect(input.getAttribute('maxlength')).toBe('320');
    const error = el.querySelector('.form-field__error') as HTMLElement;
    expect([error.id, error.hidden]).toEqual(['email-error', true]);
    expect(el.querySelector('.form-field__hint')).toBeNull();
  });

  test.each([
    [undefined, 'code-error'],
    ['Six digits from the e-mail.', 'code-hint code-error'],
  ])('with hint %s the input is described by "%s"', (hint, describedBy) => {
    const field = new FormField({
      id: 'code',
      label: 'Code',
      type: 'text',
      autocomplete: 'one-time-code',
      hint,
    });
    expect(field.input.getAttribute('aria-describedby')).toBe(describedBy);
    expect(field.input.hasAttribute('required')).toBe(false);
    expect(field.input.hasAttribute('maxlength')).toBe(false);
    if (hint) {
      const p = field.element.querySelector('#code-hint')!;
      expect([p.className, p.textContent]).toEqual(['form-field__hint', hint]);
    }
  });

  test('update shows the error, marks the input invalid and disables it', () => {
    const field = new FormField(options);
    const error = field.element.querySelector('.form-field__error') as HTMLElement;
    field.update({ disabled: true, error: 'Enter an email address.' });
    expect(field.input.disabled).toBe(true);
    expect(field.input.getAttribute('aria-invalid')).toBe('true');
    expect([error.hidden, error.textContent]).toEqual([false, 'Enter an email address.']);
    field.update({ error: null });
    expect(field.input.disabled).toBe(false);
    expect(field.input.getAttribute('aria-invalid')).toBe('false');
    expect([error.hidden, error.textContent]).toEqual([true, '']);
  });
});

describe('OfflineNotice', () => {
  test('shows only while offline and stops listening when disposed', () => {
    let online = true;
    vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online);
    const notice = new OfflineNotice('You are offline.');
    expect(notice.element.outerHTML).toBe(
      '<p class="offline-notice" role="status" hidden="">You are offline.</p>',
    );
    online = false;
    window.dispatchEvent(new Event('offline'));
    expect(notice.element.hidden).toBe(false);
    online = true;
    window.dispatchEvent(new Event('online'));
    expect(notice.element.hidden).toBe(true);
    notice.dispose();
    online = false;
    window.dispatchEvent(new Event('offline'));
    expect(notice.element.hidden).toBe(true);
  });
});

describe('RadioGroup', () => {
  const build = (onChange = vi.fn(), hint?: string) =>
    new RadioGroup({
      name: 'settings-theme',
      legend: 'Theme',
      hint,
      options: [
        { value: 'dark', label: 'Dark' },
        { value: 'light', label: 'Light' },
      ],
      onChange,
    });

  test('builds a fieldset of labelled radios', () => {
    const group = build(vi.fn(), 'Light makes the conversation white.');
    const el = group.element;
    expect(el.className).toBe('radio-group');
    expect(el.getAttribute('aria-describedby')).toBe('settings-theme-hint');
    expect(el.querySelector('legend')!.outerHTML).toBe(
      '<legend class="radio-group__legend">Theme</legend>',
    );
    const choices = [...el.querySelectorAll('.radio-group__choices > label.radio-group__choice')];
    expect(choices.map((c) => c.textContent)).toEqual(['Dark', 'Light']);
    const inputs = choices.map((c) => c.querySelector('input')!);
    expect(inputs.map((i) => [i.type, i.name, i.value])).toEqual([
      ['radio', 'settings-theme', 'dark'],
      ['radio', 'settings-theme', 'light'],
    ]);
    const hint = el.querySelector('#settings-theme-hint')!;
    expect(hint.className).toBe('radio-group__hint');
    expect(build().element.hasAttribute('aria-describedby')).toBe(false);
  });

  test('update checks one option without calling the handler; a user choice calls it', () => {
    const onChange = vi.fn();
    const group = build(onChange);
    document.body.append(group.element);
    const [dark, light] = [...group.element.querySelectorAll('input')];
    group.update('light');
    expect([dark!.checked, light!.checked]).toEqual([false, true]);
    group.update('nonsense');
    expect([dark!.checked, light!.checked]).toEqual([false, false]);
    expect(onChange).not.toHaveBeenCalled();

    dark!.click();
    expect(onChange).toHaveBeenCalledWith('dark');
    group.dispose();
    light!.click();
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

describe('PrivacyButton', () => {
  test('is a labelled button with the privacy picture', () => {
    const onClick = vi.fn();
    const button = new PrivacyButton(onClick);
    const el = button.element;
    expect([el.type, el.className, el.getAttribute('aria-label'), el.title]).toEqual([
      'button',
      'privacy-terms-button',
      'Privacy & terms',
      'Privacy & terms',
    ]);
    const img = el.querySelector('img')!;
    expect(img.className).toBe('privacy-terms-button__icon');
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('src')).toMatch(/privacyandterms-icon.*\.png/);
    el.click();
    button.dispose();
    el.click();
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});
