import { i18n, normalizeLanguage, switchLanguage, type Language } from '../i18n';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';
import { toast } from '../stores/toastStore';
import { queueConfigWrite } from './saveSettings';

const refreshTray = () =>
  commands.refreshTrayLabels().catch(() => {
    // The tray keeps its old labels until the next refresh.
  });

/**
 * The user picked an interface language: show it at once, remember it locally and relabel the
 * tray.
 *
 * Once the configuration has been read (the settings screen) the choice is stored at once, on
 * top of the saved configuration, like a recorded hotkey: the page, the tray and the next start
 * then agree, and Reset cannot leave the page in one language with another one stored. A failed
 * save puts the previous language back and says so. During the onboarding, whose configuration is
 * saved as a whole at every step, the choice goes into that configuration.
 */
export async function chooseLanguage(language: Language): Promise<void> {
  const store = useAppStore.getState();
  const saved = store.savedConfig;
  const chosen = switchLanguage(language);
  if (saved === null) {
    store.mergeConfig({ ui_language: chosen });
    await refreshTray();
    return;
  }
  const previous = normalizeLanguage(saved.ui_language);
  store.applyPersistedPatch({ ui_language: chosen });
  if (previous === chosen) return;
  try {
    // After any save still on its way, on top of what it stored: the saved copy read now could
    // lack what that save is storing (a key just typed) and would write it away.
    await queueConfigWrite(() => {
      const latest = useAppStore.getState().savedConfig ?? saved;
      return commands.updateConfig({ ...latest, ui_language: chosen });
    });
  } catch (error) {
    console.error('Failed to save the interface language:', error);
    useAppStore.getState().applyPersistedPatch({ ui_language: previous });
    switchLanguage(previous);
    const reason = typeof error === 'string' ? error : String(error);
    toast.error(`${i18n.t('settings.saveFailed')}: ${reason}`);
    return;
  }
  await refreshTray();
}
