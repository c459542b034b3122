import { useTranslation } from 'react-i18next';
import { MicIcon } from '../components/icons';
import { useAppStore } from '../stores/appStore';

// FIXME: key card, counters and shortcuts arrive with the home screen work.
export function HomeScreen() {
  const { t } = useTranslation();
  const hotkey = useAppStore((s) => s.config.hotkey);
  return (
    <section className="card welcome-card" aria-labelledby="home-title">
      <div className="welcome-icon" aria-hidden="true">
        <MicIcon size={22} />
      </div>
      <div>
        <h1 id="home-title">{t('home.welcome')}</h1>
        <p className="muted">{t('home.description', { hotkey })}</p>
      </div>
    </section>
  );
}
