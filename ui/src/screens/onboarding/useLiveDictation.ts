import { useEffect, useState } from 'react';
import { listen, type Unlisten } from '../../native';
import { useAppStore } from '../../stores/appStore';
import { LIVE_EVENTS, liveStep, type LiveDictation } from './live';

/**
 * Follows the dictations made while the step is on screen; null until the first begins. The
 * step tells their failures itself, so the main window's failure notices stay away meanwhile.
 */
export function useLiveDictation(): LiveDictation | null {
  const [view, setView] = useState<LiveDictation | null>(null);
  useEffect(() => {
    useAppStore.getState().set({ dictationOnScreen: true });
    let active = true;
    const unlisteners: Unlisten[] = [];
    for (const name of LIVE_EVENTS) {
      listen(name, (payload) => setView((v) => liveStep(v, name, payload))).then(
        (unlisten) => {
          if (active) unlisteners.push(unlisten);
          else unlisten();
        },
        (error: unknown) => console.error(`Failed to register listener for "${name}":`, error),
      );
    }
    return () => {
      useAppStore.getState().set({ dictationOnScreen: false });
      active = false;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, []);
  return view;
}
