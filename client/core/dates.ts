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

// format() is some twenty times faster than formatToParts(), so the plain text is used when
// it has the expected shape; the parts are the fallback for locale data that differs.
function parts(
  format: Intl.DateTimeFormat,
  date: Date,
): Partial<Record<Intl.DateTimeFormatPartTypes, string>> {
  const out: Partial<Record<Intl.DateTimeFormatPartTypes, string>> = {};
  for (const part of format.formatToParts(date)) out[part.type] = part.value;
  return out;
}

const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;
const CLOCK = /^\d{2}:\d{2}$/;
const SHORT_DATE = /^[^\s\d]+ \d{1,2} [^\s\d]+$/;

function formatDayKey(date: Date, timeZone: string | undefined): string {
  const format = formatter('day', timeZone);
  const text = format.format(date);
  if (DAY_KEY.test(text)) return text;
  const p = parts(format, date);
  return `${(p.year ?? '').padStart(4, '0')}-${p.month ?? ''}-${p.day ?? ''}`;
}

/** The calendar date of `instant` as "2026-03-03"; "" when it is not a valid time. */
export function dayKey(instant: Instant, timeZone?: string): string {
  const date = toDate(instant);
  return date ? formatDayKey(date, timeZone) : '';
}

/** The clock time as "09:05", always 24-hour with two-digit hours; "" when not a valid time. */
export function timeLabel(iso: Instant, timeZone?: string): string {
  const date = toDate(iso);
  if (!date) return '';
  const format = formatter('time', timeZone);
  const text = format.format(date);
  if (CLOCK.test(text)) return text;
  const p = parts(format, date);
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
  const { today, yesterday } = referenceDays(toDate(now) ?? new Date(), timeZone);
  const day = formatDayKey(date, timeZone);
  if (day === today) return 'Today';
  if (day === yesterday) return 'Yesterday';
  const format = formatter('label', timeZone);
  let short = format.format(date);
  if (!SHORT_DATE.test(short)) {
    const p = parts(format, date);
    short = `${p.weekday ?? ''} ${p.day ?? ''} ${p.month ?? ''}`;
  }
  return day.slice(0, 4) === today.slice(0, 4) ? short : `${short} ${Number(day.slice(0, 4))}`;
}

// A render labels many rows against the same "now": its two day keys are worked out once.
let reference = { at: Number.NaN, zone: '', today: '', yesterday: '' };

function referenceDays(
  now: Date,
  timeZone: string | undefined,
): { today: string; yesterday: string } {
  const zone = timeZone ?? currentDeviceZone();
  if (reference.at !== now.getTime() || reference.zone !== zone) {
    reference = {
      at: now.getTime(),
      zone,
      today: formatDayKey(now, zone),
      yesterday: formatDayKey(new Date(now.getTime() - DAY_MS), zone),
    };
  }
  return reference;
}
