import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { saveSettings } from '../../app/saveSettings';
import { LoaderIcon } from '../../components/icons';
import { hasUnsavedDraft } from '../../config/unsaved';
import { useAppStore } from '../../stores/appStore';

/** How long "Save" stays in the success colour after a save. */
export const SAVED_NOTICE_MS = 1500;

type Status = { kind: 'idle' } | { kind: 'success' } | { kind: 'error'; message: string };

/** Slides in while the working copy differs from the stored one; offers Reset and Save. */
export function UnsavedBar() {
  const { t } = useTranslation();
  const unsaved = useAppStore(hasUnsavedDraft);
  const [status, setStatus] = useState<Status>({ kind: 'idle' });
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (status.kind !== 'success') return;
    const timer = setTimeout(() => setStatus({ kind: 'idle' }), SAVED_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [status]);

  const save = async () => {
    if (saving) return;
    setSaving(true);
    const outcome = await saveSettings();
    setSaving(false);
    setStatus(outcome.ok ? { kind: 'success' } : { kind: 'error', message: outcome.message });
  };

  const reset = () => {
    setStatus({ kind: 'idle' });
    useAppStore.getState().resetConfig();
  };

  let text = t('settings.unsavedChanges');
  if (status.kind === 'error') text = status.message;
  else if (status.kind === 'success') text = t('common.save');

  return (
    <div
      className={`unsaved-bar status-${status.kind}${unsaved ? ' shown' : ''}`}
      data-testid="unsaved-bar"
      aria-hidden={!unsaved}
      inert={!unsaved}
    >
      <span className="unsaved-text" role="status">
        {text}
      </span>
      <div className="unsaved-actions">
        <button type="button" className="btn" disabled={saving} onClick={reset}>
          {t('settings.reset')}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={saving}
          onClick={() => void save()}
        >
          {saving && <LoaderIcon />}
          {t(saving ? 'common.saving' : 'common.save')}
        </button>
      </div>
    </div>
  );
}
