import type { DispatchFunction } from './protocol';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

const listeners = new Map<string, Set<EventHandler>>();

/**
 * Events that reach the page before it has subscribed anything (the native side sends what was
 * meant for a page still coming up, such as the tray's "open the settings", once the page has
 * spoken to it, which can be before the root view has mounted). Given to the listeners in the
 * order they came, right after the first subscriptions; from then on the page listens itself.
 */
let early: [string, unknown][] | undefined = [];
/**
 * A page made after its window went without one for a while gets what queued up meanwhile: past
 * this many, the oldest go, so that what made the window come back (the tray's "Settings") stays.
 */
export const MAX_EARLY_EVENTS = 100;

function deliver(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  // Copy first: a handler may unlisten itself (or others) while we iterate.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`Listener for "${name}" failed:`, error);
    }
  }
}

const dispatch: DispatchFunction = (name, payload) => {
  if (early) {
    if (name === 'audio:volume') return;
    if (early.length >= MAX_EARLY_EVENTS) early.shift();
    early.push([name, payload]);
    return;
  }
  deliver(name, payload);
};

/**
 * For tests that play a page load in one module instance: with nothing subscribed, the page holds
 * its events again, and what an earlier test left unheard is forgotten.
 */
export function holdEventsAsAFreshPage(): void {
  const subscribed = [...listeners.values()].some((set) => set.size > 0);
  early = subscribed ? undefined : [];
}

function replayEarlyEvents(): void {
  const events = early ?? [];
  early = undefined;
  for (const [name, payload] of events) deliver(name, payload);
}

// Installed when this module loads, so it exists before anything subscribes and before the
// native side sends its first event.
if (typeof window !== 'undefined') {
  window.__sayo_dispatch = dispatch;
}

/**
 * Subscribes to a native event. Resolves with the function that removes the subscription;
 * rejects (with a plain text) when the name cannot be subscribed.
 */
export function listen(name: string, handler: EventHandler): Promise<Unlisten> {
  if (!/^[a-z_]+(:[a-z_]+)?$/.test(name)) {
    return Promise.reject(`Invalid event name: ${name}`);
  }
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  // Wrap so that subscribing the same function twice gives two independent subscriptions.
  const entry: EventHandler = (payload) => handler(payload);
  set.add(entry);
  // Once the subscriptions made together with this one are in place.
  if (early) queueMicrotask(replayEarlyEvents);
  return Promise.resolve(() => {
    listeners.get(name)?.delete(entry);
  });
}

/** Number of live subscriptions of an event (diagnostics and tests). */
export function listenerCount(name: string): number {
  return listeners.get(name)?.size ?? 0;
}
