import { useTranslation } from 'react-i18next';
import { isMacPlatform } from '../lib/platform';
import { useAppStore } from '../stores/appStore';

/**
 * Slot above every screen for the macOS text-insertion permission. Its request and restart flow
 * comes with the settings screen; here it only tells the user what is missing.
 */
export function AccessibilityBanner() {
  const { t } = useTranslation();
  const trusted = useAppStore((s) => s.accessibilityTrusted);
  if (trusted || !isMacPlatform()) return null;
  return (
    <div className="banner banner-warning" role="status">
      {t('settings.accessibilityRequired')} — {t('settings.accessibilityPermission')}
    </div>
  );
}
