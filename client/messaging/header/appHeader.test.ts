import { expect, test } from 'vitest';
import { AppHeader } from './appHeader';

test('the pill follows the connection line and the update button has its place first', () => {
  const header = new AppHeader();
  const pill = header.element.querySelector<HTMLElement>('.app-header__connection')!;
  const status = header.element.querySelector('.app-header__status')!;

  header.update({
    connection: { tone: 'offline', text: 'Offline · messages wait on this device' },
  });
  expect([pill.dataset.tone, pill.textContent]).toEqual([
    'offline',
    'Offline · messages wait on this device',
  ]);
  header.update({ connection: { tone: 'online', text: 'Connected' } });
  expect([pill.dataset.tone, pill.textContent]).toEqual(['online', 'Connected']);

  const button = document.createElement('button');
  const slot = header.mountUpdateButton(button);
  expect(status.firstElementChild).toBe(button);
  expect([...status.children].map((el) => el.className)).toEqual([
    '',
    'app-header__version',
    'app-header__compass',
    'app-header__connection',
  ]);
  slot.dispose();
  expect(button.isConnected || status.contains(button)).toBe(false);

  header.mountUpdateButton(button);
  header.dispose();
  expect(status.contains(button)).toBe(false);
});
