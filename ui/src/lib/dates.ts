// Calendar dates as "YYYY-MM-DD" text, the form history timestamps start with.

const pad = (n: number) => String(n).padStart(2, '0');

/** The local calendar date (the home screen's "today" counter). */
export function localDate(now: Date): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The UTC calendar date (the history screen's day labels). */
export function utcDate(now: Date): string {
  return `${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}`;
}

const DAY_MS = 24 * 60 * 60 * 1000;

export function utcYesterday(now: Date): string {
  return utcDate(new Date(now.getTime() - DAY_MS));
}
