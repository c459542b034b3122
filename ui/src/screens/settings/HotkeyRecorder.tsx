import { useTranslation } from 'react-i18next';
import { hotkeyProblem } from '../../app/hotkeyStatus';
import { useAppStore } from '../../stores/appStore';
import { useHotkeyRecorder } from './useHotkeyRecorder';

export function HotkeyRecorder() {
  const { t } = useTranslation();
  const hotkey = useAppStore((s) => s.config.hotkey);
  const { listening, pending, preview, error, refused, press } = useHotkeyRecorder();
  const problem = hotkeyProblem(useAppStore((s) => s.hotkeyStatus));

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
        <p className="muted small hotkey-hint" role="status">
          {t('settings.clickToConfirm')}
        </p>
      )}
      {refused !== null && listening && (
        <p className="error-text small" role="alert" data-testid="hotkey-refused">
          {t('settings.bareKeyRefused', { key: refused })}
        </p>
      )}
      {error && (
        <p className="error-text small" role="alert">
          {t('settings.hotkeyFailed')}: {error}
        </p>
      )}
      {/* A refusal just shown above already says it; while listening the user is choosing. A
          session without a shortcut service has its own notice below. */}
      {problem && problem.kind !== 'unavailable' && !error && !listening && (
        <p className="error-text small" role="alert" data-testid="hotkey-problem">
          {problem.kind === 'taken'
            ? t('settings.hotkeyTaken', { hotkey: problem.shortcut })
            : t('settings.hotkeyInactive', { hotkey: problem.shortcut, error: problem.error })}
        </p>
      )}
    </div>
  );
}
