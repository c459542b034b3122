import { useTranslation } from 'react-i18next';
import { chooseLanguage } from '../../app/chooseLanguage';
import { ExternalLink } from '../../components/ExternalLink';
import { APP_VERSION, LICENSE_PAGE, VENDOR_WEBSITE } from '../../config/vendor';
import { LANGUAGES } from '../../i18n/language';

export function AboutPane() {
  const { t, i18n } = useTranslation();
  return (
    <div className="pane">
      <section className="card about-head">
        <div className="about-name">{t('app.name')}</div>
        <div className="muted">{APP_VERSION}</div>
        <p className="about-description">{t('settings.aboutDescription')}</p>
      </section>

      <section className="card settings-section">
        <h2 className="section-title">{t('settings.language')}</h2>
        <div className="language-buttons left">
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
      </section>

      <section className="card settings-section">
        <h2 className="section-title">{t('settings.openSource')}</h2>
        <dl className="about-rows">
          <div className="about-row">
            <dt>{t('settings.license')}</dt>
            <dd>
              <ExternalLink href={LICENSE_PAGE}>{t('settings.mit')}</ExternalLink>
            </dd>
          </div>
          <div className="about-row">
            <dt>{t('settings.github')}</dt>
            <dd>
              <ExternalLink href={VENDOR_WEBSITE}>{t('settings.view')}</ExternalLink>
            </dd>
          </div>
          <div className="about-row">
            <dt>{t('settings.framework')}</dt>
            <dd>{t('settings.frameworkValue')}</dd>
          </div>
        </dl>
      </section>
    </div>
  );
}
