import { describe, expect, test, vi } from 'vitest';
import { parse } from './blocks';
import { render, type RenderContext } from './render';

function context(overrides: Partial<RenderContext> = {}): RenderContext {
  return {
    keyPrefix: 'm1',
    expandedCode: new Set(),
    onToggleCode: vi.fn(),
    onCopyCode: vi.fn(),
    onOpenLink: vi.fn(),
    ...overrides,
  };
}

function show(text: string, ctx: RenderContext = context(), trailing?: Node): HTMLDivElement {
  const host = document.createElement('div');
  host.appendChild(render(parse(text), ctx, trailing));
  return host;
}

const lines = (n: number) => Array.from({ length: n }, (_, k) => `row ${k + 1}`).join('\n');

describe('render', () => {
  test.each<[string, string, string]>([
    ['paragraph with a break', 'a\nb', '<p class="formatted__paragraph">a<br>b</p>'],
    [
      'markup stays text',
      '<b onclick="x()">&amp;</b>',
      '<p class="formatted__paragraph">&lt;b onclick="x()"&gt;&amp;amp;&lt;/b&gt;</p>',
    ],
    [
      'quote and list',
      '> q\n\n- a\n- b',
      '<blockquote class="formatted__quote"><p class="formatted__paragraph">q</p></blockquote>' +
        '<ul class="formatted__list"><li>a</li><li>b</li></ul>',
    ],
    ['numbered list from 1', '1. a', '<ol class="formatted__list"><li>a</li></ol>'],
    ['numbered list from 3', '3) a', '<ol class="formatted__list" start="3"><li>a</li></ol>'],
    [
      'inline kinds',
      '*a* **b** ~~c~~ `d`',
      '<p class="formatted__paragraph"><em>a</em> <strong>b</strong> <s>c</s> <code class="formatted__code">d</code></p>',
    ],
  ])('%s', (_name, text, html) => {
    expect(show(text).innerHTML).toBe(html);
  });

  test('a link opens through the callback and never navigates', () => {
    const ctx = context();
    const a = show('see https://example.com/a).', ctx).querySelector('a')!;
    expect(a.className).toBe('formatted__link');
    expect(a.getAttribute('href')).toBe('https://example.com/a');
    expect(a.title).toBe('https://example.com/a');
    expect(a.target).toBe('_blank');
    expect(a.rel).toBe('noopener noreferrer');
    expect(a.textContent).toBe('https://example.com/a');

    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    a.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);

    const middle = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    a.dispatchEvent(middle);
    expect(middle.defaultPrevented).toBe(true);

    const right = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 2 });
    a.dispatchEvent(right);
    expect(right.defaultPrevented).toBe(false);

    expect(ctx.onOpenLink).toHaveBeenCalledTimes(2);
    expect(ctx.onOpenLink).toHaveBeenCalledWith('https://example.com/a');
  });

  test('code block with a language', () => {
    const ctx = context();
    const block = show('```sql extra\nselect 1\n```', ctx).querySelector('.code-block')!;
    expect(block.querySelector('.code-block__bar .code-block__language')!.textContent).toBe('sql');
    const copy = block.querySelector<HTMLButtonElement>('.code-block__bar .code-block__copy')!;
    expect(copy.textContent).toBe('Copy');
    expect(copy.getAttribute('aria-label')).toBe('Copy sql code');
    const pre = block.querySelector<HTMLElement>('pre.code-block__code')!;
    expect(pre.tabIndex).toBe(0);
    expect(pre.getAttribute('aria-label')).toBe('sql, 1 line');
    expect(pre.innerHTML).toBe('<code>select 1</code>');
    expect(block.querySelector('.code-block__fold')).toBeNull();
    copy.click();
    expect(ctx.onCopyCode).toHaveBeenCalledWith('select 1');
  });

  test('code block without a language', () => {
    const block = show('```a/b\nx\ny\n```').querySelector('.code-block')!;
    expect(block.querySelector('.code-block__language')!.textContent).toBe('Code');
    expect(block.querySelector('.code-block__copy')!.getAttribute('aria-label')).toBe('Copy code');
    expect(block.querySelector('pre')!.getAttribute('aria-label')).toBe('Code, 2 lines');
  });

  test('a long code block folds, copies whole and toggles by its key', () => {
    const ctx = context();
    const block = show('```\n' + lines(16) + '\n```', ctx).querySelector('.code-block')!;
    expect(block.querySelector('code')!.textContent).toBe(lines(15));
    const toggle = block.querySelector<HTMLButtonElement>('.code-block__fold')!;
    expect(toggle.textContent).toBe('Show all 16 lines');
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    toggle.click();
    expect(ctx.onToggleCode).toHaveBeenCalledWith('m1#0');
    block.querySelector<HTMLButtonElement>('.code-block__copy')!.click();
    expect(ctx.onCopyCode).toHaveBeenCalledWith(lines(16));
  });

  test('expanded code blocks are counted across quotes', () => {
    const text =
      '```\n' + lines(20) + '\n```\n> ```\n> ' + lines(16).replace(/\n/g, '\n> ') + '\n> ```';
    const host = show(text, context({ expandedCode: new Set(['m1#1']) }));
    const [first, second] = host.querySelectorAll('.code-block');
    expect(first!.querySelector('.code-block__fold')!.textContent).toBe('Show all 20 lines');
    expect(second!.closest('blockquote')).not.toBeNull();
    const toggle = second!.querySelector('.code-block__fold')!;
    expect(toggle.textContent).toBe('Show fewer lines');
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(second!.querySelector('code')!.textContent).toBe(lines(16));
  });

  test.each<[string, string, string]>([
    ['inside a closing paragraph', 'a\n\nb', 'P'],
    ['after a closing list', 'a\n\n- b', ''],
    ['after a closing code block', '```\nx\n```', ''],
    ['alone in an empty message', '', ''],
  ])('the trailing element goes %s', (_name, text, parentTag) => {
    const mark = document.createElement('span');
    mark.textContent = ' (edited)';
    const host = show(text, context(), mark);
    expect(host.lastChild === mark ? '' : mark.parentElement!.tagName).toBe(parentTag);
    if (parentTag) expect(host.lastElementChild!.lastChild).toBe(mark);
  });

  test('emphasis deeper than 8 levels adds no further elements', () => {
    const depth = 12;
    const text =
      Array.from({ length: depth }, (_, k) => (k % 2 ? '_' : '*') + 'w ').join('') +
      'core' +
      Array.from({ length: depth }, (_, k) => ' w' + ((depth - 1 - k) % 2 ? '_' : '*')).join('');
    let parsed = 0;
    const blocks = parse(text);
    for (
      let node = blocks[0]!.kind === 'paragraph' ? blocks[0]!.content[0] : undefined;
      node && 'children' in node;
    ) {
      parsed++;
      node = node.children[1];
    }
    expect(parsed).toBe(depth);
    const p = show(text).querySelector('p')!;
    let levels = 0;
    for (let el: Element | null = p.firstElementChild; el !== null; el = el.firstElementChild)
      levels++;
    expect(levels).toBe(8);
    expect(p.textContent).toBe(text.replace(/[*_]/g, ''));
  });
});
