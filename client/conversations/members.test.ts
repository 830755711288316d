import { describe, expect, test } from 'vitest';
import { isMarkColour, MARK_COLOURS, markHex, parseMarkColours, withMark } from './marks';
import {
  memberColourCss,
  memberColours,
  orderMembers,
  shownName,
  type ConversationMember,
} from './members';
import { hexToOklch, MAX_LIGHTNESS, MIN_LIGHTNESS, oklchToRgb, shiftLightness } from './oklch';
import { mayDeleteChannel, mayInvite, mayLeave, mayRemoveMember } from './roles';

const ME = 'me';

function member(
  userId: string,
  role = 'member',
  joinedAt = '2026-01-01T00:00:00+00:00',
): ConversationMember {
  return { userId, role, lastReadAt: null, joinedAt };
}

describe('member order', () => {
  const names = new Map([
    ['ann', 'Ann'],
    ['bo', 'Bo'],
    ['cy', 'Cy'],
    ['dee', 'Dee'],
  ]);
  const lookup = (id: string) => names.get(id);

  test('the user first, then owner, admins, members, other roles; names within a role', () => {
    const members = [
      member('x-unknown-role', 'moderator'),
      member('cy'),
      member('gone'),
      member('bo', 'admin'),
      member('ann'),
      member(ME, 'member'),
      member('dee', 'owner'),
    ];
    expect(
      orderMembers(members, ME, lookup, 'en').map((m) => shownName(m.userId, ME, lookup)),
    ).toEqual(['You', 'Dee', 'Bo', 'Ann', 'Cy', 'Former member', 'Former member']);
  });
});

describe('member colours', () => {
  const joined = (minute: number) => new Date(Date.UTC(2026, 0, 1, 0, minute)).toISOString();

  test('by joining time, palette in turn, lighter each round of nine, darker for light colours', () => {
    // Listed out of order: the colour follows the joining time, not the list.
    const members = Array.from({ length: 37 }, (_, i) =>
      member(`u${i}`, 'member', joined(i)),
    ).reverse();
    const colours = memberColours(members);
    const at = (i: number) => colours.get(`u${i}`);
    expect(at(0)).toEqual({ colour: 'red', lightness: 0 });
    expect(at(1)).toEqual({ colour: 'orange', lightness: 0 });
    expect(at(8)).toEqual({ colour: 'purple', lightness: 0 });
    // The tenth and the eleventh member.
    expect(at(9)).toEqual({ colour: 'red', lightness: 0.14 });
    expect(at(10)).toEqual({ colour: 'orange', lightness: -0.14 });
    expect(at(21)).toEqual({ colour: 'light-green', lightness: -0.28 });
    expect(at(34)).toEqual({ colour: 'navy', lightness: 0.42 });
    // After four rounds the shades start over.
    expect(at(36)).toEqual({ colour: 'red', lightness: 0 });
  });

  test('members who joined at the same moment are ordered by user id', () => {
    const t = joined(5);
    const colours = memberColours([
      member('b', 'member', t),
      member('a', 'member', t),
      member('c', 'member', joined(1)),
    ]);
    expect([colours.get('c')?.colour, colours.get('a')?.colour, colours.get('b')?.colour]).toEqual([
      'red',
      'orange',
      'yellow',
    ]);
  });

  test('a conversation of one gets no colours', () => {
    expect(memberColours([member('a')]).size).toBe(0);
    expect(memberColours([]).size).toBe(0);
  });

  test('a time that does not parse sorts last instead of breaking the order', () => {
    const colours = memberColours([
      member('bad', 'member', 'yesterday'),
      member('z', 'member', joined(3)),
    ]);
    expect(colours.get('z')?.colour).toBe('red');
    expect(colours.get('bad')?.colour).toBe('orange');
  });
});

describe('OKLCH lightness', () => {
  test.each(MARK_COLOURS.map((m) => [m.id, m.colour]))(
    '%s survives the trip through OKLCH unchanged',
    (_id, hex) => {
      const [r, g, b] = oklchToRgb(hexToOklch(hex));
      const back = `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
      expect(back).toBe(hex);
    },
  );

  test('a shift moves lightness only, within the bounds', () => {
    const red = hexToOklch('#ff0000');
    const lighter = shiftLightness('#ff0000', 0.14);
    expect(lighter.l).toBeCloseTo(red.l + 0.14, 10);
    expect([lighter.c, lighter.h]).toEqual([red.c, red.h]);
    expect(shiftLightness('#ffff00', 0.42).l).toBe(MAX_LIGHTNESS);
    expect(shiftLightness('#002060', -0.42).l).toBe(MIN_LIGHTNESS);
  });

  test('an avatar colour is the shade at half opacity; lighter shades are lighter', () => {
    expect(memberColourCss({ colour: 'red', lightness: 0 })).toBe('rgba(255, 0, 0, 0.5)');
    const channels = (css: string) => css.match(/\d+/g)!.slice(0, 3).map(Number);
    const sum = (css: string) => channels(css).reduce((a, b) => a + b, 0);
    expect(sum(memberColourCss({ colour: 'navy', lightness: 0.28 }))).toBeGreaterThan(
      sum(memberColourCss({ colour: 'navy', lightness: 0 })),
    );
    expect(sum(memberColourCss({ colour: 'yellow', lightness: -0.28 }))).toBeLessThan(
      sum(memberColourCss({ colour: 'yellow', lightness: 0 })),
    );
  });
});

describe('colour marks', () => {
  test.each([
    [
      '{"c1":"red","c2":"teal","c3":7,"c4":"navy"}',
      [
        ['c1', 'red'],
        ['c4', 'navy'],
      ],
    ],
    ['["red"]', []],
    ['"red"', []],
    ['null', []],
    ['not json', []],
  ])('stored %s reads as %j', (text, want) => {
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      value = undefined;
    }
    expect([...parseMarkColours(value)]).toEqual(want);
  });

  test('picking a colour keeps only listed channels and replaces or clears the selected one', () => {
    const picks = new Map([
      ['gone', 'red'],
      ['kept', 'navy'],
      ['sel', 'green'],
    ] as const);
    const listed = ['kept', 'sel', 'other'];
    expect([...withMark(picks, listed, 'sel', 'purple')]).toEqual([
      ['kept', 'navy'],
      ['sel', 'purple'],
    ]);
    expect([...withMark(picks, listed, 'sel', null)]).toEqual([['kept', 'navy']]);
  });

  test('the palette is the nine named colours', () => {
    expect(MARK_COLOURS.map((m) => m.id)).toEqual([
      'red',
      'orange',
      'yellow',
      'light-green',
      'green',
      'light-blue',
      'blue',
      'navy',
      'purple',
    ]);
    expect([isMarkColour('light-blue'), isMarkColour('Light blue'), markHex('orange')]).toEqual([
      true,
      false,
      '#ffc000',
    ]);
  });
});

describe('role rules', () => {
  const other = (role: string) => ({ userId: 'other', role });
  test.each([
    // kind, my role, delete, invite, leave, remove a member, remove an admin, remove an owner
    ['channel', 'owner', true, true, false, true, false, false],
    ['channel', 'admin', false, true, true, true, false, false],
    ['channel', 'member', false, false, true, false, false, false],
    ['channel', 'guest', false, false, true, false, false, false],
    ['dm', 'owner', false, false, false, false, false, false],
    ['dm', 'member', false, false, false, false, false, false],
  ] as const)('%s, %s', (kind, role, del, invite, leave, rmMember, rmAdmin, rmOwner) => {
    expect([
      mayDeleteChannel(kind, role),
      mayInvite(kind, role),
      mayLeave(kind, role),
      mayRemoveMember(kind, role, ME, other('member')),
      mayRemoveMember(kind, role, ME, other('admin')),
      mayRemoveMember(kind, role, ME, other('owner')),
    ]).toEqual([del, invite, leave, rmMember, rmAdmin, rmOwner]);
  });

  test('nobody removes themselves (that is leaving)', () => {
    expect(mayRemoveMember('channel', 'admin', ME, { userId: ME, role: 'member' })).toBe(false);
  });
});
