import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AccessibilityBanner } from '../components/AccessibilityBanner';
import { ConfirmHost } from '../components/ConfirmDialog';
import { Sidebar } from '../components/Sidebar';
import { Toasts } from '../components/Toasts';
import { hasUnsavedDraft } from '../config/unsaved';
import { setHash, type Route } from '../lib/routing';
import { useRoute } from '../lib/useRoute';
import { askConfirm } from '../stores/confirmStore';
import { toast } from '../stores/toastStore';
import { saveSettings } from './saveSettings';
import { HistoryScreen } from '../screens/HistoryScreen';
import { HomeScreen } from '../screens/HomeScreen';
import { OnboardingScreen } from '../screens/OnboardingScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { useAppStore } from '../stores/appStore';
import { keepMainPage } from './keptPage';
import { startMainWindow, type StartupResult } from './startup';
import { useNativeEvents } from './useNativeEvents';
import { useTheme } from './useTheme';
import '../styles/main.css';
import '../styles/screens.css';

export function MainApp() {
  const { t } = useTranslation();
  useNativeEvents();
  useTheme();
  const [phase, setPhase] = useState<StartupResult | 'loading'>('loading');
  const onboardingCompleted = useAppStore((s) => s.onboardingCompleted);

  useEffect(() => {
    let live = true;
    void startMainWindow().then((result) => {
      if (live) setPhase(result);
    });
    return () => {
      live = false;
    };
  }, []);

  // Once the page stands where the one before it left off, it hands its own state over.
  const started = phase === 'ready' || phase === 'onboarding';
  useEffect(() => (started ? keepMainPage() : undefined), [started]);

  let body;
  if (phase === 'loading') {
    body = <div className="center-screen">{t('app.loading')}</div>;
  } else if (phase === 'failed') {
    body = (
      <div className="center-screen">
        <p>{t('app.loadFailed')}</p>
        <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
          {t('app.retry')}
        </button>
      </div>
    );
  } else if (!onboardingCompleted) {
    body = <OnboardingScreen />;
  } else {
    body = <Shell />;
  }

  return (
    <>
      {body}
      {phase !== 'failed' && <Toasts />}
      <ConfirmHost />
    </>
  );
}

/**
 * The screen shown. Leaving the settings with changes not saved asks first: Save stores them and
 * goes on, Cancel stays on the settings, so no edit disappears with its bar unasked.
 */
function useShownRoute(): Route {
  const { t } = useTranslation();
  const asked = useRoute();
  const [shown, setShown] = useState<Route>(asked);
  const unsaved = useAppStore(hasUnsavedDraft);
  const mustAsk = asked !== shown && shown === 'settings' && unsaved;
  if (asked !== shown && !mustAsk) setShown(asked);

  useEffect(() => {
    if (!mustAsk) return;
    let live = true;
    void askConfirm({
      message: t('settings.leaveUnsaved'),
      confirmLabel: t('common.save'),
    }).then(async (yes) => {
      if (!live) return;
      if (!yes) {
        setHash('#/settings');
        return;
      }
      const outcome = await saveSettings();
      if (!live) return;
      if (outcome.ok) {
        setShown(asked);
      } else {
        toast.error(outcome.message);
        setHash('#/settings');
      }
    });
    return () => {
      live = false;
    };
  }, [mustAsk, asked, t]);

  return shown;
}

function Shell() {
  const route = useShownRoute();
  return (
    <div className="shell">
      <Sidebar route={route} />
      <main className="shell-main">
        <AccessibilityBanner />
        <div className="screen" key={route}>
          {route === 'home' && <HomeScreen />}
          {route === 'settings' && <SettingsScreen />}
          {route === 'history' && <HistoryScreen />}
        </div>
      </main>
    </div>
  );
}
