import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../stores/appStore';
import { AboutPane } from './settings/AboutPane';
import { DictionaryPane } from './settings/DictionaryPane';
import { GeneralPane } from './settings/GeneralPane';
import { ServicesPane } from './settings/ServicesPane';
import { UnsavedBar } from './settings/UnsavedBar';

const ALL_PANES = [
  { id: 'general', key: 'settings.general' },
  { id: 'services', key: 'settings.services' },
  { id: 'dictionary', key: 'settings.dictionary' },
  { id: 'about', key: 'settings.about' },
] as const;

type Pane = (typeof ALL_PANES)[number]['id'];

/** The Services tab exists only while the user brings their own services. */
function panesFor(ownServices: boolean) {
  return ALL_PANES.filter((p) => ownServices || p.id !== 'services');
}

function paneOf(id: string | undefined): Pane | null {
  return ALL_PANES.find((p) => p.id === id)?.id ?? null;
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const request = useAppStore((s) => s.settingsPaneRequest);
  const ownServices = useAppStore((s) => s.ownServices);
  const PANES = panesFor(ownServices);
  // A pane asked for before the screen opened (the tray's About item) is where it opens.
  const [chosen, setPane] = useState<Pane>(() => paneOf(request?.pane) ?? 'general');
  // The Services tab closes with the switch: its pane gives way to General.
  const pane: Pane = PANES.some((p) => p.id === chosen) ? chosen : 'general';
  const [seenRequest, setSeenRequest] = useState(request);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  // A request while the screen is open switches to its pane.
  if (request !== seenRequest) {
    setSeenRequest(request);
    const asked = paneOf(request?.pane);
    if (asked) setPane(asked);
  }

  // A request is taken once: opened later from the sidebar, the screen starts on General.
  useEffect(() => {
    if (request !== null) useAppStore.getState().set({ settingsPaneRequest: null });
  }, [request]);

  // The baseline is what the native side holds: edits left unsaved on an earlier visit are still
  // unsaved (they were never stored), and Reset brings back the stored values. Only when nothing
  // was read since the onboarding stored its whole configuration is that configuration the
  // baseline; it is set before the first paint, so the bar never flashes.
  useLayoutEffect(() => {
    const { config, savedConfig, setSavedConfig, ownServerKey, savedOwnServerKey } =
      useAppStore.getState();
    if (savedConfig === null) setSavedConfig(config);
    if (savedOwnServerKey === null) useAppStore.getState().setSavedOwnServerKey(ownServerKey);
  }, []);

  // Arrow keys, Home and End move between the tabs, as in any tab list.
  const onTabKey = (e: KeyboardEvent, index: number) => {
    let next: number;
    if (e.key === 'ArrowRight') next = (index + 1) % PANES.length;
    else if (e.key === 'ArrowLeft') next = (index + PANES.length - 1) % PANES.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = PANES.length - 1;
    else return;
    const target = PANES[next];
    if (!target) return;
    e.preventDefault();
    setPane(target.id);
    tabs.current[next]?.focus();
  };

  return (
    <section className="settings">
      <h1>{t('settings.title')}</h1>
      <div className="tabs" role="tablist" aria-label={t('settings.title')}>
        {PANES.map((p, index) => (
          <button
            key={p.id}
            ref={(el) => {
              tabs.current[index] = el;
            }}
            type="button"
            role="tab"
            id={`tab-${p.id}`}
            aria-selected={pane === p.id}
            aria-controls={`pane-${p.id}`}
            tabIndex={pane === p.id ? 0 : -1}
            className={pane === p.id ? 'tab active' : 'tab'}
            onClick={() => setPane(p.id)}
            onKeyDown={(e) => onTabKey(e, index)}
          >
            {t(p.key)}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`pane-${pane}`} aria-labelledby={`tab-${pane}`}>
        {pane === 'general' && <GeneralPane />}
        {pane === 'services' && <ServicesPane />}
        {pane === 'dictionary' && <DictionaryPane />}
        {pane === 'about' && <AboutPane />}
      </div>
      <UnsavedBar />
    </section>
  );
}
