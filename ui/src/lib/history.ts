import type { HistoryEntry } from '../config/types';
import { localDate, localYesterday } from './dates';

/** Entries whose text, raw text or application contains the search text, case-sensitively. */
export function filterHistory(entries: readonly HistoryEntry[], search: string): HistoryEntry[] {
  if (search === '') return [...entries];
  return entries.filter(
    (e) =>
      e.polished_text.includes(search) ||
      e.raw_text.includes(search) ||
      e.app_name.includes(search),
  );
}

/** The day part of a timestamp: before the "T", or before the first blank when that is empty. */
export function dayOf(createdAt: string): string {
  const beforeT = createdAt.split('T')[0] ?? '';
  return beforeT !== '' ? beforeT : (createdAt.split(' ')[0] ?? '');
}

/** "HH:MM" after the "T", or nothing. */
export function timeOf(createdAt: string): string {
  const t = createdAt.indexOf('T');
  return t < 0 ? '' : createdAt.slice(t + 1, t + 6);
}

export type DayLabel = { kind: 'today' } | { kind: 'yesterday' } | { kind: 'date'; text: string };

export interface HistoryGroup {
  day: string;
  label: DayLabel;
  entries: HistoryEntry[];
}

/**
 * Groups entries by day in order of first appearance. Timestamps are local time, so today and
 * yesterday are the local calendar dates too (the same day the home screen's counter uses).
 */
export function groupHistory(entries: readonly HistoryEntry[], now: Date): HistoryGroup[] {
  const today = localDate(now);
  const yesterday = localYesterday(now);
  const groups = new Map<string, HistoryGroup>();
  for (const entry of entries) {
    const day = dayOf(entry.created_at);
    let group = groups.get(day);
    if (!group) {
      const label: DayLabel =
        day === today
          ? { kind: 'today' }
          : day === yesterday
            ? { kind: 'yesterday' }
            : { kind: 'date', text: day };
      group = { day, label, entries: [] };
      groups.set(day, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}

/** The home screen's "today": held entries whose timestamp starts with today's local date. */
export function countToday(entries: readonly HistoryEntry[], now: Date): number {
  const today = localDate(now);
  return entries.filter((e) => e.created_at.startsWith(today)).length;
}
