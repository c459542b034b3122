import { hasUnsavedDraft } from '../config/unsaved';
import type { AppConfig } from '../config/types';
import { hashForRoute, routeFromHash, setHash } from '../lib/routing';
import { commands, type KeptMainPage } from '../native';
import { useAppStore } from '../stores/appStore';

/**
 * A hidden main window gives its page up after a while; the page made when it is shown again
 * starts where this one was. The native side holds what the page hands over: the screen and the
 * settings draft while it holds unsaved edits. (The language needs no keeping: a choice is saved
 * at once, and the next page reads it with the configuration.) It is handed over when the window
 * is hidden, and as it changes while hidden (at most every HAND_OVER_MS).
 */
const HAND_OVER_MS = 250;

export function snapshotMainPage(): KeptMainPage {
  const s = useAppStore.getState();
  return {
    route: routeFromHash(window.location.hash),
    draft: hasUnsavedDraft(s)
      ? {
          config: s.config,
          saved_config: s.savedConfig,
          own_server_key: s.ownServerKey,
          saved_own_server_key: s.savedOwnServerKey,
        }
      : null,
  };
}

/** What an earlier page of the main window handed over; null when none did or it cannot be read. */
export async function readKeptMainPage(): Promise<KeptMainPage | null> {
  try {
    const kept = await commands.getMainPageState();
    return isKeptMainPage(kept) ? kept : null;
  } catch (error) {
    console.error("Failed to read the main window's kept state:", error);
    return null;
  }
}

function isKeptMainPage(value: unknown): value is KeptMainPage {
  if (value === null || typeof value !== 'object') return false;
  const v = value as Partial<KeptMainPage>;
  return typeof v.route === 'string';
}

/**
 * The edits of a kept draft, put on top of the configuration just read: only the fields the user
 * changed, so that what was saved meanwhile (the tray's switches, another window) stays.
 */
export function restoreKeptDraft(kept: KeptMainPage): void {
  const draft = kept.draft;
  if (!draft) return;
  const store = useAppStore.getState();
  const saved = store.savedConfig;
  if (saved !== null && draft.saved_config !== null) {
    const edits: Partial<Record<keyof AppConfig, unknown>> = {};
    for (const key of Object.keys(draft.config) as (keyof AppConfig)[]) {
      if (JSON.stringify(draft.config[key]) !== JSON.stringify(draft.saved_config[key]))
        edits[key] = draft.config[key];
    }
    if (Object.keys(edits).length > 0) store.setConfig({ ...saved, ...edits } as AppConfig);
    if (
      draft.saved_own_server_key !== null &&
      draft.own_server_key !== draft.saved_own_server_key
    ) {
      store.setOwnServerKey(draft.own_server_key);
    }
  }
}

/**
 * The kept screen, unless the page was sent elsewhere meanwhile (the tray's "Settings" that made
 * the window come back) or the page was opened on a screen of its own.
 */
export function restoreKeptRoute(kept: KeptMainPage, hashAtLoad: string): void {
  if (window.location.hash !== hashAtLoad || routeFromHash(hashAtLoad) !== 'home') return;
  const hash = hashForRoute(routeFromHash(`#/${kept.route}`));
  if (hash !== window.location.hash) setHash(hash);
}

/**
 * Hands the page's state over while the window is hidden (the only time its page can be given
 * up): at once when it becomes hidden, then after every change until it is shown again, when the
 * kept state is forgotten (a page that is up is the state). The function returned stops it.
 * Called once the page has taken up what an earlier one left, not before: a page still loading
 * would hand over its empty start.
 */
export function keepMainPage(): () => void {
  let sent = 'null';
  let timer: ReturnType<typeof setTimeout> | undefined;
  const hidden = () => document.visibilityState === 'hidden';
  const send = (state: KeptMainPage | null) => {
    const text = JSON.stringify(state);
    if (text === sent) return;
    sent = text;
    commands.setMainPageState(state).catch((error: unknown) => {
      // The next change tries again.
      sent = '';
      console.error("Failed to hand the main window's state over:", error);
    });
  };
  const handOver = () => {
    timer = undefined;
    if (hidden()) send(snapshotMainPage());
  };
  const soon = () => {
    if (hidden()) timer ??= setTimeout(handOver, HAND_OVER_MS);
  };
  const visibility = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (hidden()) handOver();
    else send(null);
  };
  const unsubscribe = useAppStore.subscribe(soon);
  window.addEventListener('hashchange', soon);
  document.addEventListener('visibilitychange', visibility);
  handOver();
  return () => {
    if (timer !== undefined) clearTimeout(timer);
    unsubscribe();
    window.removeEventListener('hashchange', soon);
    document.removeEventListener('visibilitychange', visibility);
  };
}
