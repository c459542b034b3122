import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CopyIcon, SearchIcon } from '../components/icons';
import type { HistoryEntry } from '../config/types';
import { clearHistory } from '../events/subscribe';
import { formatDay } from '../lib/dates';
import { filterHistory, groupHistory, timeOf, type DayLabel } from '../lib/history';
import { useAppStore } from '../stores/appStore';
import { askConfirm } from '../stores/confirmStore';
import { toast } from '../stores/toastStore';
import { KeptSection } from './history/KeptSection';

export const COPIED_NOTICE_MS = 1500;

function labelText(label: DayLabel, t: (key: string) => string, language: string): string {
  if (label.kind === 'today') return t('history.today');
  if (label.kind === 'yesterday') return t('history.yesterday');
  return formatDay(label.text, language);
}

export function HistoryScreen() {
  const { t, i18n } = useTranslation();
  const history = useAppStore((s) => s.history);
  const [search, setSearch] = useState('');
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const groups = useMemo(
    () => groupHistory(filterHistory(history, search), new Date()),
    [history, search],
  );

  const copy = async (entry: HistoryEntry) => {
    try {
      await navigator.clipboard.writeText(entry.polished_text);
    } catch (error) {
      console.error('Failed to copy to clipboard:', error);
      toast.error(t('history.failedToCopy'));
      return;
    }
    setCopiedId(entry.id);
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopiedId(null), COPIED_NOTICE_MS);
  };

  const clearAll = async () => {
    const yes = await askConfirm({
      message: t('history.clearConfirm'),
      confirmLabel: t('history.clearConfirmYes'),
      danger: true,
    });
    if (!yes) return;
    try {
      await clearHistory();
    } catch (error) {
      console.error('Failed to clear history:', error);
      toast.error(t('history.failedToClear'));
    }
  };

  return (
    <section className="history">
      <h1>{t('history.title')}</h1>
      <KeptSection />
      <div className="search">
        <SearchIcon />
        <input
          type="search"
          className="input"
          placeholder={t('history.searchPlaceholder')}
          aria-label={t('history.searchPlaceholder')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>

      {groups.length === 0 ? (
        <div className="empty-state">
          {search !== '' ? (
            <p>{t('history.noResults')}</p>
          ) : (
            <>
              <p>{t('history.noHistory')}</p>
              <p className="muted">{t('history.noHistoryHint')}</p>
            </>
          )}
        </div>
      ) : (
        <div className="history-groups" data-testid="history-list">
          {groups.map((group) => (
            <section
              key={group.day}
              className="history-group"
              aria-label={labelText(group.label, t, i18n.language)}
            >
              <h2 className="group-label">{labelText(group.label, t, i18n.language)}</h2>
              <ul className="plain-list">
                {group.entries.map((entry) => {
                  const time = timeOf(entry.created_at);
                  return (
                    <li key={entry.id} className="card history-entry">
                      <div className="entry-body">
                        <p className="entry-text">{entry.polished_text}</p>
                        <p className="entry-meta muted small">
                          {time} · {entry.app_name}
                        </p>
                      </div>
                      <div className="entry-actions">
                        {copiedId === entry.id && (
                          <span className="copied small" role="status">
                            {t('history.copied')}
                          </span>
                        )}
                        <button
                          type="button"
                          className="icon-btn copy-btn"
                          aria-label={t('history.copyText', {
                            text: entry.polished_text.slice(0, 30),
                          })}
                          onClick={() => void copy(entry)}
                        >
                          <CopyIcon />
                        </button>
                      </div>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))}
        </div>
      )}

      {history.length > 0 && (
        <div className="history-footer">
          <button type="button" className="btn btn-danger" onClick={() => void clearAll()}>
            {t('history.clearAll')}
          </button>
        </div>
      )}
    </section>
  );
}
