import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AccessibilityBanner } from '../components/AccessibilityBanner';
import { ConfirmHost } from '../components/ConfirmDialog';
import { Sidebar } from '../components/Sidebar';
import { Toasts } from '../components/Toasts';
import { useRoute } from '../lib/useRoute';
import { HistoryScreen } from '../screens/HistoryScreen';
import { HomeScreen } from '../screens/HomeScreen';
import { OnboardingScreen } from '../screens/OnboardingScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { useAppStore } from '../stores/appStore';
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

function Shell() {
  const route = useRoute();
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
