import type { TFunction } from 'i18next';
import { localDate, localYesterday, formatDay } from './dates';
import { classifyPipelineError, type ErrorClass } from './classifyError';
import { dayOf, timeOf } from './history';

/**
 * The short label (a `capsule.errors` key) of why a dictation was kept. The reason is the native
 * error's display text: "API error 401: …", "Network error: …", "Timeout after 60.0s",
 * "Output failed: …", "Config error: …" (an error of a streaming service).
 */
export function keptReasonClass(reason: string): ErrorClass {
  const text = reason.trim().toLowerCase();
  if (text.startsWith('output failed')) return 'output_failed';
  if (text.startsWith('network error')) return 'stt_connection_failed';
  const cls = classifyPipelineError(reason);
  return cls === 'unknown' ? 'stt_failed' : cls;
}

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
