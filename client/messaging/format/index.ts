// The message text format: a small, fixed Markdown-like syntax, parsed into plain records
// and rendered as elements whose text is never read as markup.

export { parse } from './blocks';
export { parseInline } from './inline';
export { insideOpenFence } from './lines';
export { fold } from './fold';
export { render, codeBlockKey, type RenderContext } from './render';
export { copyText } from './clipboard';
export type { CodeFold, FormattedBlock, InlineNode } from './types';
