// The line-art icons of the interface, drawn on a 24-unit grid (the chevrons on 10 x 12)
// with round caps and joins, stroked in the current text colour so they follow the
// button or label they sit in.

import { svg } from '../dom';

export type IconName =
  | 'chat'
  | 'person'
  | 'groups'
  | 'files'
  | 'phone'
  | 'video'
  | 'mic'
  | 'micOff'
  | 'speaker'
  | 'settings'
  | 'signOut'
  | 'search'
  | 'attach'
  | 'file'
  | 'image'
  | 'chevronRight'
  | 'chevronLeft'
  | 'plus'
  | 'close'
  | 'check'
  | 'eye'
  | 'download'
  | 'trash'
  | 'key'
  | 'panelLeft'
  | 'panelRight';

type Shape = readonly ['path' | 'circle' | 'rect', Readonly<Record<string, string | number>>];

interface Drawing {
  readonly viewBox: string;
  readonly strokeWidth: number;
  readonly shapes: readonly Shape[];
}

const path = (d: string): Shape => ['path', { d }];
const circle = (cx: number, cy: number, r: number): Shape => ['circle', { cx, cy, r }];
const rect = (x: number, y: number, width: number, height: number, rx: number): Shape => [
  'rect',
  { x, y, width, height, rx },
];
const icon = (...shapes: Shape[]): Drawing => ({ viewBox: '0 0 24 24', strokeWidth: 2, shapes });

const mic = [
  rect(9, 3, 6, 11, 3),
  path('M5.5 11a6.5 6.5 0 0 0 13 0'),
  path('M12 17.5V21'),
  path('M8.5 21h7'),
];

const COG =
  'M10.31 5.21L10.68 2.59A9.5 9.5 0 0 1 13.32 2.59L13.69 5.21A7 7 0 0 1 15.61 6L17.72 4.41' +
  'A9.5 9.5 0 0 1 19.59 6.28L18 8.39A7 7 0 0 1 18.79 10.31L21.41 10.68A9.5 9.5 0 0 1 21.41 13.32' +
  'L18.79 13.69A7 7 0 0 1 18 15.61L19.59 17.72A9.5 9.5 0 0 1 17.72 19.59L15.61 18' +
  'A7 7 0 0 1 13.69 18.79L13.32 21.41A9.5 9.5 0 0 1 10.68 21.41L10.31 18.79A7 7 0 0 1 8.39 18' +
  'L6.28 19.59A9.5 9.5 0 0 1 4.41 17.72L6 15.61A7 7 0 0 1 5.21 13.69L2.59 13.32' +
  'A9.5 9.5 0 0 1 2.59 10.68L5.21 10.31A7 7 0 0 1 6 8.39L4.41 6.28A9.5 9.5 0 0 1 6.28 4.41' +
  'L8.39 6A7 7 0 0 1 10.31 5.21Z';

const ICONS: Readonly<Record<IconName, Drawing>> = {
  // Two speech bubbles: the front one with its tail down-left, the back one peeking out
  // above it with its tail down-right.
  chat: icon(
    path('M5 8h8a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2H9.5L5 20v-3a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2z'),
    path('M9 8V6a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2v3l-3-3h-1'),
  ),
  person: icon(
    circle(12, 8, 4),
    path('M4.5 21v-.5A6.5 6.5 0 0 1 11 14h2a6.5 6.5 0 0 1 6.5 6.5v.5'),
  ),
  groups: icon(
    circle(12, 7.5, 3.2),
    path('M6.5 20.5V20a4.5 4.5 0 0 1 4.5-4.5h2a4.5 4.5 0 0 1 4.5 4.5v.5'),
    circle(5, 10, 2.3),
    path('M1.5 19v-.5A3.5 3.5 0 0 1 5 15h.5'),
    circle(19, 10, 2.3),
    path('M22.5 19v-.5A3.5 3.5 0 0 0 19 15h-.5'),
  ),
  // A folder whose front flap has dropped open.
  files: icon(
    path('M4 19.5a1 1 0 0 1-1-1V6a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v2.5'),
    path('M4 19.5h14.5l3.5-9H7.5z'),
  ),
  phone: icon(
    path(
      'M5.5 3.5h3l1.7 4.6-2.2 1.6a11.5 11.5 0 0 0 6.3 6.3l1.6-2.2 4.6 1.7v3a2 2 0 0 1-2.1 2A16.5 16.5 0 0 1 3.5 5.6a2 2 0 0 1 2-2.1z',
    ),
  ),
  video: icon(rect(2.5, 6, 12.5, 12, 2), path('M15 10.5l6.5-4v11l-6.5-4')),
  mic: icon(...mic),
  micOff: icon(...mic, path('M3.5 3.5l17 17')),
  speaker: icon(
    path('M3.5 9.5h3.5L12 5v14l-5-4.5H3.5z'),
    path('M15.5 9a4.5 4.5 0 0 1 0 6'),
    path('M18 6.5a8 8 0 0 1 0 11'),
  ),
  settings: icon(path(COG), circle(12, 12, 3)),
  // A door frame open on the right, with an arrow leaving through it.
  signOut: icon(
    path('M10 3.5H5.5a1.5 1.5 0 0 0-1.5 1.5v14a1.5 1.5 0 0 0 1.5 1.5H10'),
    path('M15 7.5l4.5 4.5-4.5 4.5'),
    path('M19.5 12H9'),
  ),
  search: icon(circle(10.5, 10.5, 6.5), path('M15.3 15.3L20.5 20.5')),
  attach: icon(
    path(
      'M19.5 11.5l-7.6 7.6a5 5 0 0 1-7.1-7.1l8.4-8.4a3.3 3.3 0 0 1 4.7 4.7l-8.4 8.4a1.7 1.7 0 0 1-2.4-2.4l7.6-7.6',
    ),
  ),
  file: icon(
    path('M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z'),
    path('M14 3v5h5'),
    path('M9 13h6'),
    path('M9 17h6'),
  ),
  image: {
    viewBox: '0 0 24 24',
    strokeWidth: 1.6,
    shapes: [rect(3, 4, 18, 16, 2), circle(8.5, 9.5, 1.8), path('M3.5 18l5.5-5.5 4 4 2.5-2.5 5 5')],
  },
  chevronRight: { viewBox: '0 0 10 12', strokeWidth: 2, shapes: [path('M3.5 2l4 4-4 4')] },
  chevronLeft: { viewBox: '0 0 10 12', strokeWidth: 2, shapes: [path('M6.5 2l-4 4 4 4')] },
  plus: icon(path('M12 5v14'), path('M5 12h14')),
  close: icon(path('M6 6l12 12'), path('M18 6L6 18')),
  check: { viewBox: '0 0 24 24', strokeWidth: 3, shapes: [path('M5 12.5l4.5 4.5L19 7.5')] },
  eye: icon(path('M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z'), circle(12, 12, 3)),
  download: icon(path('M12 3.5v11'), path('M7 10l5 5 5-5'), path('M5 20h14')),
  trash: icon(
    path('M4 7h16'),
    path('M9 7V4.5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1V7'),
    path('M6 7l1 12.2a2 2 0 0 0 2 1.8h6a2 2 0 0 0 2-1.8L18 7'),
    path('M10 11v6'),
    path('M14 11v6'),
  ),
  key: icon(
    circle(7.5, 16, 4.5),
    path('M10.7 12.8L20 3.5'),
    path('M16.5 7l2.5 2.5'),
    path('M14 9.5l2 2'),
  ),
  panelLeft: icon(rect(3, 4, 18, 16, 2), path('M9 4v16')),
  panelRight: icon(rect(3, 4, 18, 16, 2), path('M15 4v16')),
};

export const ICON_NAMES = Object.keys(ICONS) as readonly IconName[];

/** The icon as an inline SVG of `size` pixels, hidden from assistive technology. */
export function Icon(name: IconName, size = 20): SVGSVGElement {
  const drawing = ICONS[name];
  const px = Number.isFinite(size) && size > 0 ? size : 20;
  return svg(
    'svg',
    {
      class: 'icon',
      width: px,
      height: px,
      viewBox: drawing.viewBox,
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': drawing.strokeWidth,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
      focusable: 'false',
    },
    drawing.shapes.map(([tag, attrs]) => svg(tag, attrs)),
  );
}
