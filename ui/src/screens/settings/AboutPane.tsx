import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { chooseLanguage } from '../../app/chooseLanguage';
import { ExternalLink } from '../../components/ExternalLink';
import { APP_VERSION, LICENSE_PAGE, VENDOR_WEBSITE } from '../../config/vendor';
import { LANGUAGES } from '../../i18n/language';
import { commands } from '../../native';

type Session = 'x11' | 'wayland' | 'windows';

const SESSION_KEYS: Record<Session, string> = {
  x11: 'settings.sessionX11',
  wayland: 'settings.sessionWayland',
  windows: 'settings.sessionWindows',
};

/** The session the application runs in, as the native side detected it; null until known. */
function useSession(): Session | 'unknown' | null {
  const [session, setSession] = useState<Session | 'unknown' | null>(null);
  useEffect(() => {
    let live = true;
    commands.getStatus().then(
      (status) => {
        if (live)
          setSession(status.session in SESSION_KEYS ? (status.session as Session) : 'unknown');
      },
      () => {
        if (live) setSession('unknown');
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return session;
}

export function AboutPane() {
  const { t, i18n } = useTranslation();
  const session = useSession();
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
        <h2 className="section-title">{t('settings.system')}</h2>
        <dl className="about-rows">
          <div className="about-row">
            <dt>{t('settings.session')}</dt>
            <dd data-testid="about-session">
              {session === null
                ? '…'
                : t(session === 'unknown' ? 'settings.sessionUnknown' : SESSION_KEYS[session])}
            </dd>
          </div>
        </dl>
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
