import type { AppConfig } from '../config/types';
import { i18n } from '../i18n';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';

export type SaveOutcome = { ok: true } | { ok: false; message: string };

let lastWrite: Promise<unknown> = Promise.resolve();

/**
 * Runs the page's writes of the whole configuration one after another. Each one builds its record
 * when its turn comes, from the saved copy as the write before it left it: a record built earlier
 * would carry values from before that write and store them over it.
 */
export function queueConfigWrite<T>(write: () => Promise<T>): Promise<T> {
  const run = lastWrite.then(write, write);
  lastWrite = run.catch(() => undefined);
  return run;
}

/** The settings whose saved value changed between two saved copies. */
function changedBetween(before: AppConfig, after: AppConfig): Partial<AppConfig> {
  const changed: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(after)) {
    if (
      JSON.stringify(value) !== JSON.stringify((before as unknown as Record<string, unknown>)[key])
    ) {
      changed[key] = value;
    }
  }
  return changed as Partial<AppConfig>;
}

/**
 * Stores the working configuration and, when it was edited, the own server's key; start at
 * login is applied only when it changed. The saved copies move forward only when every call
 * succeeded, so a failure keeps the edits unsaved.
 * Changes stored elsewhere while the answer was on its way (the capsule's auto-hide item, a
 * recorded hotkey, the language; each reaches the saved copy as it is stored) stay in the saved
 * copy: the answer may arrive after their events.
 */
export function saveSettings(): Promise<SaveOutcome> {
  return queueConfigWrite(saveWorkingCopy);
}

async function saveWorkingCopy(): Promise<SaveOutcome> {
  const { config, savedConfig, ownServerKey, savedOwnServerKey } = useAppStore.getState();
  try {
    await commands.updateConfig(config);
    if (savedConfig !== null && config.auto_start !== savedConfig.auto_start) {
      await commands.setAutoStart(config.auto_start);
    }
    // The own server's key is stored apart from the record, and only when it was edited.
    if (ownServerKey !== (savedOwnServerKey ?? '')) {
      await commands.setOwnServerKey(ownServerKey);
    }
  } catch (error) {
    console.error('Failed to save settings:', error);
    // The native side answers with a plain text; say what failed in the user's language and
    // keep its reason.
    const reason = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    const failed = i18n.t('settings.saveFailed');
    return { ok: false, message: reason ? `${failed}: ${reason}` : failed };
  }
  const now = useAppStore.getState().savedConfig;
  const storedMeanwhile =
    savedConfig !== null && now !== null ? changedBetween(savedConfig, now) : {};
  useAppStore.getState().setSavedConfig({ ...config, ...storedMeanwhile });
  useAppStore.getState().setSavedOwnServerKey(ownServerKey);
  return { ok: true };
}

/** Clamps a slider value to 10..300 seconds in steps of 10. */
export function recordingSeconds(value: number): number {
  if (!Number.isFinite(value)) return 10;
  return Math.min(300, Math.max(10, Math.round(value / 10) * 10));
}
