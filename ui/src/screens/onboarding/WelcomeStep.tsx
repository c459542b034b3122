import { useTranslation } from 'react-i18next';
import { chooseLanguage } from '../../app/chooseLanguage';
import { LANGUAGES } from '../../i18n/language';

export function WelcomeStep() {
  const { t, i18n } = useTranslation();
  return (
    <div className="step-welcome">
      <div className="welcome-emoji" aria-hidden="true">
        🎙
      </div>
      <p className="lead">{t('onboarding.speakToWrite')}</p>
      <h2 className="step-heading">{t('onboarding.selectLanguage')}</h2>
      <div className="language-buttons">
        {LANGUAGES.map((l) => (
          <button
            key={l.code}
            type="button"
            className={i18n.language === l.code ? 'btn btn-choice active' : 'btn btn-choice'}
            aria-pressed={i18n.language === l.code}
            onClick={() => void chooseLanguage(l.code)}
          >
            {l.label}
          </button>
        ))}
      </div>
      <p className="muted small">{t('onboarding.selectLanguageDesc')}</p>
    </div>
  );
}
