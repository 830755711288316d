// The private channel colours: a palette of nine, the user's picks per channel (kept on
// this device only), and the rule that keeps the stored picks to the channels still listed.
// The same palette colours the members of a conversation (members.ts).

import { asRecord } from '../core/guards';

export const MARK_COLOURS = [
  { id: 'red', label: 'Red', colour: '#ff0000' },
  { id: 'orange', label: 'Orange', colour: '#ffc000' },
  { id: 'yellow', label: 'Yellow', colour: '#ffff00' },
  { id: 'light-green', label: 'Light green', colour: '#92d050' },
  { id: 'green', label: 'Green', colour: '#00b050' },
  { id: 'light-blue', label: 'Light blue', colour: '#00b0f0' },
  { id: 'blue', label: 'Blue', colour: '#0070c0' },
  { id: 'navy', label: 'Navy', colour: '#002060' },
  { id: 'purple', label: 'Purple', colour: '#7030a0' },
] as const;

export type MarkColour = (typeof MARK_COLOURS)[number]['id'];

export type MarkColours = ReadonlyMap<string, MarkColour>;

/** The colours that are already light: a lighter shade of them would not show. */
export const LIGHT_MARK_COLOURS: ReadonlySet<MarkColour> = new Set<MarkColour>([
  'orange',
  'yellow',
  'light-green',
]);

const BY_ID: ReadonlyMap<string, (typeof MARK_COLOURS)[number]> = new Map(
  MARK_COLOURS.map((entry) => [entry.id, entry]),
);

export function isMarkColour(value: unknown): value is MarkColour {
  return typeof value === 'string' && BY_ID.has(value);
}

export function markLabel(colour: MarkColour): string {
  return BY_ID.get(colour)!.label;
}

/** The display colour, "#rrggbb"; the same in both themes. */
export function markHex(colour: MarkColour): string {
  return BY_ID.get(colour)!.colour;
}

/**
 * The stored picks as read from the device: an object from conversation id to palette id.
 * Entries that are not a palette id are dropped; anything but an object reads as no picks.
 */
export function parseMarkColours(value: unknown): Map<string, MarkColour> {
  const picks = new Map<string, MarkColour>();
  const stored = asRecord(value);
  if (!stored) return picks;
  for (const [conversationId, colour] of Object.entries(stored)) {
    if (isMarkColour(colour)) picks.set(conversationId, colour);
  }
  return picks;
}

/** The picks as stored: a plain object. */
export function markColoursJson(picks: MarkColours): Record<string, MarkColour> {
  return Object.fromEntries(picks);
}

/**
 * The picks after the user chose `colour` (null: no colour) for the selected channel. The
 * picks of conversations that are no longer listed are dropped on the way, so the stored
 * map never outgrows the list.
 */
export function withMark(
  picks: MarkColours,
  listedIds: Iterable<string>,
  selectedId: string,
  colour: MarkColour | null,
): Map<string, MarkColour> {
  const listed = new Set(listedIds);
  const next = new Map<string, MarkColour>();
  for (const [conversationId, pick] of picks) {
    if (conversationId !== selectedId && listed.has(conversationId)) next.set(conversationId, pick);
  }
  if (colour !== null) next.set(selectedId, colour);
  return next;
}
