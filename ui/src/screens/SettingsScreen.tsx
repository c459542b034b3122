import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../stores/appStore';
import { AboutPane } from './settings/AboutPane';
import { DictionaryPane } from './settings/DictionaryPane';
import { GeneralPane } from './settings/GeneralPane';
import { UnsavedBar } from './settings/UnsavedBar';

const PANES = [
  { id: 'general', key: 'settings.general' },
  { id: 'dictionary', key: 'settings.dictionary' },
  { id: 'about', key: 'settings.about' },
] as const;

type Pane = (typeof PANES)[number]['id'];

export function SettingsScreen() {
  const { t } = useTranslation();
  const [pane, setPane] = useState<Pane>('general');

  // What the screen opens with is the baseline: edits abandoned on an earlier visit no longer
  // count as unsaved.
  useEffect(() => {
    const { config, setSavedConfig } = useAppStore.getState();
    setSavedConfig(config);
  }, []);

  return (
    <section className="settings">
      <h1>{t('settings.title')}</h1>
      <div className="tabs" role="tablist">
        {PANES.map((p) => (
          <button
            key={p.id}
            type="button"
            role="tab"
            id={`tab-${p.id}`}
            aria-selected={pane === p.id}
            aria-controls={`pane-${p.id}`}
            className={pane === p.id ? 'tab active' : 'tab'}
            onClick={() => setPane(p.id)}
          >
            {t(p.key)}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`pane-${pane}`} aria-labelledby={`tab-${pane}`}>
        {pane === 'general' && <GeneralPane />}
        {pane === 'dictionary' && <DictionaryPane />}
        {pane === 'about' && <AboutPane />}
      </div>
      <UnsavedBar />
    </section>
  );
}
