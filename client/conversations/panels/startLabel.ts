// "Started 3 Mar 2026 · 2 months ago" under a channel's member list. The age counts calendar
// dates in the device's time zone, so a channel made late yesterday evening reads
// "yesterday" this morning, however few hours have passed.

import { dayKey, type Instant } from '../../core/dates';

interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

function calendarDate(instant: Instant, timeZone: string | undefined): CalendarDate | null {
  const key = dayKey(instant, timeZone);
  if (!key) return null;
  const [year, month, day] = key.split('-').map(Number) as [number, number, number];
  return { year, month, day };
}

function daysBetween(from: CalendarDate, to: CalendarDate): number {
  const start = Date.UTC(from.year, from.month - 1, from.day);
  const end = Date.UTC(to.year, to.month - 1, to.day);
  return Math.round((end - start) / 86_400_000);
}

function counted(n: number, unit: 'day' | 'month' | 'year'): string {
  return `${n} ${unit}${n === 1 ? '' : 's'} ago`;
}

/** How long ago `created` was, on calendar dates: "today", "yesterday", "12 days ago", … */
export function channelAge(created: Instant, now: Instant, timeZone?: string): string {
  const from = calendarDate(created, timeZone);
  const to = calendarDate(now, timeZone);
  if (!from || !to) return '';
  const d = daysBetween(from, to);
  if (d <= 0) return 'today';
  if (d === 1) return 'yesterday';
  if (d < 60) return counted(d, 'day');
  let m = (to.year - from.year) * 12 + (to.month - from.month);
  if (to.day < from.day) m -= 1;
  if (m < 24) return counted(m, 'month');
  return counted(Math.floor(m / 12), 'year');
}

/** The whole label, or "" when `created` is not a time. */
export function startedLabel(created: Instant, now: Instant, timeZone?: string): string {
  const age = channelAge(created, now, timeZone);
  if (!age) return '';
  // Built per call: the label is drawn only when the members card changes, and a formatter
  // made earlier would keep a time zone the device may have left since.
  const format = new Intl.DateTimeFormat('en-GB', {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    timeZone,
  });
  return `Started ${format.format(new Date(created))} · ${age}`;
}
