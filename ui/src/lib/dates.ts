// Calendar dates as "YYYY-MM-DD" text, the form history timestamps start with.

const pad = (n: number) => String(n).padStart(2, '0');

/** The local calendar date: the day history timestamps (written in local time) belong to. */
export function localDate(now: Date): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The local calendar date of the day before: a calendar step, right across DST changes. */
export function localYesterday(now: Date): string {
  return localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12));
}

/**
 * A "YYYY-MM-DD" day written out in a language ("11 марта 2025 г.", "March 11, 2025"); any
 * other text is returned as it is.
 */
export function formatDay(day: string, language: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  if (Number.isNaN(date.getTime()) || localDate(date) !== day) return day;
  return new Intl.DateTimeFormat(language, {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  }).format(date);
}
