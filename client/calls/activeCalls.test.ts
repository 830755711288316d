import { describe, expect, test } from 'vitest';
import type { CallParticipantRow } from '../backend/rows';
import { applyCallRow, foldCallRows, startedBy, type ActiveCalls } from './activeCalls';

const C = 'c1';
const D = 'd1';
const joined = (user: string, conversation = C): CallParticipantRow => ({
  conversation_id: conversation,
  user_id: user,
  left_at: null,
});
const left = (user: string, conversation = C): CallParticipantRow => ({
  conversation_id: conversation,
  user_id: user,
  left_at: '2026-05-01T12:00:00+00:00',
});
const calls = (entries: Partial<Record<string, string[]>>): ActiveCalls =>
  new Map(Object.entries(entries).filter((e): e is [string, string[]] => e[1] !== undefined));
const plain = (map: ActiveCalls) => Object.fromEntries(map);

describe('ActiveCalls from call_participants rows', () => {
  test.each([
    {
      name: 'a first joiner opens the conversation',
      before: {},
      row: joined('a'),
      after: { c1: ['a'] },
    },
    {
      name: 'later joiners go to the end',
      before: { c1: ['a'] },
      row: joined('b'),
      after: { c1: ['a', 'b'] },
    },
    {
      name: 'someone who joins again goes to the end',
      before: { c1: ['a', 'b', 'c'] },
      row: joined('a'),
      after: { c1: ['b', 'c', 'a'] },
    },
    {
      name: 'a leaver comes out',
      before: { c1: ['a', 'b'] },
      row: left('a'),
      after: { c1: ['b'] },
    },
    {
      name: 'the last leaver removes the conversation',
      before: { c1: ['a'], d1: ['x'] },
      row: left('a'),
      after: { d1: ['x'] },
    },
    {
      name: 'other conversations stay as they are',
      before: { d1: ['x'] },
      row: joined('a'),
      after: { d1: ['x'], c1: ['a'] },
    },
  ])('$name', ({ before, row, after }) => {
    const map = calls(before);
    const next = applyCallRow(map, row);
    expect(plain(next)).toEqual(after);
    expect(plain(map)).toEqual(before); // never changed in place
  });

  test.each([
    { name: 'the last joiner joining again', before: { c1: ['a', 'b'] }, row: joined('b') },
    { name: 'a leave of someone not in the call', before: { c1: ['a'] }, row: left('z') },
    { name: 'a leave in a conversation without a call', before: { c1: ['a'] }, row: left('a', D) },
  ])('a row that changes nothing gives the same map: $name', ({ before, row }) => {
    const map = calls(before);
    expect(applyCallRow(map, row)).toBe(map);
  });

  test('folding rows in order', () => {
    const rows = [
      joined('a'),
      joined('b'),
      joined('x', D),
      left('a'),
      joined('c'),
      joined('b'),
      left('x', D),
    ];
    expect(plain(foldCallRows(rows))).toEqual({ c1: ['c', 'b'] });
    expect(foldCallRows([]).size).toBe(0);
  });
});

describe('a call that just started', () => {
  test.each([
    { name: 'first person in, not the user', before: {}, row: joined('a'), me: 'me', starter: 'a' },
    {
      name: 'a second person in',
      before: { c1: ['a'] },
      row: joined('b'),
      me: 'me',
      starter: null,
    },
    { name: 'the user starts it', before: {}, row: joined('me'), me: 'me', starter: null },
    { name: 'someone leaves', before: { c1: ['a', 'b'] }, row: left('a'), me: 'me', starter: null },
    {
      name: 'a call elsewhere changes',
      before: { d1: ['x'] },
      row: joined('y', D),
      me: 'me',
      starter: null,
    },
  ])('$name', ({ before, row, me, starter }) => {
    const map = calls(before);
    expect(startedBy(map, applyCallRow(map, row), row.conversation_id, me)).toBe(starter);
  });
});
