import { commands, HOTKEY_PAUSED, HOTKEY_TAKEN, type HotkeyStatus } from '../native';
import { useAppStore } from '../stores/appStore';

/**
 * What the screens tell the user about the shortcut: nothing, taken, refused for another reason,
 * or no global shortcut service in this session at all (the settings show what to bind then).
 */
export type HotkeyProblem =
  | { kind: 'taken'; shortcut: string }
  | { kind: 'failed'; shortcut: string; error: string }
  | { kind: 'unavailable'; shortcut: string }
  | null;
/** The "hotkey:status" payload or the `hotkey` of `get_status`; null for anything malformed. */
export function parseHotkeyStatus(value: unknown): HotkeyStatus | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.shortcut !== 'string' || typeof v.active !== 'boolean') return null;
  return {
    shortcut: v.shortcut,
    mode: typeof v.mode === 'string' ? v.mode : 'hold',
    backend: typeof v.backend === 'string' ? v.backend : 'none',
    active: v.active,
    error: typeof v.error === 'string' ? v.error : null,
  };
}

/**
 * A shortcut that does not work is worth a word, except while the settings screen records a new
 * one (it is paused on purpose then) or while it is still being registered.
 */
export function hotkeyProblem(status: HotkeyStatus | null): HotkeyProblem {
  if (status === null || status.active || status.error === HOTKEY_PAUSED) return null;
  if (status.backend === 'none') return { kind: 'unavailable', shortcut: status.shortcut };
  // No error yet: the registration is still under way (a desktop may be asking the user).
  if (status.error === null) return null;
  if (status.error === HOTKEY_TAKEN) return { kind: 'taken', shortcut: status.shortcut };
  return { kind: 'failed', shortcut: status.shortcut, error: status.error };
}

let eventsSeen = 0;

function take(value: unknown): void {
  const status = parseHotkeyStatus(value);
  if (status) useAppStore.getState().set({ hotkeyStatus: status });
}

/** The newest status, from a "hotkey:status" event. */
export function applyHotkeyStatus(payload: unknown): void {
  eventsSeen += 1;
  take(payload);
}

/**
 * Asks the native side for the status (at start-up and after each hotkey change, besides the
 * events). An event that arrives while the answer is on its way is newer than it, so the answer
 * is dropped then. A native side without the command leaves what is known.
 */
export async function readHotkeyStatus(): Promise<void> {
  const before = eventsSeen;
  try {
    const status = await commands.getStatus();
    if (eventsSeen === before) take(status.hotkey);
  } catch (error) {
    console.error('Failed to read the hotkey status:', error);
  }
}
