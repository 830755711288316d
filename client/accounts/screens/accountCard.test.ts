import { afterEach, describe, expect, test } from 'vitest';
import { AccountCard, ACCOUNT_CARD_LABELS, type AccountCardState } from './accountCard';

const base: AccountCardState = {
  name: 'Ann Lee',
  email: 'ann@example.com',
  pictureUrl: null,
  online: true,
  uploading: false,
};

let card: AccountCard;
let picked: File[];
let unavailable: number;
let pickerOpened: number;

function build(): AccountCard {
  picked = [];
  unavailable = 0;
  pickerOpened = 0;
  card = new AccountCard({
    pickPicture: (file) => picked.push(file),
    pictureUnavailable: () => unavailable++,
  });
  input().click = () => void pickerOpened++;
  return card;
}

const q = <T extends Element>(selector: string) => card.element.querySelector<T>(selector)!;
const button = () => q<HTMLButtonElement>('.account-card__avatar');
const input = () => q<HTMLInputElement>('input[type=file]');

afterEach(() => card.dispose());

test('its structure', () => {
  build().update(base);
  const el = card.element;
  expect(el.tagName).toBe('SECTION');
  expect(el.getAttribute('aria-label')).toBe('Signed in as');
  expect(q('.account-card__picture').getAttribute('alt')).toBe('');
  expect(q('.account-card__initials').getAttribute('aria-hidden')).toBe('true');
  expect(q('.account-card__badge svg')).not.toBeNull();
  expect(input().name).toBe('profile-picture');
  expect(input().accept.split(',').sort()).toEqual([
    'image/gif',
    'image/jpeg',
    'image/png',
    'image/webp',
  ]);
  expect(input().tabIndex).toBe(-1);
  expect(q('.account-card__text .account-card__name').textContent).toBe('Ann Lee');
  expect(q('.account-card__name').getAttribute('title')).toBe('Ann Lee');
  expect(q('.account-card__email').textContent).toBe('ann@example.com');
  expect(q('.account-card__email').getAttribute('title')).toBe('ann@example.com');
});

describe('the picture button in each state', () => {
  test.each<[string, Partial<AccountCardState>, string, string, string, boolean]>([
    ['online', {}, ACCOUNT_CARD_LABELS.change, 'false', 'false', false],
    ['offline', { online: false }, ACCOUNT_CARD_LABELS.offline, 'true', 'false', false],
    ['uploading', { uploading: true }, ACCOUNT_CARD_LABELS.uploading, 'true', 'true', true],
    [
      'uploading offline',
      { uploading: true, online: false },
      ACCOUNT_CARD_LABELS.uploading,
      'true',
      'true',
      true,
    ],
  ])('%s', (_, change, label, disabled, busy, busyClass) => {
    build().update({ ...base, ...change });
    expect(button().getAttribute('aria-label')).toBe(label);
    expect(button().title).toBe(label);
    expect(button().getAttribute('aria-disabled')).toBe(disabled);
    expect(button().getAttribute('aria-busy')).toBe(busy);
    expect(button().classList.contains('account-card__avatar--busy')).toBe(busyClass);
  });

  test.each<[string, Partial<AccountCardState> | null, number, number]>([
    ['before the first update', null, 1, 0],
    ['offline', { online: false }, 1, 0],
    ['uploading', { uploading: true }, 1, 0],
    ['online', {}, 0, 1],
  ])('pressed %s', (_, change, wantUnavailable, wantOpened) => {
    build();
    if (change !== null) card.update({ ...base, ...change });
    button().click();
    expect([unavailable, pickerOpened]).toEqual([wantUnavailable, wantOpened]);
  });
});

test('initials without a picture, the picture with one; its address is set only when it changes', () => {
  build().update(base);
  const picture = q<HTMLImageElement>('.account-card__picture');
  const initials = q<HTMLSpanElement>('.account-card__initials');
  expect([picture.hidden, initials.hidden, initials.textContent]).toEqual([true, false, 'AL']);

  card.update({ ...base, pictureUrl: 'blob:one' });
  expect([picture.hidden, initials.hidden, picture.getAttribute('src')]).toEqual([
    false,
    true,
    'blob:one',
  ]);
  let sets = 0;
  const original = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src')!;
  Object.defineProperty(picture, 'src', {
    configurable: true,
    get: () => original.get!.call(picture),
    set: (v: string) => {
      sets++;
      original.set!.call(picture, v);
    },
  });
  card.update({ ...base, pictureUrl: 'blob:one', online: false });
  expect(sets).toBe(0);
  card.update({ ...base, pictureUrl: 'blob:two' });
  expect(sets).toBe(1);

  card.update({ ...base, pictureUrl: null, name: null });
  expect([picture.hidden, initials.hidden, initials.textContent]).toEqual([true, false, 'AN']);
});

test('no name: the name line is hidden and the initials come from the e-mail address', () => {
  build().update({ ...base, name: null, email: 'kari.nord@example.com' });
  expect(q<HTMLParagraphElement>('.account-card__name').hidden).toBe(true);
  expect(q('.account-card__initials').textContent).toBe('KN');
});

test('a picked file goes to pickPicture and the input is cleared for the next pick', () => {
  build().update(base);
  const file = new File(['x'], 'me.png', { type: 'image/png' });
  Object.defineProperty(input(), 'files', { configurable: true, value: [file] });
  let cleared = false;
  Object.defineProperty(input(), 'value', {
    configurable: true,
    get: () => '',
    set: (v: string) => void (cleared = v === ''),
  });
  input().dispatchEvent(new Event('change'));
  expect(picked).toEqual([file]);
  expect(cleared).toBe(true);
});
