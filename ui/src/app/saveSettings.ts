import { commands } from '../native';
import { useAppStore } from '../stores/appStore';

export const SAVE_FAILED_TEXT = 'Failed to save settings';

export type SaveOutcome = { ok: true } | { ok: false; message: string };

/**
 * Stores the working configuration; start at login is applied only when it changed. The saved
 * copy moves forward only when every call succeeded, so a failure keeps the edits unsaved.
 */
export async function saveSettings(): Promise<SaveOutcome> {
  const { config, savedConfig } = useAppStore.getState();
  try {
    await commands.updateConfig(config);
    if (savedConfig !== null && config.auto_start !== savedConfig.auto_start) {
      await commands.setAutoStart(config.auto_start);
    }
  } catch (error) {
    console.error('Failed to save settings:', error);
    return { ok: false, message: error instanceof Error ? error.message : SAVE_FAILED_TEXT };
  }
  useAppStore.getState().setSavedConfig(config);
  return { ok: true };
}

/** Clamps a slider value to 10..300 seconds in steps of 10. */
export function recordingSeconds(value: number): number {
  if (!Number.isFinite(value)) return 10;
  return Math.min(300, Math.max(10, Math.round(value / 10) * 10));
}
