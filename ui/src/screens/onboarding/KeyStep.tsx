import { useEffect, useId } from 'react';
import { useTranslation } from 'react-i18next';
import { continueWithoutKey, editVendorKey, testVendorKey } from '../../app/onboarding';
import { ExternalLink } from '../../components/ExternalLink';
import { FailureNote } from '../../components/FailureNote';
import { LoaderIcon } from '../../components/icons';
import { isOnVendorPreset, withVendorPreset } from '../../config/preset';
import { VENDOR_API_KEY_PAGE } from '../../config/vendor';
import { useAppStore } from '../../stores/appStore';

export function KeyStep() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const status = useAppStore((s) => s.sttTestStatus);
  const message = useAppStore((s) => s.sttTestMessage);
  const details = useAppStore((s) => s.sttTestDetails);
  const fieldId = useId();
  const key = config.stt_custom_api_key;

  // Speech recognition is always the vendor cloud; put it back whenever something moved it.
  useEffect(() => {
    if (!isOnVendorPreset(config)) {
      useAppStore.getState().setConfig(withVendorPreset(config, config.stt_custom_api_key));
    }
  }, [config]);

  const testing = status === 'testing';
  return (
    <div className="step-key">
      <div className="field-head">
        <label htmlFor={fieldId} className="field-label">
          {t('onboarding.stt.apiKeyLabel')}
        </label>
        <ExternalLink href={VENDOR_API_KEY_PAGE}>{t('onboarding.stt.getApiKey')}</ExternalLink>
      </div>
      <input
        id={fieldId}
        type="password"
        className="input"
        autoComplete="off"
        spellCheck={false}
        placeholder={t('onboarding.stt.apiKeyPlaceholder')}
        value={key}
        onChange={(e) => editVendorKey(e.target.value)}
        onKeyDown={(e) => {
          // Enter checks the key, as the button beside it would.
          if (e.key !== 'Enter' || key.trim() === '' || testing) return;
          e.preventDefault();
          void testVendorKey();
        }}
      />
      <div className="test-row">
        <button
          type="button"
          className="btn"
          disabled={key.trim() === '' || testing}
          aria-busy={testing}
          onClick={() => void testVendorKey()}
        >
          {testing && <LoaderIcon />}
          {t('onboarding.stt.testButton')}
        </button>
        {message && status === 'error' && (
          <FailureNote sentence={t(message)} details={details || null} testId="key-test-result" />
        )}
        {message && status !== 'error' && (
          <span className={`test-message ${status === 'success' ? 'ok' : 'testing'}`} role="status">
            {t(message)}
          </span>
        )}
      </div>
      <div className="other-ways" data-testid="other-ways">
        <h2 className="field-label">{t('onboarding.stt.otherWays')}</h2>
        <p className="muted small">{t('onboarding.stt.otherWaysText')}</p>
        <div className="other-ways-actions">
          <button
            type="button"
            className="btn btn-small"
            onClick={() => void continueWithoutKey(true)}
          >
            {t('onboarding.stt.useOwnServices')}
          </button>
          <button
            type="button"
            className="btn btn-small btn-ghost"
            onClick={() => void continueWithoutKey(false)}
          >
            {t('onboarding.stt.later')}
          </button>
        </div>
      </div>
    </div>
  );
}
