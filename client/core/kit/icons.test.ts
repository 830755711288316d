import { describe, expect, test } from 'vitest';
import { Icon, ICON_NAMES, type IconName } from './icons';

const special: Partial<Record<IconName, [string, string]>> = {
  chevronRight: ['0 0 10 12', '2'],
  chevronLeft: ['0 0 10 12', '2'],
  image: ['0 0 24 24', '1.6'],
  check: ['0 0 24 24', '3'],
};

describe('Icon', () => {
  test('there are the 26 named icons', () => {
    expect([...ICON_NAMES].sort()).toEqual(
      [
        'chat',
        'person',
        'groups',
        'files',
        'phone',
        'video',
        'mic',
        'micOff',
        'speaker',
        'settings',
        'signOut',
        'search',
        'attach',
        'file',
        'image',
        'chevronRight',
        'chevronLeft',
        'plus',
        'close',
        'check',
        'eye',
        'download',
        'trash',
        'key',
        'panelLeft',
        'panelRight',
      ].sort(),
    );
  });

  test.each(ICON_NAMES.map((name) => [name]))(
    '%s: view box, stroke and accessibility attributes',
    (name) => {
      const el = Icon(name, 18);
      const [viewBox, strokeWidth] = special[name] ?? ['0 0 24 24', '2'];
      const attrs = Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
      expect(attrs).toMatchObject({
        width: '18',
        height: '18',
        viewBox,
        fill: 'none',
        stroke: 'currentColor',
        'stroke-width': strokeWidth,
        'stroke-linecap': 'round',
        'stroke-linejoin': 'round',
        'aria-hidden': 'true',
        focusable: 'false',
      });
      expect(el.namespaceURI).toBe('http://www.w3.org/2000/svg');
      const shapes = [...el.children];
      expect(shapes.length).toBeGreaterThan(0);
      for (const shape of shapes)
        expect(['path', 'circle', 'rect']).toContain(shape.tagName.toLowerCase());
    },
  );

  test('every icon has its own drawing', () => {
    const drawings = ICON_NAMES.map((name) => Icon(name).innerHTML);
    expect(new Set(drawings).size).toBe(drawings.length);
  });

  test('the size defaults to 20 pixels', () => {
    for (const size of [undefined, 0, -4, Number.NaN]) {
      const el = Icon('chat', size);
      expect([el.getAttribute('width'), el.getAttribute('height')]).toEqual(['20', '20']);
    }
  });
});
