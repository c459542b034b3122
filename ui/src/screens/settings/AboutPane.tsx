import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ExternalLink } from '../../components/ExternalLink';
import { APP_VERSION, LICENSE_PAGE, VENDOR_WEBSITE } from '../../config/vendor';
import { commands } from '../../native';
import { useAppStore } from '../../stores/appStore';
import type { DoctorCheck } from '../../native/commands';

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

const VERDICT_KEYS: Record<DoctorCheck['status'], string> = {
  ok: 'settings.checkOk',
  warning: 'settings.checkWarning',
  failed: 'settings.checkFailed',
};

/**
 * "Check setup": the same checks as `sayo doctor`, run by the native side on request (about two
 * seconds; the microphone listens for one). The details come in the settings' language.
 */
function SetupCheck() {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const [checks, setChecks] = useState<DoctorCheck[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const run = () => {
    setRunning(true);
    setError(null);
    commands.runDoctor().then(
      (result) => {
        if (!live.current) return;
        setChecks(result);
        setRunning(false);
      },
      (e: unknown) => {
        if (!live.current) return;
        setError(String(e));
        setRunning(false);
      },
    );
  };
  return (
    <section className="card settings-section">
      <h2 className="section-title">{t('settings.setupCheck')}</h2>
      <p className="muted small">{t('settings.checkSetupHint')}</p>
      <button type="button" className="btn btn-primary" disabled={running} onClick={run}>
        {running ? t('settings.checkingSetup') : t('settings.checkSetup')}
      </button>
      <div role="status" aria-live="polite">
        {error !== null && (
          <p className="setup-check-error">{t('settings.checkSetupFailed', { error })}</p>
        )}
        {checks !== null && (
          <ul className="setup-checks" data-testid="setup-checks">
            {checks.map((c) => (
              <li key={c.check} className={`setup-check ${c.status}`} data-check={c.check}>
                <span className="setup-check-verdict">
                  {t(VERDICT_KEYS[c.status] ?? 'settings.checkFailed')}
                </span>
                <span className="setup-check-detail">{c.detail}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

export function AboutPane() {
  const { t } = useTranslation();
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
        <p className="field-hint">{t('settings.languageInGeneral')}</p>
        <button
          type="button"
          className="btn"
          onClick={() => {
            const serial = (useAppStore.getState().settingsPaneRequest?.serial ?? 0) + 1;
            useAppStore.getState().set({ settingsPaneRequest: { pane: 'general', serial } });
          }}
        >
          {t('settings.openGeneral')}
        </button>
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

      <SetupCheck />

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
