import { describe, expect, test } from 'vitest';
import type { Message } from '../message';
import { buildRows, type TimelineRow } from './rows';

// Times are local wall-clock times, so the cases hold in every time zone the tests run in.
const NOW = new Date(2026, 2, 4, 12, 0).getTime();
const at = (day: number, hour: number, minute: number, second = 0) =>
  new Date(2026, 2, day, hour, minute, second).toISOString();

const ME = 'me';

interface Spec {
  id: string;
  from: string;
  createdAt: string;
  deleted?: boolean;
}

function message({ id, from, createdAt, deleted }: Spec): Message {
  return {
    id,
    conversationId: 'c',
    senderId: from,
    body: id,
    replyTo: null,
    clientSentAt: null,
    createdAt,
    editedAt: null,
    deletedAt: deleted ? createdAt : null,
    attachments: [],
  };
}

/** "day <label>" or "<id> own|other show|follow". */
function describeRow(row: TimelineRow): string {
  if (row.kind === 'day') return `day ${row.label}`;
  return `${row.key} ${row.own ? 'own' : 'other'} ${row.showSender ? 'show' : 'follow'}`;
}

describe('buildRows', () => {
  test.each<[string, Spec[], string[]]>([
    [
      'one sender 4:59 apart is one group',
      [
        { id: 'a', from: 'ann', createdAt: at(4, 9, 0) },
        { id: 'b', from: 'ann', createdAt: at(4, 9, 4, 59) },
      ],
      ['day Today', 'a other show', 'b other follow'],
    ],
    [
      'one sender 5:00 apart starts a new group',
      [
        { id: 'a', from: 'ann', createdAt: at(4, 9, 0) },
        { id: 'b', from: 'ann', createdAt: at(4, 9, 5) },
      ],
      ['day Today', 'a other show', 'b other show'],
    ],
    [
      'another sender in between breaks the group',
      [
        { id: 'a', from: 'ann', createdAt: at(4, 9, 0) },
        { id: 'b', from: ME, createdAt: at(4, 9, 1) },
        { id: 'c', from: 'ann', createdAt: at(4, 9, 2) },
        { id: 'd', from: ME, createdAt: at(4, 9, 2, 30) },
        { id: 'e', from: ME, createdAt: at(4, 9, 3) },
      ],
      ['day Today', 'a other show', 'b own show', 'c other show', 'd own show', 'e own follow'],
    ],
    [
      'a message after a deleted one of the same sender shows the sender again',
      [
        { id: 'a', from: 'ann', createdAt: at(4, 9, 0), deleted: true },
        { id: 'b', from: 'ann', createdAt: at(4, 9, 1) },
        { id: 'c', from: 'ann', createdAt: at(4, 9, 2) },
      ],
      ['day Today', 'a other show', 'b other show', 'c other follow'],
    ],
    [
      'just after midnight a new day starts, within five minutes too',
      [
        { id: 'a', from: 'ann', createdAt: at(3, 23, 58) },
        { id: 'b', from: 'ann', createdAt: at(4, 0, 1) },
      ],
      ['day Yesterday', 'a other show', 'day Today', 'b other show'],
    ],
    [
      'a pending row stamped before the last stored one still follows its group',
      [
        { id: 'a', from: ME, createdAt: at(4, 9, 10) },
        { id: 'b', from: ME, createdAt: at(4, 9, 8) },
      ],
      ['day Today', 'a own show', 'b own follow'],
    ],
    [
      'a pending row on an earlier day opens that day again',
      [
        { id: 'a', from: 'ann', createdAt: at(3, 22, 0) },
        { id: 'b', from: 'ann', createdAt: at(4, 9, 0) },
        { id: 'c', from: ME, createdAt: at(3, 23, 0) },
        { id: 'd', from: ME, createdAt: at(4, 9, 1) },
      ],
      [
        'day Yesterday',
        'a other show',
        'day Today',
        'b other show',
        'day Yesterday',
        'c own show',
        'day Today',
        'd own show',
      ],
    ],
    ['no messages give no rows', [], []],
  ])('%s', (_name, specs, want) => {
    const rows = buildRows(specs.map(message), ME, NOW);
    expect(rows.map(describeRow)).toEqual(want);
    // The widget caches row elements by key: two rows with one key would lose one.
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
  });

  test('day rows are keyed by the day and message rows by the message id', () => {
    const rows = buildRows(
      [
        message({ id: 'a', from: 'ann', createdAt: at(3, 22, 0) }),
        message({ id: 'b', from: 'ann', createdAt: at(4, 9, 0) }),
        message({ id: 'c', from: ME, createdAt: at(3, 23, 0) }),
      ],
      ME,
      NOW,
    );
    expect(rows.map((r) => r.key)).toEqual([
      'day-2026-03-03',
      'a',
      'day-2026-03-04',
      'b',
      'day-2026-03-03~2',
      'c',
    ]);
    const first = rows[1];
    expect(first?.kind === 'message' && first.time).toBe('22:00');
  });

  test('a message from last year carries the year in its day label', () => {
    const rows = buildRows(
      [
        message({ id: 'a', from: 'ann', createdAt: new Date(2025, 11, 19, 8).toISOString() }),
        message({ id: 'b', from: 'ann', createdAt: at(1, 8, 0) }),
      ],
      ME,
      NOW,
    );
    expect(rows.filter((r) => r.kind === 'day').map((r) => r.kind === 'day' && r.label)).toEqual([
      'Fri 19 Dec 2025',
      'Sun 1 Mar',
    ]);
  });
});
