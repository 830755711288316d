// Screens and widgets build their DOM in code with h(). Text always becomes text nodes,
// never markup, so a user's words can't turn into elements.

import { isRecord } from './guards';

export type Child = Node | string | number | null | undefined | false | readonly Child[];

/**
 * Attribute values: a string or number is set as is, `true` sets an empty (boolean)
 * attribute, `false`, null and undefined leave the attribute out.
 */
export type AttrValue = string | number | boolean | null | undefined;
export type Attrs = Readonly<Record<string, AttrValue>>;

function isAttrs(value: unknown): value is Attrs {
  return isRecord(value) && !(value instanceof Node);
}

function setAttrs(el: Element, attrs: Attrs): void {
  for (const [name, value] of Object.entries(attrs)) {
    if (value === false || value === null || value === undefined) continue;
    el.setAttribute(name, value === true ? '' : String(value));
  }
}

function appendChildren(parent: Node, children: readonly Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) appendChildren(parent, child as readonly Child[]);
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }
}

/**
 * Creates an element: `h('p', { class: 'offline-notice', role: 'status' }, 'Offline')`.
 * The attributes may be left out: `h('li', 'one')`. Arrays of children are flattened;
 * null, undefined and false children are skipped, so `cond && h(...)` works.
 */
export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs?: Attrs | Child,
  ...children: Child[]
): HTMLElementTagNameMap[K];
export function h(tag: string, attrs?: Attrs | Child, ...children: Child[]): HTMLElement;
export function h(tag: string, attrs?: Attrs | Child, ...children: Child[]): HTMLElement {
  const el = document.createElement(tag);
  if (isAttrs(attrs)) setAttrs(el, attrs);
  else children.unshift(attrs);
  appendChildren(el, children);
  return el;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The same for SVG elements (icons): `svg('svg', { viewBox: '0 0 24 24' }, svg('path', { d }))`. */
export function svg<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attrs?: Attrs | Child,
  ...children: Child[]
): SVGElementTagNameMap[K];
export function svg(tag: string, attrs?: Attrs | Child, ...children: Child[]): SVGElement {
  const el = document.createElementNS(SVG_NS, tag) as SVGElement;
  if (isAttrs(attrs)) setAttrs(el, attrs);
  else children.unshift(attrs);
  appendChildren(el, children);
  return el;
}

/** Replaces all children of `parent` (a render pass of a widget's list). */
export function setChildren(parent: Element, ...children: Child[]): void {
  const fragment = document.createDocumentFragment();
  appendChildren(fragment, children);
  parent.replaceChildren(fragment);
}
