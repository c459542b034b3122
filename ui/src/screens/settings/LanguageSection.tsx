import { useTranslation } from 'react-i18next';
import { chooseLanguage } from '../../app/chooseLanguage';
import { LANGUAGES } from '../../i18n/language';
import { Section } from './GeneralPane';

/** The interface language; a choice is applied and stored at once. */
export function LanguageSection() {
  const { t, i18n } = useTranslation();
  return (
    <Section title={t('settings.language')}>
      <div className="language-buttons left" role="group" aria-label={t('settings.language')}>
        {LANGUAGES.map((l) => (
          <button
            key={l.code}
            type="button"
            lang={l.code}
            className={i18n.language === l.code ? 'btn btn-choice active' : 'btn btn-choice'}
            aria-pressed={i18n.language === l.code}
            onClick={() => void chooseLanguage(l.code)}
          >
            {l.label}
          </button>
        ))}
      </div>
    </Section>
  );
}
