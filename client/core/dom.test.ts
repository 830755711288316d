import { describe, expect, test } from 'vitest';
import { h, setChildren, svg } from './dom';

describe('h', () => {
  test('sets attributes by value kind and skips absent ones', () => {
    const el = h('input', {
      type: 'text',
      maxlength: 80,
      disabled: true,
      hidden: false,
      title: null,
      id: undefined,
    });
    expect(el.getAttribute('type')).toBe('text');
    expect(el.getAttribute('maxlength')).toBe('80');
    expect(el.getAttribute('disabled')).toBe('');
    for (const name of ['hidden', 'title', 'id']) expect(el.hasAttribute(name)).toBe(false);
  });

  test('text children stay text, even when they look like markup', () => {
    const el = h('p', { class: 'x' }, '<img src=x onerror=alert(1)>', 3);
    expect(el.children).toHaveLength(0);
    expect(el.textContent).toBe('<img src=x onerror=alert(1)>3');
  });

  test('attributes may be left out; arrays flatten; null, undefined and false are skipped', () => {
    const item = h('li', 'one');
    const el = h('ul', [item, null, [h('li', 'two'), false, undefined]]);
    expect(el.outerHTML).toBe('<ul><li>one</li><li>two</li></ul>');
  });

  test('svg elements get the SVG namespace', () => {
    const icon = svg('svg', { viewBox: '0 0 24 24' }, svg('path', { d: 'M0 0h24' }));
    expect(icon.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(icon.firstElementChild?.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(icon.getAttribute('viewBox')).toBe('0 0 24 24');
  });

  test('setChildren replaces what was there', () => {
    const el = h('div', h('span', 'old'));
    setChildren(el, 'new ', h('b', 'bold'));
    expect(el.innerHTML).toBe('new <b>bold</b>');
  });
});
