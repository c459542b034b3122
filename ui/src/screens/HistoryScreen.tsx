import { useTranslation } from 'react-i18next';
import { useAppStore } from '../stores/appStore';

// FIXME: search, day groups, copy and clear arrive with the history screen work.
export function HistoryScreen() {
  const { t } = useTranslation();
  const history = useAppStore((s) => s.history);
  return (
    <section>
      <h1>{t('history.title')}</h1>
      {history.length === 0 ? (
        <p className="muted">
          {t('history.noHistory')}
          <br />
          {t('history.noHistoryHint')}
        </p>
      ) : (
        <ul className="plain-list" data-testid="history-list">
          {history.map((entry) => (
            <li key={entry.id} className="card">
              {entry.polished_text}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
