import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CloseIcon, CopyIcon, LoaderIcon, TrashIcon } from '../../components/icons';
import type { KeptRecording } from '../../config/types';
import { reloadHistory } from '../../events/subscribe';
import { keptFailure } from '../../lib/failure';
import { keptSeconds, keptWhen } from '../../lib/kept';
import {
  deleteKeptRecording,
  loadKeptRecordings,
  retryKeptRecording,
  useKeptStore,
} from '../../stores/keptStore';
import { askConfirm } from '../../stores/confirmStore';
import { toast } from '../../stores/toastStore';

const COPIED_NOTICE_MS = 1500;

function KeptEntry({ recording }: { recording: KeptRecording }) {
  const { t, i18n } = useTranslation();
  const busy = useKeptStore((s) => s.retrying.includes(recording.id));
  const error = useKeptStore((s) => s.errors[recording.id]);
  const when = keptWhen(recording.created_at, new Date(), t, i18n.language);
  // What happened in a sentence; the native text (a service's own answer) only on request.
  const failure = keptFailure(recording.reason, recording.code);

  const retry = async () => {
    if (await retryKeptRecording(recording.id)) void reloadHistory();
  };
  const remove = async () => {
    const yes = await askConfirm({
      message: t('history.kept.deleteConfirm'),
      confirmLabel: t('history.kept.deleteConfirmYes'),
      danger: true,
    });
    if (!yes) return;
    try {
      await deleteKeptRecording(recording.id);
    } catch (failure) {
      console.error('Failed to delete kept recording:', failure);
      toast.error(t('history.kept.failedToDelete'));
    }
  };

  return (
    <li className="card kept-entry" data-testid="kept-entry" aria-busy={busy}>
      <div className="entry-body">
        <p className="kept-reason kept-label">{t(`errors.${failure.kind}`)}</p>
        {failure.details && (
          <details className="kept-details">
            <summary className="muted small">{t('common.details')}</summary>
            <code className="muted small">{failure.details}</code>
          </details>
        )}
        <p className="entry-meta muted small">
          {when} ·{' '}
          {t('history.kept.seconds', {
            seconds: keptSeconds(recording.duration_ms, i18n.language),
          })}
          {recording.app_name && ` · ${recording.app_name}`}
        </p>
        {error !== undefined && !busy && (
          <p className="error-text small" role="alert">
            {t('history.kept.failedToRetry', { error })}
          </p>
        )}
      </div>
      <div className="entry-actions">
        <button
          type="button"
          className="btn btn-small"
          disabled={busy}
          aria-label={busy ? undefined : t('history.kept.retryLabel', { when })}
          onClick={() => void retry()}
        >
          {busy ? (
            <>
              <span className="kept-spinner" aria-hidden="true">
                <LoaderIcon />
              </span>
              {t('history.kept.retrying')}
            </>
          ) : (
            t('history.kept.retry')
          )}
        </button>
        <button
          type="button"
          className="icon-btn danger"
          disabled={busy}
          aria-label={t('history.kept.delete', { when })}
          onClick={() => void remove()}
        >
          <TrashIcon />
        </button>
      </div>
    </li>
  );
}

function RetriedEntry({ id, text }: { id: string; text: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.error('Failed to copy to clipboard:', error);
      toast.error(t('history.failedToCopy'));
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_NOTICE_MS);
  };

  return (
    <li className="card kept-entry kept-done" data-testid="kept-retried">
      <div className="entry-body">
        <p className="kept-label kept-done-label">{t('history.kept.transcribed')}</p>
        <p className="entry-text">{text}</p>
      </div>
      <div className="entry-actions">
        {copied && (
          <span className="copied small" role="status">
            {t('history.copied')}
          </span>
        )}
        <button
          type="button"
          className="icon-btn"
          aria-label={t('history.kept.copyResult')}
          onClick={() => void copy()}
        >
          <CopyIcon />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={t('history.kept.dismiss')}
          onClick={() => useKeptStore.getState().dismissRetried(id)}
        >
          <CloseIcon />
        </button>
      </div>
    </li>
  );
}

/**
 * The recordings of dictations that failed (the speech service, the key or the delivery), kept
 * on disk: each can be transcribed again with the settings of now, or deleted.
 */
export function KeptSection() {
  const { t } = useTranslation();
  const recordings = useKeptStore((s) => s.recordings);
  const retried = useKeptStore((s) => s.retried);

  useEffect(() => {
    void loadKeptRecordings();
  }, []);

  if (recordings.length === 0 && retried.length === 0) return null;
  return (
    <section className="kept" aria-labelledby="kept-title" data-testid="kept-section">
      <h2 id="kept-title" className="group-label kept-title">
        {t('history.kept.title')}
      </h2>
      {recordings.length > 0 && <p className="muted small kept-hint">{t('history.kept.hint')}</p>}
      <ul className="plain-list kept-list">
        {retried.map((r) => (
          <RetriedEntry key={`done-${r.id}`} id={r.id} text={r.text} />
        ))}
        {recordings.map((r) => (
          <KeptEntry key={r.id} recording={r} />
        ))}
      </ul>
    </section>
  );
}
