import { afterEach, describe, expect, test, vi } from 'vitest';
import { dayKey, dayLabel, timeLabel } from './dates';

describe('dayKey and timeLabel', () => {
  test.each([
    // instant, zone, day key, time label
    ['2026-03-03T07:30:00Z', 'Europe/London', '2026-03-03', '07:30'],
    ['2026-03-03T00:05:00Z', 'Europe/London', '2026-03-03', '00:05'],
    ['2026-07-01T23:59:00Z', 'Europe/London', '2026-07-02', '00:59'], // summer time
    ['2026-03-04T03:30:00Z', 'America/New_York', '2026-03-03', '22:30'], // UTC's next day
    ['2026-03-02T23:30:00Z', 'Asia/Tokyo', '2026-03-03', '08:30'], // UTC's previous day
    ['2026-03-03T12:45:00+05:30', 'UTC', '2026-03-03', '07:15'], // an offset in the text
    ['2026-03-03T13:00:00Z', 'Pacific/Chatham', '2026-03-04', '02:45'], // a quarter-hour zone
  ])('%s in %s is %s %s', (iso, zone, key, time) => {
    expect(dayKey(iso, zone)).toBe(key);
    expect(dayKey(new Date(iso), zone)).toBe(key);
    expect(timeLabel(iso, zone)).toBe(time);
  });

  test('the clock is 24-hour with two-digit hours and no AM/PM', () => {
    for (let hour = 0; hour < 24; hour++) {
      const label = timeLabel(Date.UTC(2026, 5, 1, hour, 7), 'UTC');
      expect(label).toBe(`${String(hour).padStart(2, '0')}:07`);
    }
  });

  test.each(['', 'not a date', '2026-13-45T99:00:00Z', Number.NaN])(
    '%s gives empty words',
    (bad) => {
      expect(dayKey(bad, 'UTC')).toBe('');
      expect(timeLabel(bad, 'UTC')).toBe('');
      expect(dayLabel(bad, '2026-03-03T12:00:00Z', 'UTC')).toBe('');
    },
  );
});

describe('dayLabel', () => {
  test.each([
    // label of, now, zone, expected
    ['2026-03-03T00:01:00Z', '2026-03-03T12:00:00Z', 'Europe/London', 'Today'],
    ['2026-03-02T23:59:00Z', '2026-03-03T12:00:00Z', 'Europe/London', 'Yesterday'],
    ['2026-03-01T23:59:00Z', '2026-03-03T00:00:00Z', 'Europe/London', 'Sun 1 Mar'],
    ['2026-01-05T10:00:00Z', '2026-03-03T12:00:00Z', 'Europe/London', 'Mon 5 Jan'],
    ['2025-03-03T10:00:00Z', '2026-03-03T12:00:00Z', 'Europe/London', 'Mon 3 Mar 2025'],
    ['2025-12-19T10:00:00Z', '2026-03-03T12:00:00Z', 'Europe/London', 'Fri 19 Dec 2025'],
    // across the year boundary: yesterday is last year, the day before carries the year
    ['2025-12-31T20:00:00Z', '2026-01-01T09:00:00Z', 'Europe/London', 'Yesterday'],
    ['2025-12-30T20:00:00Z', '2026-01-01T09:00:00Z', 'Europe/London', 'Tue 30 Dec 2025'],
    // a UTC stamp just before midnight is already tomorrow in Tokyo and still today in New York
    ['2026-03-02T23:50:00Z', '2026-03-03T03:00:00Z', 'Asia/Tokyo', 'Today'],
    ['2026-03-02T23:50:00Z', '2026-03-03T03:00:00Z', 'UTC', 'Yesterday'],
    ['2026-03-03T02:00:00Z', '2026-03-03T12:00:00Z', 'America/New_York', 'Yesterday'],
  ])('%s seen at %s in %s is %s', (iso, now, zone, want) => {
    expect(dayLabel(iso, now, zone)).toBe(want);
  });

  test('on the day after the clocks go forward, "Yesterday" is the day of 24 hours ago', () => {
    // London's summer time starts 2026-03-29 01:00 UTC; that day has 23 hours. At 00:30 on
    // the 30th, 24 hours back is 23:30 on the 28th.
    const now = '2026-03-29T23:30:00Z';
    expect(dayKey(now, 'Europe/London')).toBe('2026-03-30');
    expect(dayLabel('2026-03-28T20:00:00Z', now, 'Europe/London')).toBe('Yesterday');
    expect(dayLabel('2026-03-29T11:00:00Z', now, 'Europe/London')).toBe('Sun 29 Mar');
    // An hour later, 24 hours back is the 29th again.
    const later = '2026-03-30T00:30:00Z';
    expect(dayLabel('2026-03-29T11:00:00Z', later, 'Europe/London')).toBe('Yesterday');
    expect(dayLabel('2026-03-28T20:00:00Z', later, 'Europe/London')).toBe('Sat 28 Mar');
  });

  test('on the day after the clocks go back, the 25-hour day is still yesterday', () => {
    // London's summer time ends 2026-10-25 01:00 UTC; that day has 25 hours.
    const now = '2026-10-26T00:15:00Z';
    expect(dayLabel('2026-10-25T00:30:00Z', now, 'Europe/London')).toBe('Yesterday');
    expect(dayLabel('2026-10-24T22:00:00Z', now, 'Europe/London')).toBe('Sat 24 Oct');
  });
});

describe("the device's time zone", () => {
  const savedZone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedZone;
    vi.useRealTimers();
  });

  test('is used when no zone is given, and a change of zone is picked up', () => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse('2026-03-03T12:00:00Z'));
    process.env.TZ = 'America/New_York';
    vi.advanceTimersByTime(60_000);
    const stamp = '2026-03-03T02:00:00Z';
    expect(dayKey(stamp)).toBe('2026-03-02');
    expect(timeLabel(stamp)).toBe('21:00');
    expect(dayLabel(stamp, Date.now())).toBe('Yesterday');

    // The ship crosses into another zone while the program runs.
    process.env.TZ = 'Asia/Tokyo';
    vi.advanceTimersByTime(60_000);
    expect(dayKey(stamp)).toBe('2026-03-03');
    expect(timeLabel(stamp)).toBe('11:00');
    expect(dayLabel(stamp, Date.now())).toBe('Today');
  });
});
