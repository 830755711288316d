import { describe, expect, test } from 'vitest';
import { channelAge, startedLabel } from './startLabel';

const ZONE = 'Europe/Oslo';

describe('channelAge', () => {
  test.each([
    ['2026-03-03T10:00:00+01:00', '2026-03-03T23:00:00+01:00', 'today'],
    ['2026-03-03T10:00:00+01:00', '2026-03-02T10:00:00+01:00', 'today'],
    ['2026-03-02T23:30:00+01:00', '2026-03-03T00:10:00+01:00', 'yesterday'],
    ['2026-03-01T12:00:00+01:00', '2026-03-03T12:00:00+01:00', '2 days ago'],
    // 59 calendar days still count in days; the 60th switches to months.
    ['2026-01-01T12:00:00+01:00', '2026-03-01T12:00:00+01:00', '59 days ago'],
    ['2026-01-01T12:00:00+01:00', '2026-03-02T12:00:00+01:00', '2 months ago'],
    // A day of the month not yet reached takes one month off.
    ['2026-07-31T12:00:00+02:00', '2026-09-29T12:00:00+02:00', '1 month ago'],
    ['2024-03-15T12:00:00+01:00', '2026-03-14T12:00:00+01:00', '23 months ago'],
    ['2024-03-15T12:00:00+01:00', '2026-03-15T12:00:00+01:00', '2 years ago'],
    ['2020-01-10T12:00:00+01:00', '2026-01-09T12:00:00+01:00', '5 years ago'],
    ['not a time', '2026-03-15T12:00:00+01:00', ''],
  ])('%s seen at %s is %s', (created, now, want) => {
    expect(channelAge(created, now, ZONE)).toBe(want);
  });

  test('days are the calendar days of the given zone, not 24-hour spans', () => {
    // 23:30 in Oslo is already the next day in Tokyo.
    const created = '2026-03-02T22:30:00Z';
    const now = '2026-03-03T01:00:00Z';
    expect(channelAge(created, now, 'Europe/Oslo')).toBe('yesterday');
    expect(channelAge(created, now, 'Asia/Tokyo')).toBe('today');
  });
});

describe('startedLabel', () => {
  test('writes the date in British short form before the age', () => {
    expect(startedLabel('2026-03-03T10:00:00Z', '2026-03-05T10:00:00Z', ZONE)).toBe(
      'Started 3 Mar 2026 · 2 days ago',
    );
  });
  test('is empty for a creation time that does not parse', () => {
    expect(startedLabel('', '2026-03-05T10:00:00Z', ZONE)).toBe('');
  });
});
