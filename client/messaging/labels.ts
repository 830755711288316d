// The words under a message that tell where it is on its way: still on the device, on its
// way up, refused, stored, or read by someone.

import type { Message } from './message';
import type { OutboxEntry } from './outboxFormat';

export type DeliveryTone = 'pending' | 'failed' | 'done';

export interface DeliveryLabel {
  label: string;
  /** Becomes part of the row's class name. */
  tone: DeliveryTone;
}

/** Bytes of an entry's files uploaded so far, of all it has to upload. */
export interface UploadProgress {
  sent: number;
  total: number;
}

export function outboxLabel(
  entry: OutboxEntry,
  online: boolean,
  progress: UploadProgress | null,
): DeliveryLabel {
  switch (entry.state) {
    case 'queued':
      return {
        label: online ? 'Queued' : 'Queued · waiting for connection',
        tone: 'pending',
      };
    case 'sending':
      return {
        label: progress ? `Uploading ${uploadPercent(progress)} %` : 'Sending…',
        tone: 'pending',
      };
    case 'failed':
      return { label: `Not sent · ${entry.error ?? 'refused by the server'}`, tone: 'failed' };
  }
}

function uploadPercent({ sent, total }: UploadProgress): number {
  if (!(total > 0)) return 0;
  return Math.max(0, Math.min(100, Math.floor((sent / total) * 100)));
}

/**
 * "Delivered" once another member's read mark has reached the message, else "Sent".
 * `readMarks` are the other members' `lastReadAt` values; null marks are skipped.
 */
export function sentLabel(message: Message, readMarks: readonly (string | null)[]): DeliveryLabel {
  const read = readMarks.some(
    (mark) => mark !== null && compareInstants(mark, message.createdAt) >= 0,
  );
  return { label: read ? 'Delivered' : 'Sent', tone: 'done' };
}

/** The newest message of `userId` that is not deleted: the only one with a sent label. */
export function lastOwnMessageId(messages: readonly Message[], userId: string): string | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i]!;
    if (message.senderId === userId && message.deletedAt === null) return message.id;
  }
  return undefined;
}

// The backend writes time stamps with microseconds ("…08:15:00.123456+00:00"), finer than
// a Date holds, and a read mark is usually a message's own time stamp copied: comparing
// at millisecond precision would call a mark 0.5 ms before a message "at or after" it.
const ISO_INSTANT =
  /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?(Z|[+-]\d{2}(?::?\d{2})?)?$/i;

interface Precise {
  /** Whole seconds since the epoch, in milliseconds. */
  ms: number;
  /** The fraction of the second, as nine digits. */
  fraction: string;
}

function precise(text: string): Precise | null {
  const m = ISO_INSTANT.exec(text.trim());
  if (m) {
    let zone = m[4] ?? 'Z';
    if (/^[+-]\d{2}$/.test(zone)) zone += ':00';
    else if (/^[+-]\d{4}$/.test(zone)) zone = `${zone.slice(0, 3)}:${zone.slice(3)}`;
    const ms = Date.parse(`${m[1]}T${m[2]}${zone.toUpperCase()}`);
    if (Number.isFinite(ms)) return { ms, fraction: (m[3] ?? '').padEnd(9, '0').slice(0, 9) };
  }
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) return null;
  const whole = Math.floor(ms / 1000) * 1000;
  return {
    ms: whole,
    fraction: String(ms - whole)
      .padStart(3, '0')
      .padEnd(9, '0'),
  };
}

/**
 * Orders two time stamps as instants, to the nanosecond: negative, zero or positive. A
 * stamp that does not parse counts as before every other, so it never reads as "read".
 */
export function compareInstants(a: string, b: string): number {
  const x = precise(a);
  const y = precise(b);
  if (!x || !y) return x ? 1 : y ? -1 : 0;
  if (x.ms !== y.ms) return x.ms - y.ms;
  return x.fraction === y.fraction ? 0 : x.fraction < y.fraction ? -1 : 1;
}
