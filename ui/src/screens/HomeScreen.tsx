import { useEffect, useId, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ExternalLink } from '../components/ExternalLink';
import { ArrowRightIcon, KeyIcon, MicIcon } from '../components/icons';
import { isOnVendorPreset, withVendorPreset } from '../config/preset';
import { VENDOR_API_KEY_PAGE } from '../config/vendor';
import { createDebouncedSave } from '../lib/debouncedSave';
import { countToday } from '../lib/history';
import { navigateTo } from '../lib/routing';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';

export const KEY_SAVE_DELAY_MS = 400;

const store = () => useAppStore.getState();

/** Stores the key on the vendor preset; a failure waits for the next keystroke or blur. */
function saveVendorKey(): void {
  const config = store().config;
  commands
    .updateConfig(withVendorPreset(config, config.stt_custom_api_key))
    .catch((error: unknown) => console.error('Failed to save the speech recognition key:', error));
}

export function HomeScreen() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const history = useAppStore((s) => s.history);
  const keyFieldId = useId();
  const [saver] = useState(() => createDebouncedSave(KEY_SAVE_DELAY_MS, saveVendorKey));

  // Leaving the screen must not lose a key typed in the last moments.
  useEffect(() => () => saver.flush(), [saver]);

  // Whatever arrives, speech recognition stays on the vendor cloud.
  useEffect(() => {
    if (isOnVendorPreset(config)) return;
    store().setConfig(withVendorPreset(config, config.stt_custom_api_key));
    saveVendorKey();
  }, [config]);

  const today = useMemo(() => countToday(history, new Date()), [history]);

  return (
    <section className="home">
      <div className="card welcome-card">
        <div className="welcome-icon" aria-hidden="true">
          <MicIcon size={22} />
        </div>
        <div>
          <h1>{t('home.welcome')}</h1>
          <p className="muted">{t('home.description', { hotkey: config.hotkey })}</p>
        </div>
      </div>

      <div className="card key-card">
        <div className="field-head">
          <label htmlFor={keyFieldId} className="card-title">
            <KeyIcon size={16} />
            {t('home.sttApiKeyTitle')}
          </label>
          <ExternalLink href={VENDOR_API_KEY_PAGE}>{t('home.getSttApiKey')}</ExternalLink>
        </div>
        <input
          id={keyFieldId}
          type="password"
          className="input"
          autoComplete="off"
          spellCheck={false}
          placeholder={t('home.sttApiKeyPlaceholder')}
          value={config.stt_custom_api_key}
          onChange={(e) => {
            saver.cancel();
            store().setConfig(withVendorPreset(store().config, e.target.value));
            saver.schedule();
          }}
          onBlur={() => saver.now()}
        />
        {config.stt_custom_api_key.trim() === '' && (
          <p className="key-missing small" role="note" data-testid="key-missing">
            {t('home.noKey')}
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
      </div>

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
