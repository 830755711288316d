import { type CodeFold, FOLD_LINES } from './types';

/** How much of a code block to show: the first lines of a long block until it is expanded. */
export function fold(text: string, expanded: boolean): CodeFold {
  let total = 1;
  let cut = -1; // the line feed that ends the last shown line of a folded block
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) {
    if (total === FOLD_LINES) cut = i;
    total++;
  }
  const foldable = total > FOLD_LINES;
  return { shown: foldable && !expanded ? text.slice(0, cut) : text, total, foldable };
}
