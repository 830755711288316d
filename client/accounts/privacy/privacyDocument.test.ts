import { readFileSync } from 'node:fs';
import { expect, test } from 'vitest';
import { APP_VERSION } from '../../core/version';
import { renderPrivacyDocument } from './privacyPanel';
import { privacyDocument } from './privacyDocument';

test('the version in the text is the program’s, and package.json agrees', () => {
  const pkg = JSON.parse(readFileSync('package.json', 'utf8')) as { version: string };
  expect(APP_VERSION).toBe(pkg.version);
  const text = renderPrivacyDocument(privacyDocument());
  const section = [...text.querySelectorAll('.privacy-terms__section')].find(
    (s) => s.querySelector('h4')?.textContent === 'Test version',
  );
  expect(section?.querySelector('li')?.textContent).toBe(
    `You are using version ${APP_VERSION}. Mention it when you report a problem.`,
  );
});

test('every section has a heading and something under it; the two parts in order', () => {
  const text = renderPrivacyDocument(privacyDocument());
  expect([...text.querySelectorAll('h3')].map((e) => e.textContent)).toEqual([
    'Privacy',
    'Terms of use',
  ]);
  for (const section of text.querySelectorAll('.privacy-terms__section')) {
    expect(section.querySelector('h4')?.textContent).not.toBe('');
    expect(section.querySelectorAll('li, p').length).toBeGreaterThan(0);
  }
});
