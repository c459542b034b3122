import { useEffect, useState } from 'react';
import { DEMO_DURATIONS, nextDemoPhase, revealIntervalMs, type DemoPhase } from './demo';

export interface DemoView {
  phase: DemoPhase;
  /** Whole seconds into the recording phase. */
  seconds: number;
  /** Characters of the demo text shown while transcribing. */
  revealed: number;
}

/** Runs the phase machine; entering "idle" starts the counters from zero again. */
export function useDemoLoop(text: string): DemoView {
  const [view, setView] = useState<DemoView>({ phase: 'idle', seconds: 0, revealed: 0 });
  const { phase } = view;

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    timers.push(
      setTimeout(() => {
        const next = nextDemoPhase(phase);
        setView((v) =>
          next === 'idle' ? { phase: 'idle', seconds: 0, revealed: 0 } : { ...v, phase: next },
        );
      }, DEMO_DURATIONS[phase]),
    );
    if (phase === 'recording') {
      const tick = setInterval(() => setView((v) => ({ ...v, seconds: v.seconds + 1 })), 1000);
      return () => {
        timers.forEach(clearTimeout);
        clearInterval(tick);
      };
    }
    if (phase === 'transcribing') {
      const tick = setInterval(
        () => setView((v) => ({ ...v, revealed: Math.min(text.length, v.revealed + 1) })),
        revealIntervalMs(text),
      );
      return () => {
        timers.forEach(clearTimeout);
        clearInterval(tick);
      };
    }
    return () => timers.forEach(clearTimeout);
  }, [phase, text]);

  return view;
}
