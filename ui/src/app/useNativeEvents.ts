import { useEffect } from 'react';
import { subscribeNativeEvents } from '../events/subscribe';

/** Installs the window's native event listeners for as long as the root view is mounted. */
export function useNativeEvents(): void {
  useEffect(() => subscribeNativeEvents(), []);
}
