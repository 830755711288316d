// A conversation's messages as the rows the timeline shows: a day row wherever the
// calendar day changes, then the message rows, grouped so that a run of one sender's
// messages a few minutes apart shows the sender once.

import { dayKey, dayLabel, timeLabel, type Instant } from '../../core/dates';
import type { Message } from '../message';

/** Messages of one sender less than this far apart form one group. */
export const FOLLOW_UP_MS = 300_000;

export interface DayRow {
  kind: 'day';
  /** "day-" and the day key; unique within one list of rows (see `buildRows`). */
  key: string;
  /** "Today", "Yesterday" or the short date. */
  label: string;
}

export interface MessageRow {
  kind: 'message';
  /** The message id (unique within one list of rows). */
  key: string;
  message: Message;
  /** Sent by the signed-in user. */
  own: boolean;
  /** False for a follow-up inside a group. */
  showSender: boolean;
  /** The clock time of `createdAt`. */
  time: string;
}

export type TimelineRow = DayRow | MessageRow;

/**
 * The rows for `messages` in the order given: the chat screen passes the stored messages
 * in ascending order followed by the pending outbox messages.
 *
 * A pending message was stamped by the device's clock and may fall on a day before the
 * newest stored one, so the same day can open twice in one list. The timeline caches row
 * elements by key, and two rows with one key would share one element and one of them
 * would vanish: a key that has been given already gets "~2", "~3", … added.
 */
export function buildRows(
  messages: readonly Message[],
  myUserId: string,
  now: Instant,
): TimelineRow[] {
  const rows: TimelineRow[] = [];
  const seen = new Map<string, number>();
  const unique = (key: string): string => {
    const times = (seen.get(key) ?? 0) + 1;
    seen.set(key, times);
    return times === 1 ? key : `${key}~${times}`;
  };

  let previous: Message | null = null;
  let previousDay = '';
  let previousAt = Number.NaN;
  for (const message of messages) {
    const day = dayKey(message.createdAt);
    const at = Date.parse(message.createdAt);
    const newDay = previous === null || day !== previousDay;
    if (newDay) {
      rows.push({
        kind: 'day',
        key: unique(`day-${day}`),
        label: dayLabel(message.createdAt, now),
      });
    }
    // A negative gap (clocks of different devices, a pending row after newer stored ones)
    // counts as close; a time that does not parse never joins a group.
    const followUp =
      previous !== null &&
      !newDay &&
      previous.senderId === message.senderId &&
      previous.deletedAt === null &&
      at - previousAt < FOLLOW_UP_MS;
    rows.push({
      kind: 'message',
      key: unique(message.id),
      message,
      own: message.senderId === myUserId,
      showSender: !followUp,
      time: timeLabel(message.createdAt),
    });
    previous = message;
    previousDay = day;
    previousAt = at;
  }
  return rows;
}
