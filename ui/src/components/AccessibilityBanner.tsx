import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { isMacPlatform } from '../lib/platform';
import { CloseIcon } from './icons';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';

/** Above every screen on macOS while Sayo may not type into other programs. */
export function AccessibilityBanner() {
  if (!isMacPlatform()) return null;
  return <MacAccessibilityBanner />;
}

function MacAccessibilityBanner() {
  const { t } = useTranslation();
  const trusted = useAppStore((s) => s.accessibilityTrusted);
  const [dismissed, setDismissed] = useState(false);
  const [requested, setRequested] = useState(false);
  const [wasTrusted, setWasTrusted] = useState(trusted);

  // Losing the permission again brings a dismissed banner back.
  if (wasTrusted !== trusted) {
    setWasTrusted(trusted);
    if (!trusted) setDismissed(false);
  }

  useEffect(() => {
    if (trusted) return;
    const recheck = () => {
      commands
        .checkAccessibilityPermission()
        .then((value) => useAppStore.getState().set({ accessibilityTrusted: value }))
        .catch((error: unknown) =>
          console.error('Failed to check accessibility permission:', error),
        );
    };
    window.addEventListener('focus', recheck);
    return () => window.removeEventListener('focus', recheck);
  }, [trusted]);

  const shown = requested || (!trusted && !dismissed);
  if (!shown) return null;
  return (
    <div className="banner banner-warning" role="status">
      <span className="banner-text">
        {requested
          ? t('settings.restartToApply')
          : `${t('settings.accessibilityRequired')} — ${t('settings.accessibilityPermission')}`}
      </span>
      {requested ? (
        <button
          type="button"
          className="btn btn-small"
          onClick={() => void commands.restartApp().catch(() => undefined)}
        >
          {t('settings.restartNow')}
        </button>
      ) : (
        <button
          type="button"
          className="btn btn-small"
          onClick={() => {
            commands
              .requestAccessibilityPermission()
              .catch((error: unknown) => console.error('Permission request failed:', error))
              .finally(() => setRequested(true));
          }}
        >
          {t('settings.grantPermission')}
        </button>
      )}
      <button
        type="button"
        className="icon-btn"
        aria-label={t('common.dismiss')}
        title={t('common.dismiss')}
        onClick={() => {
          setDismissed(true);
          setRequested(false);
        }}
      >
        <CloseIcon />
      </button>
    </div>
  );
}
