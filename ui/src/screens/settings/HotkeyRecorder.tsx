import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../stores/appStore';
import { useHotkeyRecorder } from './useHotkeyRecorder';

export function HotkeyRecorder() {
  const { t } = useTranslation();
  const hotkey = useAppStore((s) => s.config.hotkey);
  const { listening, pending, preview, error, press } = useHotkeyRecorder();

  let shown = hotkey;
  if (pending !== null) shown = pending;
  else if (listening) shown = preview || t('settings.pressKeyCombination');

  return (
    <div className="hotkey-recorder">
      <button
        type="button"
        className={listening ? 'hotkey-button listening' : 'hotkey-button'}
        aria-label={`${t('settings.hotkey')}: ${shown}`}
        data-testid="hotkey-button"
        onClick={press}
      >
        {shown}
      </button>
      {pending !== null && listening && (
        <p className="muted small hotkey-hint">{t('settings.clickToConfirm')}</p>
      )}
      {error && (
        <p className="error-text small" role="alert">
          {t('settings.hotkeyFailed')}: {error}
        </p>
      )}
    </div>
  );
}
