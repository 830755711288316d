import fc from 'fast-check';
import MarkdownIt from 'markdown-it';
import { describe, expect, test } from 'vitest';
import { parse } from './blocks';
import { parseInline } from './inline';
import { render, type RenderContext } from './render';
import type { InlineNode } from './types';

// Pieces that exercise every rule, and a few that would do harm if they ever reached the
// page as markup or as an attribute.
const PIECES = [
  '*',
  '**',
  '***',
  '_',
  '__',
  '~',
  '~~',
  '~~~',
  '`',
  '``',
  '```',
  '```js\n',
  '````\n',
  '\n',
  '\n\n',
  '\r\n',
  '\r',
  '> ',
  '>',
  '- ',
  '* ',
  '+ ',
  '1. ',
  '2) ',
  '01. ',
  '  ',
  '    ',
  '\t',
  '\\',
  '\\*',
  '(',
  ')',
  '[',
  ']',
  '.',
  ',',
  'a',
  'word',
  'snake_case',
  ' ',
  'é',
  '\u00a0',
  '\u2028',
  '🙂',
  '\ud800',
  '\udc00',
  'http://a.com/x_(y)',
  'https://b.org.',
  'https://ex.com/<script>',
  'http://',
  'http://[',
  'https://x.y/?q="1"',
  'javascript:alert(1)',
  'data:text/html,x',
  '<img src=x onerror=alert(1)>',
  '<a href="javascript:x">',
  '&amp;',
  '"',
  "'",
  'href=',
  'onclick=',
];

const messages = fc.oneof(
  fc
    .array(fc.oneof(fc.constantFrom(...PIECES), fc.string({ maxLength: 4 })), { maxLength: 60 })
    .map((a) => a.join('')),
  fc.string({ unit: 'binary', maxLength: 200 }),
);

const CLASSES: Record<string, readonly string[]> = {
  P: ['formatted__paragraph'],
  BLOCKQUOTE: ['formatted__quote'],
  UL: ['formatted__list'],
  OL: ['formatted__list'],
  LI: [],
  DIV: ['code-block', 'code-block__bar'],
  SPAN: ['code-block__language'],
  BUTTON: ['code-block__copy', 'code-block__fold'],
  PRE: ['code-block__code'],
  CODE: ['formatted__code', ''],
  BR: [],
  A: ['formatted__link'],
  STRONG: [],
  EM: [],
  S: [],
};

const LANGUAGE = '[A-Za-z0-9_+#.-]{1,32}';
const ATTRIBUTES: Record<string, Record<string, RegExp>> = {
  OL: { start: /^\d+$/ },
  BUTTON: {
    type: /^button$/,
    'aria-label': new RegExp(`^Copy (${LANGUAGE} )?code$`),
    'aria-expanded': /^(true|false)$/,
  },
  PRE: {
    tabindex: /^0$/,
    role: /^region$/,
    'aria-label': new RegExp(`^(Code|${LANGUAGE}), \\d+ lines?$`),
  },
  A: {
    href: /^https?:\/\//,
    title: /^https?:\/\//,
    target: /^_blank$/,
    rel: /^noopener noreferrer$/,
  },
};

function checkSafe(root: Element): void {
  for (const el of root.querySelectorAll('*')) {
    const allowedClasses = CLASSES[el.tagName];
    expect(allowedClasses, `element ${el.tagName}`).toBeDefined();
    for (const attr of el.attributes) {
      if (attr.name === 'class') {
        expect(allowedClasses).toContain(attr.value);
        continue;
      }
      const pattern = ATTRIBUTES[el.tagName]?.[attr.name];
      expect(pattern, `attribute ${attr.name} on ${el.tagName}`).toBeDefined();
      expect(attr.value).toMatch(pattern!);
    }
    if (el.tagName === 'A') {
      const href = el.getAttribute('href')!;
      const url = new URL(href);
      expect(['http:', 'https:']).toContain(url.protocol);
      expect(url.hostname).not.toBe('');
      expect(url.href).toBe(href);
      expect(el.getAttribute('title')).toBe(href);
    }
  }
}

const quiet: RenderContext = {
  keyPrefix: 'm',
  expandedCode: new Set(['m#1']),
  onToggleCode: () => {},
  onCopyCode: () => {},
  onOpenLink: () => {},
};

describe('properties', () => {
  test('parse never throws and render only makes the listed elements and attributes', () => {
    fc.assert(
      fc.property(messages, (text) => {
        const host = document.createElement('div');
        host.appendChild(render(parse(text), quiet, document.createElement('span')));
        host.lastChild!.remove(); // the caller's trailing element
        checkSafe(host);
      }),
      { numRuns: 400 },
    );
  });

  // CommonMark's emphasis rules are what ours follow for "*" and "_"; markdown-it implements
  // them faithfully, so on text made only of markers, letters, spaces and punctuation the two
  // must agree (after folding a strong directly inside a strong, which we do by design).
  test('emphasis agrees with the CommonMark reference', () => {
    const md = new MarkdownIt();
    fc.assert(
      fc.property(
        fc
          .array(fc.constantFrom('*', '_', 'a', 'b', ' ', '.', '(', ')'), {
            minLength: 1,
            maxLength: 24,
          })
          .map((a) => a.join('')),
        (text) => {
          expect(parseInline(text)).toEqual(referenceInline(md, text));
        },
      ),
      { numRuns: 2000 },
    );
  });

  test('addresses are found as the plain rule finds them', () => {
    const parts = [
      'http://',
      'https://',
      'a.com',
      '[',
      ']',
      '(',
      ')',
      '.',
      ',',
      ':',
      '9',
      'x',
      '@',
      '/',
      '?',
      '#',
      ' ',
      '"',
      '<',
      '%',
      'é',
      '\u0001',
      // long enough that candidates take the host-only check first
      'w'.repeat(120),
    ];
    fc.assert(
      fc.property(
        fc.array(fc.constantFrom(...parts), { minLength: 1, maxLength: 30 }).map((a) => a.join('')),
        (text) => {
          expect(parseInline(text)).toEqual(referenceAddresses(text));
        },
      ),
      { numRuns: 3000 },
    );
  });
});

// The address rule written the plain way (quadratic on hostile input, fine for short strings).
function referenceAddresses(s: string): InlineNode[] {
  const out: InlineNode[] = [];
  let text = '';
  for (let i = 0; i < s.length;) {
    const prev = i > 0 ? s[i - 1]! : ' ';
    if (/^https?:\/\//.test(s.slice(i)) && !/[\p{L}\p{Nd}]/u.test(prev)) {
      let taken = /^[^\s<>"`]*/u.exec(s.slice(i))![0];
      for (;;) {
        const last = taken[taken.length - 1]!;
        const unbalanced = taken.split(')').length > taken.split('(').length;
        if ('.,:;!?\'"*_~]'.includes(last) || (last === ')' && unbalanced))
          taken = taken.slice(0, -1);
        else break;
      }
      let url: URL | null = null;
      try {
        url = new URL(taken);
      } catch {
        url = null;
      }
      if (url !== null && /^https?:$/.test(url.protocol) && url.hostname !== '') {
        if (text) out.push({ kind: 'text', text });
        text = '';
        out.push({ kind: 'link', href: url.href, text: taken });
        i += taken.length;
        continue;
      }
    }
    text += s[i];
    i++;
  }
  if (text) out.push({ kind: 'text', text });
  return out;
}

function referenceInline(md: InstanceType<typeof MarkdownIt>, text: string): InlineNode[] {
  const tokens = md.parseInline(text, {})[0]!.children!;
  const stack: InlineNode[][] = [[]];
  const kinds: ('em' | 'strong')[] = [];
  for (const token of tokens) {
    const top = stack[stack.length - 1]!;
    if (token.type === 'text') {
      if (token.content === '') continue;
      const last = top[top.length - 1];
      if (last?.kind === 'text') last.text += token.content;
      else top.push({ kind: 'text', text: token.content });
    } else if (token.type === 'em_open' || token.type === 'strong_open') {
      stack.push([]);
      kinds.push(token.type === 'em_open' ? 'em' : 'strong');
    } else if (token.type === 'em_close' || token.type === 'strong_close') {
      const children = stack.pop()!;
      const kind = kinds.pop()!;
      const only = children.length === 1 ? children[0]! : null;
      stack[stack.length - 1]!.push(only?.kind === kind ? only : { kind, children });
    } else {
      throw new Error(`unexpected token ${token.type}`);
    }
  }
  return stack[0]!;
}
