import { switchLanguage, type Language } from '../i18n';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';

/**
 * The user picked an interface language: show it at once, remember it locally, keep it in the
 * working configuration (saved with it) and relabel the tray.
 */
export function chooseLanguage(language: Language): void {
  const chosen = switchLanguage(language);
  useAppStore.getState().mergeConfig({ ui_language: chosen });
  commands.refreshTrayLabels().catch(() => {
    // The tray keeps its old labels until the next refresh.
  });
}
