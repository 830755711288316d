import { describe, expect, test } from 'vitest';
import { parse } from './blocks';
import { parseInline } from './inline';
import { insideOpenFence } from './lines';
import { fold } from './fold';
import type { FormattedBlock, InlineNode } from './types';

const t = (text: string): InlineNode => ({ kind: 'text', text });
const br: InlineNode = { kind: 'break' };
const code = (text: string): InlineNode => ({ kind: 'code', text });
const link = (text: string, href: string = text): InlineNode => ({ kind: 'link', href, text });
const em = (...children: InlineNode[]): InlineNode => ({ kind: 'em', children });
const strong = (...children: InlineNode[]): InlineNode => ({ kind: 'strong', children });
const strike = (...children: InlineNode[]): InlineNode => ({ kind: 'strike', children });

const p = (...content: InlineNode[]): FormattedBlock => ({ kind: 'paragraph', content });
const quote = (...blocks: FormattedBlock[]): FormattedBlock => ({ kind: 'quote', blocks });
const codeBlock = (language: string | null, text: string, closed = true): FormattedBlock => ({
  kind: 'code',
  language,
  text,
  closed,
});
const ul = (...items: InlineNode[][]): FormattedBlock => ({
  kind: 'list',
  ordered: false,
  start: 1,
  items,
});
const ol = (start: number, ...items: InlineNode[][]): FormattedBlock => ({
  kind: 'list',
  ordered: true,
  start,
  items,
});

describe('blocks', () => {
  test.each<[string, string, FormattedBlock[]]>([
    ['nothing', '', []],
    ['only blank lines', '  \n\t\n\u3000\n     \t', []],
    ['line ends of every kind', 'a\r\nb\rc\nd', [p(t('a'), br, t('b'), br, t('c'), br, t('d'))]],
    ['blank line between paragraphs', 'a\n\nb', [p(t('a')), p(t('b'))]],
    ['language is the first word', '```sql extra\nselect 1\n```', [codeBlock('sql', 'select 1')]],
    ['language with symbols', '``` c++\nx\n```', [codeBlock('c++', 'x')]],
    ['language outside the pattern', '```a/b\nx\n```', [codeBlock(null, 'x')]],
    ['language longer than 32', '```' + 'a'.repeat(33) + '\nx\n```', [codeBlock(null, 'x')]],
    ['language of 32', '```' + 'a'.repeat(32) + '\nx\n```', [codeBlock('a'.repeat(32), 'x')]],
    ['four backticks are not closed by three', '````\n```\nx\n````', [codeBlock(null, '```\nx')]],
    ['a longer closing fence closes', '```\nx\n`````', [codeBlock(null, 'x')]],
    [
      'indent of the opening is removed from content',
      '  ```\n    a\n b\nc\n  ```',
      [codeBlock(null, '  a\nb\nc')],
    ],
    ['closing fence indented more than the opening', '```\nx\n   ```  ', [codeBlock(null, 'x')]],
    [
      'text after a closing fence makes it content',
      '```\nx\n``` y',
      [codeBlock(null, 'x\n``` y', false)],
    ],
    [
      'unclosed fence runs to the end',
      'a\n```js\nlet x;\n\n> more',
      [p(t('a')), codeBlock('js', 'let x;\n\n> more', false)],
    ],
    ['backtick in the info text is no fence', '```a`b\nx', [p(t('```a`b'), br, t('x'))]],
    ['four spaces of indent is no fence', '    ```\nx', [p(t('    ```'), br, t('x'))]],
    [
      'a fence interrupts a paragraph',
      'a\n```\nb\n```\nc',
      [p(t('a')), codeBlock(null, 'b'), p(t('c'))],
    ],
    ['quote ends at an unmarked line', '> quoted\nplain', [quote(p(t('quoted'))), p(t('plain'))]],
    ['quote without a space and with two', '>a\n>  b', [quote(p(t('a'), br, t(' b')))]],
    ['blank quote line splits paragraphs', '> a\n>\n> b', [quote(p(t('a')), p(t('b')))]],
    ['quotes nest three deep', '> > > > deep', [quote(quote(quote(p(t('> deep')))))]],
    [
      'a deep marker does not interrupt',
      '> > > a\n> > > > b',
      [quote(quote(quote(p(t('a'), br, t('> b')))))],
    ],
    ['a quote interrupts a paragraph', 'a\n> b', [p(t('a')), quote(p(t('b')))]],
    [
      'code inside a quote',
      '> ```py\n> x = 1\n> ```\n> after',
      [quote(codeBlock('py', 'x = 1'), p(t('after')))],
    ],
    [
      'only item 1 interrupts',
      'text\n2. two\n1. one',
      [p(t('text'), br, t('2. two')), ol(1, [t('one')])],
    ],
    ['01 does not interrupt', 'text\n01. one', [p(t('text'), br, t('01. one'))]],
    ['a list may start at any number', '05) five\n9) nine', [ol(5, [t('five')], [t('nine')])]],
    ['zero start', '0. zero', [ol(0, [t('zero')])]],
    ['ten digits are no item', '1234567890. x', [p(t('1234567890. x'))]],
    ['the delimiter must stay the same', '1. a\n2) b', [ol(1, [t('a')]), ol(2, [t('b')])]],
    ['later numbers are ignored', '3. a\n1. b\n7. c', [ol(3, [t('a')], [t('b')], [t('c')])]],
    [
      'bullet markers mix, with a continuation',
      '- a\n  more\n* b\n+ c',
      [ul([t('a'), br, t('more')], [t('b')], [t('c')])],
    ],
    ['continuation is trimmed', '- a\n     b  ', [ul([t('a'), br, t('b')])]],
    ['one space is no continuation', '- a\n b', [ul([t('a')]), p(t(' b'))]],
    ['a bullet interrupts a paragraph', 'a\n- b', [p(t('a')), ul([t('b')])]],
    ['a blank line splits lists', '- a\n\n- b', [ul([t('a')]), ul([t('b')])]],
    ['a whitespace-only line splits lists', '- a\n   \n- b', [ul([t('a')]), ul([t('b')])]],
    ['an indented quote ends a list', '- a\n  > b', [ul([t('a')]), quote(p(t('b')))]],
    ['an indented item 2 continues an item', '- a\n  2. b', [ul([t('a'), br, t('2. b')])]],
    ['a numbered item ends a bullet list', '- a\n1. b', [ul([t('a')]), ol(1, [t('b')])]],
    ['marker without a space is text', '-a\n*b*', [p(t('-a'), br, em(t('b')))]],
    ['empty item', '- \n- x', [ul([], [t('x')])]],
    [
      'list items hold inline content',
      '1. **bold** `x`',
      [ol(1, [strong(t('bold')), t(' '), code('x')])],
    ],
  ])('%s', (_name, text, want) => {
    expect(parse(text)).toEqual(want);
  });
});

describe('inline', () => {
  test.each<[string, string, InlineNode[]]>([
    ['plain text', 'hello there', [t('hello there')]],
    ['escape of punctuation', '\\*not em\\*', [t('*not em*')]],
    ['backslash before a letter stays', '\\a \\', [t('\\a \\')]],
    ['escaped backtick is no code span', '\\`a`', [t('`a`')]],
    ['code span', 'run `npm ci` now', [t('run '), code('npm ci'), t(' now')]],
    ['longer runs hold shorter ones', '``a`b``', [code('a`b')]],
    ['one space trimmed on each side', '`` `x` ``', [code('`x`')]],
    ['spaces only are kept', '`  `', [code('  ')]],
    ['line feed becomes a space', '`a\nb`', [code('a b')]],
    ['no closing run stays literal', '``a`b', [t('``a`b')]],
    ['runs of other lengths are skipped', '`a``b`', [code('a``b')]],
    ['no inline rules inside code', '`*x* http://a.com \\*`', [code('*x* http://a.com \\*')]],
    ['emphasis', '*x* and _y_', [em(t('x')), t(' and '), em(t('y'))]],
    ['strong', '**x** and __y__', [strong(t('x')), t(' and '), strong(t('y'))]],
    ['snake case stays text', 'snake_case_name', [t('snake_case_name')]],
    ['asterisks work inside words', 'a*b*c', [t('a'), em(t('b')), t('c')]],
    ['asterisk pair followed by a letter', '*x*y', [em(t('x')), t('y')]],
    ['underscore pair followed by a letter', '_x_y', [t('_x_y')]],
    ['strike', '~~gone~~', [strike(t('gone'))]],
    ['one tilde', '~x~', [t('~x~')]],
    ['three tildes', '~~~x~~~', [t('~~~x~~~')]],
    ['four asterisks give one strong', '****x****', [strong(t('x'))]],
    ['three asterisks', '***x***', [em(strong(t('x')))]],
    ['left-over opener characters', '**a*', [t('*'), em(t('a'))]],
    ['left-over closer characters', '*a**', [em(t('a')), t('*')]],
    ['nested', '*a **b** c*', [em(t('a '), strong(t('b')), t(' c'))]],
    ['multiple-of-3 rule', '*foo**bar**baz*', [em(t('foo'), strong(t('bar')), t('baz'))]],
    ['punctuation flanking', '*(*foo*)*', [em(t('('), em(t('foo')), t(')'))]],
    ['space after opener', '** a**', [t('** a**')]],
    ['unmatched markers stay in place', 'a * b _ c **', [t('a * b _ c **')]],
    ['strike inside strong', '**a ~~b~~**', [strong(t('a '), strike(t('b')))]],
    ['crossing pairs', '*a _b* c_', [em(t('a _b')), t(' c_')]],
    ['code span inside emphasis', '*a `*` b*', [em(t('a '), code('*'), t(' b'))]],
    ['break', 'a\nb', [t('a'), br, t('b')]],
    ['link', 'see https://example.com/a?b=1', [t('see '), link('https://example.com/a?b=1')]],
    [
      'href is normalised',
      'HTTP is http://EXAMPLE.com',
      [t('HTTP is '), link('http://EXAMPLE.com', 'http://example.com/')],
    ],
    [
      'trailing punctuation is dropped',
      'go to https://a.com/x.!',
      [t('go to '), link('https://a.com/x'), t('.!')],
    ],
    [
      'parentheses around an address',
      '(https://a.com/x)',
      [t('('), link('https://a.com/x'), t(')')],
    ],
    [
      'balanced parentheses are kept',
      'https://en.wikipedia.org/wiki/Foo_(bar)',
      [link('https://en.wikipedia.org/wiki/Foo_(bar)')],
    ],
    [
      'stops at quotes and angle brackets',
      '"http://a.com"<b>',
      [t('"'), link('http://a.com', 'http://a.com/'), t('"<b>')],
    ],
    ['directly after a letter', 'xhttp://a.com', [t('xhttp://a.com')]],
    ['directly after a digit', '1http://a.com', [t('1http://a.com')]],
    [
      'after a character outside the BMP',
      '\u{1d400}http://a.com',
      [t('\u{1d400}'), link('http://a.com', 'http://a.com/')],
    ],
    ['no host', 'http:// and https://', [t('http:// and https://')]],
    ['not a valid address', 'http://[::1 x', [t('http://[::1 x')]],
    [
      'other schemes are text',
      'ftp://a.com javascript:alert(1)',
      [t('ftp://a.com javascript:alert(1)')],
    ],
    [
      'strong around a link',
      '**https://example.com**.',
      [strong(link('https://example.com', 'https://example.com/')), t('.')],
    ],
    ['emphasis around a link', '_http://a.com_', [em(link('http://a.com', 'http://a.com/'))]],
    ['markers inside an address', '*http://a.com/*x*', [em(link('http://a.com/*x'))]],
    [
      'a refused candidate, then an address',
      'http://[http://a.com',
      [t('http://['), link('http://a.com', 'http://a.com/')],
    ],
    [
      'a later candidate keeps its own parentheses',
      'http://[(http://a.com/x)',
      [t('http://[('), link('http://a.com/x'), t(')')],
    ],
    ['nested parentheses', '(http://a.com/(x))', [t('('), link('http://a.com/(x)'), t(')')]],
    ['bad port', 'http://a.com:99999/x', [t('http://a.com:99999/x')]],
    ['empty host after credentials', 'http://a:b@/x', [t('http://a:b@/x')]],
    ['IPv6 host with port', 'http://[::1]:8080/p?q#f', [link('http://[::1]:8080/p?q#f')]],
    [
      'underscores inside an address',
      'http://a.com/a_b_c_ x',
      [link('http://a.com/a_b_c'), t('_ x')],
    ],
  ])('%s', (_name, text, want) => {
    expect(parseInline(text)).toEqual(want);
  });
});

describe('insideOpenFence', () => {
  test.each<[string, string, boolean]>([
    ['no fence', 'hello|', false],
    ['after an opening', '```sql\nselect 1|', true],
    ['on the opening line itself', '```sql|', true],
    ['after the closing', '```\nx\n```|', false],
    ['a shorter fence does not close', '````\n```\n|', true],
    ['the text after the caret does not count', '```\n|\n```', true],
    ['CR LF line ends', '```\r\nx\r\n```\r\n|', false],
    ['a reopened fence', '```\na\n```\n```js\n|', true],
    ['not a fence when indented four', '    ```\n|', false],
  ])('%s', (_name, marked, want) => {
    const caret = marked.indexOf('|');
    expect(insideOpenFence(marked.replace('|', ''), caret)).toBe(want);
  });
});

describe('fold', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, k) => `line ${k + 1}`).join('\n');

  test.each<[string, string, boolean, string, number, boolean]>([
    ['one line', 'x', false, 'x', 1, false],
    ['empty text is one line', '', false, '', 1, false],
    ['15 lines show whole', lines(15), false, lines(15), 15, false],
    ['16 lines folded', lines(16), false, lines(15), 16, true],
    ['16 lines expanded', lines(16), true, lines(16), 16, true],
    ['blank lines count', lines(15) + '\n\n', false, lines(15), 17, true],
  ])('%s', (_name, text, expanded, shown, total, foldable) => {
    expect(fold(text, expanded)).toEqual({ shown, total, foldable });
  });
});
