// Turns parsed blocks into the elements of a message body. Every piece of the sender's
// text reaches the page through text nodes or textContent; the only attribute taken from
// the message is a link's address, and only after the URL parser accepted it as http(s).

import { fold } from './fold';
import { type FormattedBlock, type InlineNode, RENDER_NESTING_LIMIT } from './types';

export interface RenderContext {
  /** The message id; code-block keys are "<keyPrefix>#<n>". */
  keyPrefix: string;
  /** Keys of the code blocks the reader expanded. */
  expandedCode: ReadonlySet<string>;
  onToggleCode: (key: string) => void;
  /** Gets the block's whole code, also the lines a folded block hides. */
  onCopyCode: (text: string) => void;
  /** Links never navigate the web view; the owner decides where they open. */
  onOpenLink: (href: string) => void;
}

/** The key under which a message's code block is expanded (counted in document order). */
export function codeBlockKey(keyPrefix: string, index: number): string {
  return keyPrefix + '#' + index;
}

/**
 * Renders a message body. A `trailing` element (the "(edited)" mark) goes inside the last
 * block when that is a paragraph, so it follows the last words, and after it otherwise.
 */
export function render(
  blocks: readonly FormattedBlock[],
  context: RenderContext,
  trailing?: Node | null,
): DocumentFragment {
  const doc = document;
  const renderer = new Renderer(context, doc);
  const fragment = doc.createDocumentFragment();
  renderer.blocks(blocks, fragment);
  if (trailing) {
    const last = fragment.lastChild;
    if (blocks.length > 0 && blocks[blocks.length - 1]!.kind === 'paragraph' && last !== null) {
      last.appendChild(trailing);
    } else {
      fragment.appendChild(trailing);
    }
  }
  return fragment;
}

/**
 * Detached elements that the renderer clones. Cloning a prepared element (with its class
 * and fixed attributes) is cheaper than creating one and setting them, and a code block's
 * frame of six elements comes out of one deep clone.
 */
interface Templates {
  paragraph: HTMLParagraphElement;
  quote: HTMLQuoteElement;
  bullets: HTMLUListElement;
  numbers: HTMLOListElement;
  item: HTMLLIElement;
  lineBreak: HTMLBRElement;
  code: HTMLElement;
  link: HTMLAnchorElement;
  em: HTMLElement;
  strong: HTMLElement;
  strike: HTMLElement;
  codeBlock: HTMLDivElement;
  fold: HTMLButtonElement;
}

const templatesByDocument = new WeakMap<Document, Templates>();

function templatesFor(doc: Document): Templates {
  let t = templatesByDocument.get(doc);
  if (t !== undefined) return t;
  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, className?: string) => {
    const e = doc.createElement(tag);
    if (className !== undefined) e.className = className;
    return e;
  };

  const link = el('a', 'formatted__link');
  link.target = '_blank';
  link.rel = 'noopener noreferrer';

  // div.code-block > (div.code-block__bar > span.code-block__language, button.code-block__copy),
  //                  pre.code-block__code > code
  const codeBlock = el('div', 'code-block');
  const bar = el('div', 'code-block__bar');
  const copy = el('button', 'code-block__copy');
  copy.type = 'button';
  copy.textContent = 'Copy';
  bar.append(el('span', 'code-block__language'), copy);
  const pre = el('pre', 'code-block__code');
  pre.tabIndex = 0;
  pre.setAttribute('role', 'region');
  pre.appendChild(el('code'));
  codeBlock.append(bar, pre);

  const fold = el('button', 'code-block__fold');
  fold.type = 'button';

  t = {
    paragraph: el('p', 'formatted__paragraph'),
    quote: el('blockquote', 'formatted__quote'),
    bullets: el('ul', 'formatted__list'),
    numbers: el('ol', 'formatted__list'),
    item: el('li'),
    lineBreak: el('br'),
    code: el('code', 'formatted__code'),
    link,
    em: el('em'),
    strong: el('strong'),
    strike: el('s'),
    codeBlock,
    fold,
  };
  templatesByDocument.set(doc, t);
  return t;
}

function clone<T extends Node>(template: T): T {
  return template.cloneNode(false) as T;
}

class Renderer {
  private codeBlocks = 0;
  private linkHandler: ((event: MouseEvent) => void) | null = null;
  private readonly t: Templates;

  constructor(
    private readonly context: RenderContext,
    private readonly doc: Document,
  ) {
    this.t = templatesFor(doc);
  }

  blocks(blocks: readonly FormattedBlock[], parent: Node): void {
    const { t } = this;
    for (const block of blocks) {
      switch (block.kind) {
        case 'paragraph': {
          const p = clone(t.paragraph);
          this.inline(block.content, p);
          parent.appendChild(p);
          break;
        }
        case 'quote': {
          const quote = clone(t.quote);
          this.blocks(block.blocks, quote);
          parent.appendChild(quote);
          break;
        }
        case 'list': {
          const list = clone(block.ordered ? t.numbers : t.bullets);
          if (block.ordered && block.start !== 1) (list as HTMLOListElement).start = block.start;
          for (const item of block.items) {
            const li = clone(t.item);
            this.inline(item, li);
            list.appendChild(li);
          }
          parent.appendChild(list);
          break;
        }
        case 'code':
          parent.appendChild(this.codeBlock(block.language, block.text));
          break;
      }
    }
  }

  private codeBlock(language: string | null, text: string): HTMLElement {
    const { context } = this;
    const key = codeBlockKey(context.keyPrefix, this.codeBlocks++);
    const expanded = context.expandedCode.has(key);
    const shown = fold(text, expanded);
    const label = language ?? 'Code';

    const block = this.t.codeBlock.cloneNode(true) as HTMLDivElement;
    const bar = block.firstChild!;
    const pre = bar.nextSibling as HTMLPreElement;
    (bar.firstChild as HTMLElement).textContent = label;
    const copy = bar.lastChild as HTMLButtonElement;
    copy.setAttribute('aria-label', language === null ? 'Copy code' : `Copy ${language} code`);
    copy.addEventListener('click', () => context.onCopyCode(text));
    pre.setAttribute(
      'aria-label',
      `${label}, ${shown.total} ${shown.total === 1 ? 'line' : 'lines'}`,
    );
    (pre.firstChild as HTMLElement).textContent = shown.shown;

    if (shown.foldable) {
      const toggle = clone(this.t.fold);
      toggle.setAttribute('aria-expanded', expanded ? 'true' : 'false');
      toggle.textContent = expanded ? 'Show fewer lines' : `Show all ${shown.total} lines`;
      toggle.addEventListener('click', () => context.onToggleCode(key));
      block.appendChild(toggle);
    }
    return block;
  }

  /**
   * Inline content, walked with an explicit stack: emphasis can nest as deep as the sender
   * likes, and only the first levels get elements of their own.
   */
  private inline(nodes: readonly InlineNode[], parent: Node): void {
    // Most paragraphs are one run of plain text.
    if (nodes.length === 1 && nodes[0]!.kind === 'text') {
      parent.textContent = nodes[0]!.text;
      return;
    }
    const { doc, t } = this;
    const lists: (readonly InlineNode[])[] = [nodes];
    const positions: number[] = [0];
    const parents: Node[] = [parent];
    const depths: number[] = [0];
    let top = 0;
    while (top >= 0) {
      const list = lists[top]!;
      const at = positions[top]!;
      if (at === list.length) {
        top--;
        continue;
      }
      positions[top] = at + 1;
      const node = list[at]!;
      const into = parents[top]!;
      switch (node.kind) {
        case 'text':
          into.appendChild(doc.createTextNode(node.text));
          break;
        case 'break':
          into.appendChild(clone(t.lineBreak));
          break;
        case 'code': {
          const code = clone(t.code);
          code.textContent = node.text;
          into.appendChild(code);
          break;
        }
        case 'link':
          into.appendChild(this.link(node.href, node.text));
          break;
        default: {
          const depth = depths[top]!;
          let target = into;
          if (depth < RENDER_NESTING_LIMIT) {
            target = clone(
              node.kind === 'em' ? t.em : node.kind === 'strong' ? t.strong : t.strike,
            );
            into.appendChild(target);
          }
          top++;
          lists[top] = node.children;
          positions[top] = 0;
          parents[top] = target;
          depths[top] = depth + 1;
        }
      }
    }
  }

  private link(href: string, text: string): HTMLAnchorElement {
    const a = clone(this.t.link);
    a.setAttribute('href', href);
    a.title = href;
    a.textContent = text;
    const handler = (this.linkHandler ??= this.makeLinkHandler());
    a.addEventListener('click', handler);
    a.addEventListener('auxclick', handler);
    return a;
  }

  private makeLinkHandler(): (event: MouseEvent) => void {
    const { onOpenLink } = this.context;
    return (event) => {
      // auxclick also reports the right button; only the middle one opens a link.
      if (event.type === 'auxclick' && event.button !== 1) return;
      event.preventDefault();
      const href = (event.currentTarget as Element).getAttribute('href');
      if (href !== null) onOpenLink(href);
    };
  }
}
