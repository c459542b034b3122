import { beforeAll, describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../config/types';
import { formatDay } from './dates';
import { countToday, dayOf, filterHistory, groupHistory, timeOf } from './history';

let nextId = 1;
const entry = (created_at: string, polished_text = 'text', app_name = 'App', raw_text = 'raw') =>
  ({ id: nextId++, created_at, polished_text, app_name, raw_text }) satisfies HistoryEntry;

// The dictation timestamps are local time. The unit tests run on a Moscow clock (UTC+3, see
// vite.config.ts), where the first three hours of a local day still belong to the previous UTC day.
beforeAll(() => {
  expect(new Date('2025-03-10T22:30:00Z').getTimezoneOffset()).toBe(-180);
});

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
  it('labels today and yesterday and keeps list order', () => {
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

describe('today and yesterday follow the local calendar day', () => {
  // 01:30 in Moscow on the 11th is still 22:30 of the 10th in UTC.
  const now = new Date('2025-03-10T22:30:00Z');
  const list = [
    entry('2025-03-11T01:10:00'), // written twenty minutes ago, Moscow time
    entry('2025-03-11T00:05:00'),
    entry('2025-03-10T23:40:00'), // last night
    entry('2025-03-09T12:00:00'),
  ];

  it('the home counter and the history agree on what "today" is', () => {
    expect(countToday(list, now)).toBe(2);
    expect(groupHistory(list, now).map((g) => [g.label, g.entries.length])).toEqual([
      [{ kind: 'today' }, 2],
      [{ kind: 'yesterday' }, 1],
      [{ kind: 'date', text: '2025-03-09' }, 1],
    ]);
  });

  it.each<[string, string, string]>([
    ['just after local midnight', '2025-03-10T21:01:00Z', '2025-03-10'],
    ['at midnight UTC', '2025-03-11T00:00:00Z', '2025-03-10'],
    ['across a new year', '2024-12-31T21:30:00Z', '2024-12-31'],
  ])('yesterday %s', (_name, instant, yesterday) => {
    const groups = groupHistory([entry(`${yesterday}T12:00:00`)], new Date(instant));
    expect(groups[0]!.label).toEqual({ kind: 'yesterday' });
  });
});

describe('older days are written out in the interface language', () => {
  it.each<[string, string, string]>([
    ['2025-03-01', 'ru', '1 марта 2025 г.'],
    ['2025-03-01', 'en', 'March 1, 2025'],
    ['2025-02-30', 'en', '2025-02-30'], // not a calendar date: shown as stored
    ['T09:00', 'ru', 'T09:00'],
  ])('%s in %s', (day, language, shown) => {
    expect(formatDay(day, language)).toBe(shown);
  });
});
