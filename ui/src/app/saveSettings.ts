import { i18n } from '../i18n';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';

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
    // The native side answers with a plain text; say what failed in the user's language and
    // keep its reason.
    const reason = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    const failed = i18n.t('settings.saveFailed');
    return { ok: false, message: reason ? `${failed}: ${reason}` : failed };
  }
  useAppStore.getState().setSavedConfig(config);
  return { ok: true };
}

/** Clamps a slider value to 10..300 seconds in steps of 10. */
export function recordingSeconds(value: number): number {
  if (!Number.isFinite(value)) return 10;
  return Math.min(300, Math.max(10, Math.round(value / 10) * 10));
}
