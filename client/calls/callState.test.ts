import { describe, expect, test } from 'vitest';
import {
  leaveMessage,
  leaveReasonOf,
  participantOrder,
  toCallParticipant,
  type CallParticipant,
} from './callState';
import { DisconnectReason, kickReason, readCallPass, type Participant } from './room/room';

const person = (identity: string, name: string, isLocal = false): Participant => ({
  identity,
  name,
  isLocal,
  isMicrophoneEnabled: true,
  isSpeaking: false,
});

describe('participant order', () => {
  test.each([
    {
      name: 'the user first, then Norwegian alphabetical order (æ ø å after z)',
      people: [
        person('4', 'Åse'),
        person('1', 'Øystein'),
        person('9', 'Zara'),
        person('5', 'Me', true),
        person('2', 'anders'),
        person('3', 'Ærlig'),
      ],
      order: ['Me', 'anders', 'Zara', 'Ærlig', 'Øystein', 'Åse'],
      byId: false,
    },
    {
      name: 'equal names by id',
      people: [
        person('u2.b', 'Maren'),
        person('u1.c', 'Maren'),
        person('u1.a', 'Maren'),
        person('me', 'Maren', true),
      ],
      order: ['me', 'u1.a', 'u1.c', 'u2.b'],
      byId: true,
    },
    {
      name: 'an empty name is listed as "Crew member"',
      people: [person('1', 'Dana'), person('2', ''), person('3', 'Anna')],
      order: ['Anna', 'Crew member', 'Dana'],
      byId: false,
    },
  ])('$name', ({ people, order, byId }) => {
    const sorted: CallParticipant[] = people.map(toCallParticipant).sort(participantOrder);
    expect(sorted.map((p) => (byId ? p.id : p.name))).toEqual(order);
  });

  test('a participant record mirrors the room', () => {
    expect(
      toCallParticipant({ ...person('p', 'Dana'), isMicrophoneEnabled: false, isSpeaking: true }),
    ).toEqual({
      id: 'p',
      name: 'Dana',
      isLocal: false,
      muted: true,
      speaking: true,
    });
  });
});

describe('why a call ended', () => {
  const lost = "The call dropped and couldn't reconnect. Join again when the link is back.";
  test.each([
    { reason: DisconnectReason.CLIENT_INITIATED, leave: 'left', message: null },
    {
      reason: DisconnectReason.PARTICIPANT_REMOVED,
      leave: 'removed',
      message: "You're no longer in this call.",
    },
    { reason: DisconnectReason.ROOM_DELETED, leave: 'ended', message: 'The call has ended.' },
    {
      reason: DisconnectReason.DUPLICATE_IDENTITY,
      leave: 'elsewhere',
      message: 'You joined this call from another device, so it ended here.',
    },
    { reason: DisconnectReason.CONNECTION_LOST, leave: 'lost', message: lost },
    { reason: undefined, leave: 'lost', message: lost },
  ])('$reason → $leave', ({ reason, leave, message }) => {
    expect(leaveReasonOf(reason)).toBe(leave);
    expect(leaveMessage(leaveReasonOf(reason))).toBe(message);
  });

  const me = '6f1c2a54-0000-4000-8000-000000000001.0123456789abcdef';
  test.each([
    {
      name: 'replaced by another device of the same user',
      others: ['6f1c2a54-0000-4000-8000-000000000001.fedcba9876543210'],
      reason: DisconnectReason.DUPLICATE_IDENTITY,
    },
    {
      name: 'taken out with only other users in the room',
      others: ['6f1c2a54-0000-4000-8000-000000000002.0123456789abcdef'],
      reason: DisconnectReason.PARTICIPANT_REMOVED,
    },
    { name: 'taken out alone', others: [], reason: DisconnectReason.PARTICIPANT_REMOVED },
    {
      name: 'our own id is not another device',
      others: [me],
      reason: DisconnectReason.PARTICIPANT_REMOVED,
    },
  ])('a kick: $name', ({ others, reason }) => {
    expect(kickReason(me, others)).toBe(reason);
  });
});

describe('the call token as the room reads it', () => {
  const encode = (claims: unknown) =>
    btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(claims))))
      .replace(/\+/g, '-')
      .replace(/\//g, '_')
      .replace(/=+$/, '');
  test.each([
    {
      name: 'room, participant and name',
      claims: { room: 'r', pid: 'p', name: 'Ægir 船' },
      pass: { room: 'r', participant: 'p', name: 'Ægir 船' },
    },
    {
      name: 'an empty name is kept',
      claims: { room: 'r', pid: 'p', name: '' },
      pass: { room: 'r', participant: 'p', name: '' },
    },
    { name: 'no participant', claims: { room: 'r', name: 'x' }, pass: null },
    { name: 'a numeric room', claims: { room: 1, pid: 'p', name: 'x' }, pass: null },
  ])('$name', ({ claims, pass }) => {
    expect(readCallPass(`h.${encode(claims)}.s`)).toEqual(pass);
  });
  test.each(['', 'one', 'a.!!!.c', 'a.bm90IGpzb24.c'])('unreadable: %j', (token) => {
    expect(readCallPass(token)).toBeNull();
  });
});
