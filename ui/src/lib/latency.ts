import type { HistoryEntry, LatencyStats } from '../config/types';

/** The native side's window: the newest this many dictations that have a time. */
export const LATENCY_WINDOW = 100;
/** The sparkline's span: the newest this many dictations. */
export const SPARKLINE_SPAN = 50;

/** Nearest rank: the smallest value with at least `percent` percent of the values at or below it. */
export function nearestRank(values: readonly number[], percent: number): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length, Math.max(1, Math.ceil((percent * sorted.length) / 100)));
  return sorted[rank - 1] ?? null;
}

const timeOf = (e: HistoryEntry) =>
  typeof e.release_to_text_ms === 'number' ? e.release_to_text_ms : null;

/** `get_latency_stats` over a newest-first history, as the native side computes it. */
export function latencyStats(history: readonly HistoryEntry[]): LatencyStats {
  const times = history
    .map(timeOf)
    .filter((t): t is number => t !== null)
    .slice(0, LATENCY_WINDOW);
  return { count: times.length, p50_ms: nearestRank(times, 50), p95_ms: nearestRank(times, 95) };
}

/** The times of the newest `SPARKLINE_SPAN` dictations that have one, oldest first. */
export function sparklineTimes(history: readonly HistoryEntry[]): number[] {
  return history
    .slice(0, SPARKLINE_SPAN)
    .map(timeOf)
    .filter((t): t is number => t !== null)
    .reverse();
}

/**
 * The points of a polyline through `values` in a `width` x `height` box: evenly spaced, the
 * largest value at the top, zero at the bottom. One value is drawn as a flat line.
 */
export function sparklinePoints(values: readonly number[], width: number, height: number): string {
  if (values.length === 0) return '';
  const max = Math.max(...values, 1);
  const y = (v: number) => (height - (v / max) * height).toFixed(1);
  const [only] = values;
  if (values.length === 1 && only !== undefined) return `0,${y(only)} ${width},${y(only)}`;
  const step = width / (values.length - 1);
  return values.map((v, i) => `${(i * step).toFixed(1)},${y(v)}`).join(' ');
}

/** "850 ms" below ten seconds, else "12.3 s"; a dash when there is no figure. */
export function formatLatency(ms: number | null, unit: { ms: string; s: string }): string {
  if (ms === null) return '—';
  if (ms < 10000) return `${Math.round(ms)} ${unit.ms}`;
  return `${(ms / 1000).toFixed(1)} ${unit.s}`;
}
