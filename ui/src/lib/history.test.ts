import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../config/types';
import { countToday, dayOf, filterHistory, groupHistory, timeOf } from './history';

let nextId = 1;
const entry = (created_at: string, polished_text = 'text', app_name = 'App', raw_text = 'raw') =>
  ({ id: nextId++, created_at, polished_text, app_name, raw_text }) satisfies HistoryEntry;

/**
 * A clock in a zone `offsetHours` east of UTC, whatever zone the tests run in: its local
 * calendar fields are shifted, its instant is the given one.
 */
function clockAt(utcIso: string, offsetHours: number): Date {
  const instant = new Date(utcIso);
  const wall = new Date(instant.getTime() + offsetHours * 3_600_000);
  return Object.assign(new Date(instant), {
    getFullYear: () => wall.getUTCFullYear(),
    getMonth: () => wall.getUTCMonth(),
    getDate: () => wall.getUTCDate(),
  });
}

describe('search', () => {
  const list = [
    entry('2025-03-10T09:00:00', 'Hello World', 'Mail', 'hello world'),
    entry('2025-03-10T09:05:00', 'Quarterly report', 'Editor', 'quarterly report'),
    entry('2025-03-10T09:10:00', 'Ping', 'Telegram', 'ping'),
  ];
  it.each<[string, string, string[]]>([
    ['empty search keeps all', '', ['Hello World', 'Quarterly report', 'Ping']],
    ['is case-sensitive on the text', 'World', ['Hello World']],
    ['matches the raw text', 'quarterly', ['Quarterly report']],
    ['matches the application', 'Telegram', ['Ping']],
    ['lower case does not find upper case', 'telegram', []],
  ])('%s', (_name, search, texts) => {
    expect(filterHistory(list, search).map((e) => e.polished_text)).toEqual(texts);
  });
});

describe('day grouping', () => {
  it('labels today and yesterday by the UTC date and keeps list order', () => {
    const now = new Date('2025-03-10T12:00:00Z');
    const groups = groupHistory(
      [
        entry('2025-03-10T11:00:00'),
        entry('2025-03-10T08:00:00'),
        entry('2025-03-09T23:00:00'),
        entry('2025-02-28T10:00:00'),
        entry('2025-03-10T07:00:00'), // out of order: joins the first group
      ],
      now,
    );
    expect(groups.map((g) => [g.label, g.entries.length])).toEqual([
      [{ kind: 'today' }, 3],
      [{ kind: 'yesterday' }, 1],
      [{ kind: 'date', text: '2025-02-28' }, 1],
    ]);
  });

  it('takes the part before the T, or before the first blank when that part is empty', () => {
    expect(dayOf('2025-03-10T09:00:00')).toBe('2025-03-10');
    expect(dayOf('T09:00 yesterday')).toBe('T09:00');
    expect(timeOf('2025-03-10T09:07:33')).toBe('09:07');
    expect(timeOf('2025-03-10 09:07:33')).toBe('');
  });
});

describe('today on the home screen vs today in the history', () => {
  // 23:30 UTC on the 10th is already the 11th in Tokyo (UTC+9).
  const now = clockAt('2025-03-10T23:30:00Z', 9);
  const list = [
    entry('2025-03-11T08:15:00'), // written this morning, Tokyo time
    entry('2025-03-11T07:00:00'),
    entry('2025-03-10T21:00:00'), // last evening
  ];

  it('counts entries of the local calendar date', () => {
    expect(countToday(list, now)).toBe(2);
  });

  it('groups by the UTC calendar date, so local-today entries are not "Today"', () => {
    expect(groupHistory(list, now).map((g) => g.label)).toEqual([
      { kind: 'date', text: '2025-03-11' },
      { kind: 'today' },
    ]);
  });

  it('agrees with the history when local and UTC dates coincide', () => {
    const utcNow = clockAt('2025-03-10T12:00:00Z', 0);
    expect(countToday(list, utcNow)).toBe(1);
  });
});
