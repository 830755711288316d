// The words shown beside messages and files for a moment in time: its calendar day, its
// clock time and its day label ("Today", "Yesterday", "Tue 3 Mar"). Everything is read in
// the device's time zone; the optional zone argument exists so tests can pin one.
//
// A time stamp that does not parse gives empty words rather than an exception, so one bad
// row from the backend cannot break the rendering of a whole timeline.

export type Instant = Date | number | string;

const DAY_MS = 86_400_000;

// Intl formatters are costly to build and a timeline asks for hundreds of labels per
// render, so one formatter per kind and zone is kept.
const formatters = new Map<string, Intl.DateTimeFormat>();

// The device's zone changes while the program runs (a ship crosses into the next zone),
// and a formatter keeps the zone it was made with, so the zone is looked up again now and
// then. Looking it up costs tens of microseconds, too much to do for every label.
const ZONE_RECHECK_MS = 10_000;
let deviceZone = { name: '', checkedAt: -Infinity };

function currentDeviceZone(): string {
  const now = Date.now();
  if (!deviceZone.name || Math.abs(now - deviceZone.checkedAt) >= ZONE_RECHECK_MS) {
    deviceZone = { name: new Intl.DateTimeFormat().resolvedOptions().timeZone, checkedAt: now };
  }
  return deviceZone.name;
}

function formatter(kind: 'day' | 'time' | 'label', zone: string | undefined): Intl.DateTimeFormat {
  const timeZone = zone ?? currentDeviceZone();
  const key = `${kind}|${timeZone}`;
  let found = formatters.get(key);
  if (!found) {
    switch (kind) {
      case 'day':
        found = new Intl.DateTimeFormat('en-CA', {
          year: 'numeric',
          month: '2-digit',
          day: '2-digit',
          timeZone,
        });
        break;
      case 'time':
        found = new Intl.DateTimeFormat('en-GB', {
          hour: '2-digit',
          minute: '2-digit',
          hourCycle: 'h23',
          timeZone,
        });
        break;
      case 'label':
        found = new Intl.DateTimeFormat('en-GB', {
          weekday: 'short',
          day: 'numeric',
          month: 'short',
          year: 'numeric',
          timeZone,
        });
        break;
    }
    formatters.set(key, found);
  }
  return found;
}

function toDate(value: Instant): Date | null {
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function parts(
  format: Intl.DateTimeFormat,
  date: Date,
): Partial<Record<Intl.DateTimeFormatPartTypes, string>> {
  const out: Partial<Record<Intl.DateTimeFormatPartTypes, string>> = {};
  for (const part of format.formatToParts(date)) out[part.type] = part.value;
  return out;
}

/** The calendar date of `instant` as "2026-03-03"; "" when it is not a valid time. */
export function dayKey(instant: Instant, timeZone?: string): string {
  const date = toDate(instant);
  if (!date) return '';
  const p = parts(formatter('day', timeZone), date);
  return `${(p.year ?? '').padStart(4, '0')}-${p.month ?? ''}-${p.day ?? ''}`;
}

/** The clock time as "09:05", always 24-hour with two-digit hours; "" when not a valid time. */
export function timeLabel(iso: Instant, timeZone?: string): string {
  const date = toDate(iso);
  if (!date) return '';
  const p = parts(formatter('time', timeZone), date);
  return `${p.hour ?? ''}:${p.minute ?? ''}`;
}

/**
 * "Today", "Yesterday", or the short date ("Tue 3 Mar"), with the year added only when
 * it is not the current one ("Fri 19 Dec 2025"). "Yesterday" is the day of exactly
 * 24 hours before now, so on a day with a clock change it follows that instant's date.
 */
export function dayLabel(iso: Instant, now: Instant, timeZone?: string): string {
  const date = toDate(iso);
  if (!date) return '';
  const nowDate = toDate(now) ?? new Date();
  const day = dayKey(date, timeZone);
  const today = dayKey(nowDate, timeZone);
  if (day === today) return 'Today';
  if (day === dayKey(nowDate.getTime() - DAY_MS, timeZone)) return 'Yesterday';
  const p = parts(formatter('label', timeZone), date);
  const short = `${p.weekday ?? ''} ${p.day ?? ''} ${p.month ?? ''}`;
  return day.slice(0, 4) === today.slice(0, 4) ? short : `${short} ${p.year ?? ''}`;
}
