import { useTranslation } from 'react-i18next';
import { hashForRoute, type Route } from '../lib/routing';

const ITEMS: readonly { route: Route; key: string; icon: string }[] = [
  { route: 'home', key: 'nav.home', icon: '⌂' },
  { route: 'settings', key: 'nav.settings', icon: '⚙' },
  { route: 'history', key: 'nav.history', icon: '☰' },
];

export function Sidebar({ route }: { route: Route }) {
  const { t } = useTranslation();
  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <div className="sidebar-logo" aria-hidden="true">
          S
        </div>
        <div>
          <div className="sidebar-name">{t('app.name')}</div>
          <div className="sidebar-tagline">{t('app.tagline')}</div>
        </div>
      </div>
      <nav aria-label={t('nav.mainNavigation')}>
        <ul className="sidebar-nav">
          {ITEMS.map((item) => (
            <li key={item.route}>
              <a
                href={hashForRoute(item.route)}
                className={item.route === route ? 'nav-item active' : 'nav-item'}
                aria-current={item.route === route ? 'page' : undefined}
              >
                <span className="nav-icon" aria-hidden="true">
                  {item.icon}
                </span>
                {t(item.key)}
              </a>
            </li>
          ))}
        </ul>
      </nav>
    </aside>
  );
}
