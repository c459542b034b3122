import { useEffect, useId, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ExternalLink } from '../components/ExternalLink';
import { ArrowRightIcon, KeyIcon, MicIcon } from '../components/icons';
import { isOnVendorPreset, VENDOR_PRESET, withVendorPreset } from '../config/preset';
import { PROVIDER_NAMES, speechChoiceOf, speechKeyField, speechKeyOf } from '../config/services';
import { VENDOR_API_KEY_PAGE } from '../config/vendor';
import { createDebouncedSave } from '../lib/debouncedSave';
import { countToday } from '../lib/history';
import { formatLatency, sparklinePoints, sparklineTimes } from '../lib/latency';
import { navigateTo } from '../lib/routing';
import type { AppConfig, LatencyStats } from '../config/types';
import { commands } from '../native';
import { hotkeyProblem } from '../app/hotkeyStatus';
import { queueConfigWrite } from '../app/saveSettings';
import { useAppStore } from '../stores/appStore';
import { tellWhereKeysWent } from '../app/keyStorage';

export const KEY_SAVE_DELAY_MS = 400;

const store = () => useAppStore.getState();

/**
 * Stores the key: on the vendor preset, or with the user's own services just as chosen. Only the
 * key (and the preset) is written, on top of the stored configuration: edits left unsaved on the
 * settings screen stay unsaved. The own server's key is stored on its own, never in the vendor's
 * field. Once stored the key is part of the saved copy too. A failure waits for the next
 * keystroke or blur.
 */
function saveSpeechKey(): void {
  queueConfigWrite(async () => {
    const { config, savedConfig, ownServices, ownServerKey } = store();
    const field = ownServices ? speechKeyField(config) : 'stt_custom_api_key';
    if (field === 'ownServerKey') {
      await commands.setOwnServerKey(ownServerKey);
      store().setSavedOwnServerKey(ownServerKey);
      return;
    }
    const stored: Partial<AppConfig> = ownServices
      ? { [field]: config[field] }
      : { ...VENDOR_PRESET, stt_custom_api_key: config.stt_custom_api_key };
    await commands.updateConfig({ ...(savedConfig ?? config), ...stored });
    // The working copy keeps whatever was typed meanwhile.
    const now = store().savedConfig;
    if (now !== null) store().setSavedConfig({ ...now, ...stored });
    void tellWhereKeysWent();
  }).catch((error: unknown) => console.error('Failed to save the speech recognition key:', error));
}

const SPARK_WIDTH = 200;
const SPARK_HEIGHT = 32;

/** The native figures, asked again whenever the newest history row changes. */
function useLatencyStats(newestId: number): LatencyStats | null {
  const [stats, setStats] = useState<LatencyStats | null>(null);
  useEffect(() => {
    let live = true;
    commands.getLatencyStats().then(
      (s) => live && setStats(s),
      () => live && setStats(null),
    );
    return () => {
      live = false;
    };
  }, [newestId]);
  return stats;
}

export function HomeScreen() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const ownServices = useAppStore((s) => s.ownServices);
  const history = useAppStore((s) => s.history);
  const keyFieldId = useId();
  const ownServerKey = useAppStore((s) => s.ownServerKey);
  const [saver] = useState(() => createDebouncedSave(KEY_SAVE_DELAY_MS, saveSpeechKey));

  // Leaving the screen must not lose a key typed in the last moments.
  useEffect(() => () => saver.flush(), [saver]);

  // Whatever arrives, speech recognition stays on the vendor cloud, unless the user brings
  // their own services.
  useEffect(() => {
    if (ownServices || isOnVendorPreset(config)) return;
    store().setConfig(withVendorPreset(config, config.stt_custom_api_key));
    saveSpeechKey();
  }, [config, ownServices]);

  // The field edits the key of the chosen provider; the vendor's texts only for the vendor.
  const choice = ownServices ? speechChoiceOf(config) : 'cloud';
  const provider =
    choice === 'custom'
      ? t('services.ownServer')
      : (PROVIDER_NAMES[choice as keyof typeof PROVIDER_NAMES] ?? choice);
  const key = ownServices ? speechKeyOf(config, ownServerKey) : config.stt_custom_api_key;

  const today = useMemo(() => countToday(history, new Date()), [history]);
  const latency = useLatencyStats(history[0]?.id ?? 0);
  const recent = useMemo(() => sparklineTimes(history), [history]);
  const unit = { ms: t('home.latency.ms'), s: t('home.latency.s') };
  const problem = hotkeyProblem(useAppStore((s) => s.hotkeyStatus));

  return (
    <section className="home">
      <div className="card welcome-card">
        <div className="welcome-icon" aria-hidden="true">
          <MicIcon size={22} />
        </div>
        <div>
          <h1>{t('home.welcome')}</h1>
          {problem === null ? (
            <p className="muted">
              {t(config.hotkey_mode === 'toggle' ? 'home.descriptionToggle' : 'home.description', {
                hotkey: config.hotkey,
              })}
            </p>
          ) : (
            <div className="hotkey-problem" role="alert" data-testid="hotkey-problem">
              <p>
                {problem.kind === 'taken' && t('home.hotkeyTaken', { hotkey: problem.shortcut })}
                {problem.kind === 'failed' &&
                  t('home.hotkeyFailed', { hotkey: problem.shortcut, error: problem.error })}
                {problem.kind === 'unavailable' &&
                  t('home.hotkeyUnavailable', { hotkey: problem.shortcut })}
              </p>
              <button
                type="button"
                className="btn btn-primary"
                onClick={() => {
                  // Another combination helps unless the session has no shortcut service at all.
                  if (problem.kind !== 'unavailable') store().set({ hotkeyRecordRequested: true });
                  navigateTo('settings');
                }}
              >
                {problem.kind === 'unavailable' ? t('home.hotkeyHowTo') : t('home.chooseHotkey')}
              </button>
            </div>
          )}
        </div>
      </div>

      <div className="card key-card">
        <div className="field-head">
          <label htmlFor={keyFieldId} className="card-title">
            <KeyIcon size={16} />
            {t('home.sttApiKeyTitle')}
          </label>
          {choice === 'cloud' && (
            <ExternalLink href={VENDOR_API_KEY_PAGE}>{t('home.getSttApiKey')}</ExternalLink>
          )}
        </div>
        <input
          id={keyFieldId}
          type="password"
          className="input"
          autoComplete="off"
          spellCheck={false}
          placeholder={
            choice === 'cloud'
              ? t('home.sttApiKeyPlaceholder')
              : t('home.sttApiKeyPlaceholderFor', { provider })
          }
          value={key}
          onChange={(e) => {
            saver.cancel();
            const { config: current, ownServices: own } = store();
            if (own) store().setSpeechKey(e.target.value);
            else store().setConfig(withVendorPreset(current, e.target.value));
            saver.schedule();
          }}
          onBlur={() => saver.now()}
        />
        {key.trim() === '' && (
          <p className="key-missing small" role="note" data-testid="key-missing">
            {choice === 'cloud' ? t('home.noKey') : t('home.noKeyFor', { provider })}
          </p>
        )}
      </div>

      <div className="stats">
        <div className="card stat">
          <div className="stat-value" data-testid="total-count">
            {history.length}
          </div>
          <div className="stat-label">{t('home.totalRecordings')}</div>
        </div>
        <div className="card stat">
          <div className="stat-value" data-testid="today-count">
            {today}
          </div>
          <div className="stat-label">{t('home.today')}</div>
        </div>
        <div className="card stat">
          <div className="stat-value" data-testid="latency-p50">
            {formatLatency(latency?.p50_ms ?? null, unit)}
          </div>
          <div className="stat-label">{t('home.latency.median')}</div>
        </div>
        <div className="card stat">
          <div className="stat-value" data-testid="latency-p95">
            {formatLatency(latency?.p95_ms ?? null, unit)}
          </div>
          <div className="stat-label">{t('home.latency.p95')}</div>
        </div>
      </div>
      {recent.length > 0 && (
        <div className="card latency-trend">
          <div className="stat-label">{t('home.latency.trend', { count: recent.length })}</div>
          <svg
            className="sparkline"
            data-testid="latency-sparkline"
            role="img"
            aria-label={t('home.latency.trend', { count: recent.length })}
            viewBox={`0 0 ${SPARK_WIDTH} ${SPARK_HEIGHT}`}
            preserveAspectRatio="none"
          >
            <polyline
              points={sparklinePoints(recent, SPARK_WIDTH, SPARK_HEIGHT)}
              fill="none"
              stroke="currentColor"
              strokeWidth="1.5"
              vectorEffect="non-scaling-stroke"
            />
          </svg>
        </div>
      )}

      <div className="shortcuts">
        <button type="button" className="card shortcut" onClick={() => navigateTo('settings')}>
          <span>{t('nav.settings')}</span>
          <ArrowRightIcon />
        </button>
        <button type="button" className="card shortcut" onClick={() => navigateTo('history')}>
          <span>{t('nav.history')}</span>
          <ArrowRightIcon />
        </button>
      </div>
    </section>
  );
}
