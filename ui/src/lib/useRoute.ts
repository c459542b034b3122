import { useSyncExternalStore } from 'react';
import { routeFromHash, type Route } from './routing';

function subscribe(onChange: () => void) {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

/** The main window's current screen; follows every fragment change. */
export function useRoute(): Route {
  return useSyncExternalStore(subscribe, () => routeFromHash(window.location.hash));
}
