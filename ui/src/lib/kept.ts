import type { TFunction } from 'i18next';
import { localDate, localYesterday, formatDay } from './dates';
import { dayOf, timeOf } from './history';

/** "Today, 14:03", "Yesterday, 09:12", "11 March 2025, 18:40" in the page's language. */
export function keptWhen(createdAt: string, now: Date, t: TFunction, language: string): string {
  const day = dayOf(createdAt);
  const dayText =
    day === localDate(now)
      ? t('history.today')
      : day === localYesterday(now)
        ? t('history.yesterday')
        : formatDay(day, language);
  const time = timeOf(createdAt);
  return time ? `${dayText}, ${time}` : dayText;
}

/** The recording's length in seconds, with one decimal below ten seconds ("0.6", "42"). */
export function keptSeconds(durationMs: number, language: string): string {
  const seconds = Math.max(0, durationMs) / 1000;
  return new Intl.NumberFormat(language, {
    maximumFractionDigits: seconds < 10 ? 1 : 0,
    minimumFractionDigits: 0,
  }).format(seconds);
}
