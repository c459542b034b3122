import { useEffect, useRef } from 'react';
import { useReducedMotion } from '../lib/useReducedMotion';
import { useAppStore } from '../stores/appStore';
import { barLook, LEVEL_BARS, STILL_BAR } from './level';

/** Seven bars that follow the input level on every display frame. */
export function LevelMeter() {
  const reduced = useReducedMotion();
  const bars = useRef<(HTMLSpanElement | null)[]>([]);

  useEffect(() => {
    const paint = (look: (i: number) => { height: number; opacity: number }) => {
      bars.current.forEach((bar, i) => {
        if (!bar) return;
        const { height, opacity } = look(i);
        bar.style.height = `${height}px`;
        bar.style.opacity = String(opacity);
      });
    };
    if (reduced) {
      paint(() => STILL_BAR);
      return;
    }
    let frame = 0;
    const tick = () => {
      const volume = useAppStore.getState().audioVolume;
      const now = performance.now();
      paint((i) => barLook(volume, i, now));
      frame = requestAnimationFrame(tick);
    };
    tick();
    return () => cancelAnimationFrame(frame);
  }, [reduced]);

  return (
    <span className="level-meter" aria-hidden="true">
      {Array.from({ length: LEVEL_BARS }, (_, i) => (
        <span
          key={i}
          className="level-bar"
          ref={(el) => {
            bars.current[i] = el;
          }}
        />
      ))}
    </span>
  );
}
