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
  const renderer = new Renderer(context);
  const fragment = document.createDocumentFragment();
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

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.className = className;
  return el;
}

class Renderer {
  private codeBlocks = 0;
  private linkHandler: ((event: MouseEvent) => void) | null = null;

  constructor(private readonly context: RenderContext) {}

  blocks(blocks: readonly FormattedBlock[], parent: Node): void {
    for (const block of blocks) {
      switch (block.kind) {
        case 'paragraph': {
          const p = element('p', 'formatted__paragraph');
          this.inline(block.content, p);
          parent.appendChild(p);
          break;
        }
        case 'quote': {
          const quote = element('blockquote', 'formatted__quote');
          this.blocks(block.blocks, quote);
          parent.appendChild(quote);
          break;
        }
        case 'list': {
          const list = element(block.ordered ? 'ol' : 'ul', 'formatted__list');
          if (block.ordered && block.start !== 1) (list as HTMLOListElement).start = block.start;
          for (const item of block.items) {
            const li = document.createElement('li');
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

    const block = element('div', 'code-block');
    const bar = element('div', 'code-block__bar');
    const name = element('span', 'code-block__language');
    name.textContent = label;
    const copy = element('button', 'code-block__copy');
    copy.type = 'button';
    copy.textContent = 'Copy';
    copy.setAttribute('aria-label', language === null ? 'Copy code' : `Copy ${language} code`);
    copy.addEventListener('click', () => context.onCopyCode(text));
    bar.append(name, copy);

    const pre = element('pre', 'code-block__code');
    pre.tabIndex = 0;
    pre.setAttribute('role', 'region');
    pre.setAttribute(
      'aria-label',
      `${label}, ${shown.total} ${shown.total === 1 ? 'line' : 'lines'}`,
    );
    const code = document.createElement('code');
    code.textContent = shown.shown;
    pre.appendChild(code);
    block.append(bar, pre);

    if (shown.foldable) {
      const toggle = element('button', 'code-block__fold');
      toggle.type = 'button';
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
          into.appendChild(document.createTextNode(node.text));
          break;
        case 'break':
          into.appendChild(document.createElement('br'));
          break;
        case 'code': {
          const code = element('code', 'formatted__code');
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
            target = document.createElement(node.kind === 'strike' ? 's' : node.kind);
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
    const a = element('a', 'formatted__link');
    a.setAttribute('href', href);
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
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
