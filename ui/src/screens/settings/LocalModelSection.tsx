import { useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FailureNote } from '../../components/FailureNote';
import { Switch } from '../../components/Switch';
import { downloadFailureKind, type DownloadFailureKind } from '../../lib/downloadFailure';
import { commands } from '../../native';
import type {
  LocalWhisperInfo,
  LocalWhisperSettings,
  ModelDownloadProgress,
} from '../../native/commands';
import { listen } from '../../native/events';

const MB = 1_000_000;

type Download =
  | { kind: 'idle' }
  | { kind: 'running'; id: string; received: number; total: number | null }
  | { kind: 'failed'; reason: string; why: DownloadFailureKind };

/**
 * The local speech provider's model: a file of the user's, or one of the catalogue downloaded
 * with a progress bar; when it is unloaded; and the loaded model's memory and load time.
 */
export function LocalModelSection() {
  const { t } = useTranslation();
  const [info, setInfo] = useState<LocalWhisperInfo | null>(null);
  const [path, setPath] = useState('');
  const [choice, setChoice] = useState('base');
  const [download, setDownload] = useState<Download>({ kind: 'idle' });
  const [message, setMessage] = useState<{
    ok: boolean;
    text: string;
    details?: string;
  } | null>(null);
  const failed = (sentence: string) => (reason: unknown) =>
    setMessage({ ok: false, text: t(sentence), details: String(reason) });
  const pathId = useId();
  const modelId = useId();
  const idleId = useId();

  const refresh = () =>
    commands
      .getLocalWhisper()
      .then((next) => {
        setInfo(next);
        setPath(next.settings.model);
      })
      .catch(failed('errors.local_settings_failed'));

  useEffect(() => {
    void refresh();
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen('local_model:download', (payload) => {
      const p = payload as ModelDownloadProgress;
      setDownload({ kind: 'running', id: p.id, received: p.received, total: p.total });
    }).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  if (!info) return null;
  if (!info.available) return <p className="field-hint">{t('services.localUnavailable')}</p>;

  const save = (settings: LocalWhisperSettings) =>
    commands
      .setLocalWhisper(settings)
      .then(() => refresh())
      .then(() => setMessage(null))
      .catch(failed('errors.local_settings_failed'));

  const start = () => {
    setDownload({ kind: 'running', id: choice, received: 0, total: null });
    setMessage(null);
    commands
      .downloadLocalModel(choice)
      .then(() => {
        setDownload({ kind: 'idle' });
        return refresh();
      })
      .catch((reason: unknown) => {
        const text = String(reason);
        setDownload({ kind: 'failed', reason: text, why: downloadFailureKind(text) });
      });
  };

  const load = () => {
    setMessage({ ok: true, text: t('services.localLoading') });
    commands
      .loadLocalModel()
      .then(() => refresh())
      .then(() => setMessage(null))
      .catch(failed('errors.local_load_failed'));
  };

  const { settings, status } = info;
  const label = (id: string, englishOnly: boolean, size: number) =>
    `${id} — ${englishOnly ? t('services.localEnglishOnly') : t('services.localMultilingual')}, ${t('services.megabytes', { count: Math.round(size / MB) })}`;

  return (
    <div className="local-model" data-testid="local-model">
      <div className="form-grid">
        <div className="form-field wide">
          <label htmlFor={pathId} className="field-label">
            {t('services.localModelFile')}
          </label>
          <div className="test-row">
            <input
              id={pathId}
              name="local-model-file"
              className="input"
              spellCheck={false}
              placeholder={`${info.modelsDir}/ggml-base.bin`}
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
            <button
              type="button"
              className="btn"
              disabled={path === settings.model}
              onClick={() => void save({ ...settings, model: path })}
            >
              {t('services.localUseFile')}
            </button>
          </div>
        </div>
        <div className="form-field">
          <label htmlFor={modelId} className="field-label">
            {t('services.localDownloadModel')}
          </label>
          <select
            id={modelId}
            name="local-model-download"
            className="input select"
            value={choice}
            onChange={(e) => setChoice(e.target.value)}
          >
            {info.catalogue.map((m) => (
              <option key={m.id} value={m.id}>
                {label(m.id, m.englishOnly, m.size)}
                {m.downloaded ? ` ✓` : ''}
              </option>
            ))}
          </select>
        </div>
        <div className="form-field">
          <span className="field-label">&nbsp;</span>
          {download.kind === 'running' ? (
            <button
              type="button"
              className="btn"
              onClick={() => void commands.cancelLocalModelDownload()}
            >
              {t('services.localCancel')}
            </button>
          ) : (
            <button type="button" className="btn" onClick={start}>
              {t('services.localDownload')}
            </button>
          )}
        </div>
      </div>
      {download.kind === 'running' && (
        <div className="test-row" role="status" data-testid="local-download">
          <progress
            max={download.total ?? undefined}
            value={download.total ? download.received : undefined}
            aria-label={t('services.localDownloading', { id: download.id })}
          />
          <span className="test-message testing">
            {t('services.localProgress', {
              received: Math.round(download.received / MB),
              total: download.total ? Math.round(download.total / MB) : '?',
            })}
          </span>
        </div>
      )}
      {download.kind === 'failed' && (
        <FailureNote
          sentence={t(`errors.${download.why}`)}
          details={download.reason}
          testId="download-failure"
        />
      )}
      <div className="form-grid">
        <div className="form-field">
          <label htmlFor={idleId} className="field-label">
            {t('services.localIdleMinutes')}
          </label>
          <input
            id={idleId}
            name="local-idle-minutes"
            type="number"
            min={0}
            max={1440}
            className="input"
            value={Math.round(settings.idleUnloadSeconds / 60)}
            onChange={(e) => {
              const minutes = Math.max(0, Math.min(1440, Math.round(Number(e.target.value) || 0)));
              void save({ ...settings, idleUnloadSeconds: minutes * 60 });
            }}
          />
        </div>
      </div>
      <Switch
        label={t('services.localLoadAtStart')}
        checked={settings.loadAtStart}
        onChange={(loadAtStart) => void save({ ...settings, loadAtStart })}
      />
      <div className="test-row">
        <button type="button" className="btn" disabled={settings.model === ''} onClick={load}>
          {t('services.localLoadNow')}
        </button>
        <span className="test-message" role="status" data-testid="local-status">
          {status.loaded
            ? t('services.localLoaded', {
                memory: Math.round(status.memoryBytes / MB),
                ms: status.loadTimeMs,
              })
            : t('services.localNotLoaded')}
        </span>
      </div>
      {message &&
        (message.ok ? (
          <p className="test-message testing" role="status">
            {message.text}
          </p>
        ) : (
          <FailureNote sentence={message.text} details={message.details ?? null} />
        ))}
    </div>
  );
}
