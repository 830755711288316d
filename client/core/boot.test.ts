import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { boot } from './boot';
import { h } from './dom';
import { Registry } from './registry';

const CONFIGURED = {
  url: 'http://127.0.0.1:55321',
  key: 'sb_publishable_0123456789012345678901234567890',
};

function page(): HTMLElement {
  document.documentElement.dataset.theme = 'marine';
  const mount = h('div', { id: 'app', class: 'app-shell' });
  document.body.replaceChildren(mount);
  return mount;
}

function rightClick(target: Element): boolean {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.ShellBridge;
  document.getSelection()?.removeAllRanges();
});

describe('boot', () => {
  test.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['marine', 'dark'],
    [null, 'dark'],
  ])('stored theme %s shows as %s', (stored, want) => {
    page();
    if (stored !== null) localStorage.setItem('tessivo.theme', stored);
    boot(document, new Registry(), CONFIGURED);
    expect(document.documentElement.dataset.theme).toBe(want);
  });

  test.each([
    ['missing-env', { url: ' ', key: CONFIGURED.key }],
    ['invalid-url', { url: 'localhost', key: CONFIGURED.key }],
    ['url-has-path', { url: 'http://127.0.0.1:55321/rest/v1/', key: CONFIGURED.key }],
  ])(
    '%s stops at the status view, after the boot decorations, without starting the status source',
    (status, settings) => {
      const mount = page();
      const registry = new Registry();
      const source = vi.fn();
      registry.statusSource(source);
      registry.atBoot((m) => m.after(h('button', { class: 'privacy-terms-button' })));
      expect(boot(document, registry, settings)).toEqual({ kind: 'not-configured', status });
      expect(mount.children).toHaveLength(1);
      expect(mount.firstElementChild?.className).toBe('app-shell__status');
      expect(mount.textContent).toMatch(/^Velmora Quessa Tessivo — /);
      expect(mount.nextElementSibling?.className).toBe('privacy-terms-button');
      expect(source).not.toHaveBeenCalled();
    },
  );

  test('without a status source the program starts signed out', () => {
    const mount = page();
    const result = boot(document, new Registry(), CONFIGURED);
    expect(result.kind).toBe('running');
    expect(mount.querySelector('[data-route="sign-in"] h1')).toBe(document.activeElement);
  });

  test('the first status of the source is shown before boot returns', () => {
    const mount = page();
    const registry = new Registry();
    const account = { userId: 'u1', email: 'u@example.com' };
    registry.statusSource((listener) => {
      listener({ kind: 'signed-in', account, confirmed: false, resettingPassword: false });
      return { dispose() {} };
    });
    boot(document, registry, CONFIGURED);
    expect(mount.querySelector('[data-route]')?.getAttribute('data-route')).toBe('chat');
  });

  test('no mount element: nothing else happens', () => {
    document.body.replaceChildren();
    const registry = new Registry();
    const source = vi.fn(() => ({ dispose() {} }));
    registry.statusSource(source);
    expect(boot(document, registry, CONFIGURED)).toEqual({ kind: 'no-mount' });
    expect(source).not.toHaveBeenCalled();
  });
});

describe('context menu', () => {
  function setup(inShell: boolean) {
    const mount = page();
    if (inShell) window.ShellBridge = { invoke: () => Promise.resolve(null) };
    boot(document, new Registry(), CONFIGURED);
    const area = h('div', { class: 'empty' }, 'some words');
    const field = h('input', { type: 'text' });
    const editor = h('div', { contenteditable: 'true' }, h('span', 'inside'));
    const notEditable = h('div', { contenteditable: 'false' }, 'x');
    mount.append(area, field, editor, notEditable);
    return { area, field, editor, notEditable };
  }

  // Runs first: no earlier case in this file booted inside the shell.
  test('outside the shell the web view keeps its menu', () => {
    const { area } = setup(false);
    expect(rightClick(area)).toBe(false);
  });

  test('inside the shell: cancelled on empty areas, kept in fields, editors and on a selection', () => {
    const { area, field, editor, notEditable } = setup(true);
    expect(rightClick(area)).toBe(true);
    expect(rightClick(notEditable)).toBe(true);
    expect(rightClick(field)).toBe(false);
    expect(rightClick(editor.firstElementChild!)).toBe(false);
    const range = document.createRange();
    range.selectNodeContents(area);
    document.getSelection()!.addRange(range);
    expect(rightClick(area)).toBe(false);
  });
});
