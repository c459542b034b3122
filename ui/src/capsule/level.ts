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

/** One bar of the level meter at a moment: the level plus a small per-bar wobble. */
export function barLook(volume: number, index: number, nowMs: number): BarLook {
  const jitter = Math.sin(nowMs / 200 + index * 0.9) * 0.15;
  const m = clamp01((Number.isFinite(volume) ? volume : 0) + jitter);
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
