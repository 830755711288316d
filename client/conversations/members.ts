// The members of the open conversation: the record, the order the members card shows them
// in, the names it shows, and the colour each member's message rows are drawn in.

import type { MemberRow } from '../backend';
import { LIGHT_MARK_COLOURS, MARK_COLOURS, markHex, type MarkColour } from './marks';
import { oklchToRgb, shiftLightness } from './oklch';
import { roleRank } from './roles';
import { FORMER_MEMBER } from './summary';

export interface ConversationMember {
  userId: string;
  /** `owner`, `admin` or `member`; any other text stays as it came and sorts last. */
  role: string;
  lastReadAt: string | null;
  joinedAt: string;
}

/** The display names the client knows: a name, or undefined when none is known. */
export type NameLookup = (userId: string) => string | undefined;

export const OWN_NAME = 'You';

export function memberFromRow(row: MemberRow): ConversationMember {
  return {
    userId: row.user_id,
    role: row.role,
    lastReadAt: row.last_read_at,
    joinedAt: row.joined_at,
  };
}

/** "You" for the user, else the display name, or "Former member" when none is known. */
export function shownName(memberId: string, userId: string, names: NameLookup): string {
  if (memberId === userId) return OWN_NAME;
  return names(memberId) ?? FORMER_MEMBER;
}

/** The user first, then owners, admins, members, other roles; then by shown name. */
export function orderMembers<M extends { userId: string; role: string }>(
  members: readonly M[],
  userId: string,
  names: NameLookup,
  locale?: string | string[],
): M[] {
  const collator = new Intl.Collator(locale);
  const keyed = members.map((member) => ({
    member,
    own: member.userId === userId ? 0 : 1,
    rank: roleRank(member.role),
    name: shownName(member.userId, userId, names),
  }));
  keyed.sort((a, b) => a.own - b.own || a.rank - b.rank || collator.compare(a.name, b.name));
  return keyed.map((k) => k.member);
}

export interface MemberColour {
  colour: MarkColour;
  /** A shift of perceptual (OKLCH) lightness: 0, ±0.14, ±0.28 or ±0.42. */
  lightness: number;
}

/** The shift of each round of nine members; the fifth round starts over. */
const LIGHTNESS_ROUNDS = [0, 0.14, 0.28, 0.42] as const;

function joinedTime(member: ConversationMember): number {
  const t = Date.parse(member.joinedAt);
  // A time that does not parse sorts after every real one rather than breaking the sort.
  return Number.isNaN(t) ? Number.POSITIVE_INFINITY : t;
}

/**
 * Each member's colour by the order of joining (ties by user id): the palette in turn,
 * and after every nine members a lighter round (darker for the colours that are light
 * already). A conversation with fewer than two members gets none.
 */
export function memberColours(members: readonly ConversationMember[]): Map<string, MemberColour> {
  const colours = new Map<string, MemberColour>();
  if (members.length < 2) return colours;
  const ordered = [...members].sort((a, b) => {
    const ta = joinedTime(a);
    const tb = joinedTime(b);
    if (ta !== tb) return ta < tb ? -1 : 1;
    return a.userId === b.userId ? 0 : a.userId < b.userId ? -1 : 1;
  });
  ordered.forEach((member, i) => {
    const colour = MARK_COLOURS[i % MARK_COLOURS.length]!.id;
    let lightness: number =
      LIGHTNESS_ROUNDS[Math.floor(i / MARK_COLOURS.length) % LIGHTNESS_ROUNDS.length]!;
    if (lightness > 0 && LIGHT_MARK_COLOURS.has(colour)) lightness = -lightness;
    colours.set(member.userId, { colour, lightness });
  });
  return colours;
}

/** The CSS colour of a member's avatar: the shade at half opacity. */
export function memberColourCss(colour: MemberColour): string {
  const [r, g, b] = oklchToRgb(shiftLightness(markHex(colour.colour), colour.lightness));
  return `rgba(${r}, ${g}, ${b}, 0.5)`;
}
