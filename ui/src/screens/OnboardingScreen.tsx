import { useTranslation } from 'react-i18next';
import { chooseLanguage } from '../app/chooseLanguage';
import { completeOnboarding } from '../app/startup';
import { LANGUAGES } from '../i18n/language';
import { useAppStore } from '../stores/appStore';

// FIXME: the four onboarding steps arrive with the onboarding work; until then the welcome
// step offers the language and Skip.
export function OnboardingScreen() {
  const { t, i18n } = useTranslation();
  const step = useAppStore((s) => s.onboardingStep);
  return (
    <div className="onboarding">
      <div className="onboarding-top">
        <div className="dots" aria-hidden="true">
          {[0, 1, 2, 3].map((i) => (
            <span key={i} className={i === step ? 'dot current' : i < step ? 'dot done' : 'dot'} />
          ))}
        </div>
        <button type="button" className="btn btn-ghost" onClick={() => void completeOnboarding()}>
          {t('onboarding.layout.skip')}
        </button>
      </div>
      <h1>{t('onboarding.steps.welcome')}</h1>
      <p className="muted">{t('onboarding.steps.welcomeSub')}</p>
      <div className="onboarding-content">
        <div className="welcome-emoji" aria-hidden="true">
          🎙
        </div>
        <p>{t('onboarding.speakToWrite')}</p>
        <h2>{t('onboarding.selectLanguage')}</h2>
        <div className="language-buttons">
          {LANGUAGES.map((l) => (
            <button
              key={l.code}
              type="button"
              className={i18n.language === l.code ? 'btn btn-choice active' : 'btn btn-choice'}
              aria-pressed={i18n.language === l.code}
              onClick={() => chooseLanguage(l.code)}
            >
              {l.label}
            </button>
          ))}
        </div>
        <p className="muted small">{t('onboarding.selectLanguageDesc')}</p>
      </div>
    </div>
  );
}
