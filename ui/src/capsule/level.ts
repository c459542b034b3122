export const LEVEL_BARS = 7;
export const BAR_MIN_HEIGHT = 3;
export const BAR_MAX_HEIGHT = 16;

export interface BarLook {
  height: number;
  opacity: number;
}

/** Reduced motion: every bar rests half-way, without a frame loop. */
export const STILL_BAR: BarLook = { height: 9.5, opacity: 0.7 };

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The quietest level the meter shows; below it the bars rest. */
export const METER_FLOOR_DBFS = -60;

/**
 * How far up the meter a level reaches (0..1). The native side sends the input's RMS as a
 * fraction of full scale; ears hear loudness in decibels, and normal speech sits around
 * -30…-15 dBFS (RMS 0.03…0.18), which a linear meter would show as nearly flat bars. So the
 * meter spans -60…0 dBFS evenly: speech at -21 dBFS fills about two thirds of it.
 */
export function meterFill(rms: number): number {
  if (!Number.isFinite(rms) || rms <= 0) return 0;
  const dbfs = 20 * Math.log10(rms);
  return clamp01((dbfs - METER_FLOOR_DBFS) / -METER_FLOOR_DBFS);
}

/** One bar of the level meter at a moment: the level plus a small per-bar wobble. */
export function barLook(volume: number, index: number, nowMs: number): BarLook {
  const jitter = Math.sin(nowMs / 200 + index * 0.9) * 0.15;
  const m = clamp01(meterFill(volume) + jitter);
  return {
    height: BAR_MIN_HEIGHT + (BAR_MAX_HEIGHT - BAR_MIN_HEIGHT) * m,
    opacity: Math.max(0.5, m),
  };
}

/** Elapsed seconds as zero-padded minutes:seconds. */
export function formatElapsed(totalSeconds: number): string {
  const minutes = Math.floor(totalSeconds / 60);
  const seconds = totalSeconds % 60;
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}`;
}
