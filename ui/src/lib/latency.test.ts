import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../config/types';
import {
  formatLatency,
  latencyStats,
  nearestRank,
  sparklinePoints,
  sparklineTimes,
} from './latency';

const row = (id: number, ms: number | null | undefined): HistoryEntry => ({
  id,
  raw_text: 't',
  polished_text: 't',
  app_name: '',
  created_at: '2025-03-01T09:00:00',
  release_to_text_ms: ms,
});

describe('latency figures', () => {
  it.each([
    [[], null, null],
    [[640], 640, 640],
    [[900, 100], 100, 900],
    [[300, 100, 200], 200, 300],
    [[5, 1, 4, 2, 3], 3, 5],
  ])('nearest rank of %j: median %j, 95th %j', (values, p50, p95) => {
    expect(nearestRank(values, 50)).toBe(p50);
    expect(nearestRank(values, 95)).toBe(p95);
  });

  it('counts the newest hundred timed rows, newest first, skipping untimed ones', () => {
    // ids 150..1, newest first; every third untimed, the rest timed by their id.
    const history = Array.from({ length: 150 }, (_, i) => 150 - i).map((id) =>
      row(id, id % 3 === 0 ? null : id),
    );
    const stats = latencyStats(history);
    expect(stats.count).toBe(100);
    const timed = history.filter((r) => r.id % 3 !== 0).slice(0, 100);
    const sorted = timed.map((r) => r.id).sort((a, b) => a - b);
    expect(stats.p50_ms).toBe(sorted[49]);
    expect(stats.p95_ms).toBe(sorted[94]);
    expect(latencyStats([row(1, null), row(2, undefined)])).toEqual({
      count: 0,
      p50_ms: null,
      p95_ms: null,
    });
  });

  it('plots the newest fifty dictations oldest first, scaled to the box', () => {
    const history = Array.from({ length: 60 }, (_, i) => row(60 - i, i === 3 ? null : 60 - i));
    const times = sparklineTimes(history);
    expect(times).toHaveLength(49); // fifty rows, one without a time
    expect(times[0]).toBe(11);
    expect(times.at(-1)).toBe(60);
    expect(sparklinePoints([0, 50, 100], 200, 32)).toBe('0.0,32.0 100.0,16.0 200.0,0.0');
    expect(sparklinePoints([400], 200, 32)).toBe('0,0.0 200,0.0');
    expect(sparklinePoints([], 200, 32)).toBe('');
  });

  it.each([
    [null, '—'],
    [850, '850 ms'],
    [9999, '9999 ms'],
    [12345, '12.3 s'],
  ])('formats %j as %j', (ms, text) => {
    expect(formatLatency(ms, { ms: 'ms', s: 's' })).toBe(text);
  });
});
