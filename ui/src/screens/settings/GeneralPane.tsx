import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { recordingSeconds } from '../../app/saveSettings';
import type { AppConfig } from '../../config/types';
import { Segmented } from '../../components/Segmented';
import { Switch } from '../../components/Switch';
import { isMacPlatform } from '../../lib/platform';
import { commands } from '../../native';
import { useAppStore } from '../../stores/appStore';
import { HotkeyRecorder } from './HotkeyRecorder';
import { KeyStorageSection } from './KeyStorageSection';
import { LanguageSection } from './LanguageSection';
import { ShortcutServiceNotice } from './ShortcutServiceNotice';

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card settings-section">
      <h2 className="section-title">{title}</h2>
      {children}
    </section>
  );
}

export function GeneralPane() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const ownServices = useAppStore((s) => s.ownServices);
  const merge = useAppStore((s) => s.mergeConfig);

  return (
    <div className="pane">
      <p className="muted small saving-rule" data-testid="saving-rule">
        {t('settings.savingRule')}
      </p>
      <LanguageSection />
      <Section title={t('settings.hotkey')}>
        <div className="hotkey-row">
          <HotkeyRecorder />
          <Segmented
            label={t('settings.hotkey')}
            value={config.hotkey_mode === 'toggle' ? 'toggle' : 'hold'}
            options={[
              { value: 'hold', label: t('settings.holdToTalk') },
              { value: 'toggle', label: t('settings.toggleOnOff') },
            ]}
            onChange={(hotkey_mode) => merge({ hotkey_mode })}
          />
        </div>
        <ShortcutServiceNotice shortcut={config.hotkey} mode={config.hotkey_mode} />
      </Section>

      <Section title={t('settings.outputMode')}>
        <Segmented
          label={t('settings.outputMode')}
          value={config.output_mode === 'clipboard' ? 'clipboard' : 'keyboard'}
          options={[
            { value: 'keyboard', label: t('settings.keyboardSimulation') },
            { value: 'clipboard', label: t('settings.clipboardPaste') },
          ]}
          onChange={(output_mode) => merge({ output_mode })}
        />
        {isMacPlatform() && <AccessibilityRow />}
      </Section>

      <Section title={t('settings.maxRecordingDuration')}>
        <div className="slider-row">
          <input
            type="range"
            className="slider"
            min={10}
            max={300}
            step={10}
            aria-label={t('settings.maxRecordingDuration')}
            value={recordingSeconds(config.max_recording_seconds)}
            onChange={(e) =>
              merge({ max_recording_seconds: recordingSeconds(Number(e.target.value)) })
            }
          />
          <span className="slider-value" data-testid="max-seconds">
            {t('settings.secondsValue', { count: config.max_recording_seconds })}
          </span>
        </div>
      </Section>

      <Section title={t('settings.window')}>
        <p className="field-label theme-label" aria-hidden="true">
          {t('settings.theme')}
        </p>
        <Segmented
          label={t('settings.theme')}
          value={config.theme === 'light' || config.theme === 'dark' ? config.theme : 'system'}
          options={[
            { value: 'system', label: t('settings.themeSystem') },
            { value: 'light', label: t('settings.themeLight') },
            { value: 'dark', label: t('settings.themeDark') },
          ]}
          onChange={(theme) => merge({ theme })}
        />
        <Switch
          label={t('settings.closeToTray')}
          hint={t('settings.closeToTrayHint')}
          checked={config.close_to_tray}
          onChange={(close_to_tray) => merge({ close_to_tray })}
        />
      </Section>

      <Section title={t('settings.other')}>
        <Switch
          label={t('settings.launchAtStartup')}
          checked={config.auto_start}
          onChange={(auto_start) => merge({ auto_start })}
        />
        {config.auto_start && (
          <Switch
            label={t('settings.startMinimized')}
            checked={config.start_minimized}
            onChange={(start_minimized) => merge({ start_minimized })}
          />
        )}
        <Switch
          label={t('settings.hideCapsuleWhenIdle')}
          checked={config.capsule_auto_hide}
          onChange={(capsule_auto_hide) => merge({ capsule_auto_hide })}
        />
        <ShowWordsSwitch />
        <OwnServicesSwitch />
      </Section>
      {/* With the user's own services the Services pane says it beside the keys. */}
      {!ownServices && <KeyStorageSection />}
    </div>
  );
}

/**
 * A switch that is not part of the record the bar saves: `apply` stores it at once, and a failure
 * is said under it with the switch left as it was.
 */
function ImmediateSwitch({
  label,
  hint,
  checked,
  apply,
}: {
  label: string;
  hint: string;
  checked: boolean;
  apply: (enabled: boolean) => Promise<void>;
}) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const change = (enabled: boolean) => {
    setBusy(true);
    setError('');
    apply(enabled)
      .catch((reason: unknown) => {
        console.error(`Failed to change "${label}":`, reason);
        setError(t('settings.ownServicesFailed', { reason: String(reason) }));
      })
      .finally(() => setBusy(false));
  };

  return (
    <>
      <Switch label={label} hint={hint} checked={checked} disabled={busy} onChange={change} />
      {error && (
        <p className="field-error small" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

/**
 * Unlocks the Services tab. Like the hotkey it takes effect at once (it is not part of the
 * record the bar saves); what the Services tab edits is saved through the bar.
 */
function OwnServicesSwitch() {
  const { t } = useTranslation();
  const on = useAppStore((s) => s.ownServices);
  const apply = async (enabled: boolean) => {
    await commands.setOwnServices(enabled);
    const before = useAppStore.getState();
    before.setOwnServices(enabled);
    if (!enabled) return;
    // On again: the stored record holds the user's own choices, which the page had pinned while
    // the switch was off. Read it back, keeping edits not saved yet; saving the pinned copy would
    // overwrite those choices for good.
    const { config, savedConfig } = before;
    const edits = Object.fromEntries(
      Object.entries(config).filter(
        ([key, value]) => savedConfig !== null && savedConfig[key as keyof AppConfig] !== value,
      ),
    ) as Partial<AppConfig>;
    const store = useAppStore.getState();
    store.loadConfig(await commands.getConfig());
    store.mergeConfig(edits);
  };
  return (
    <ImmediateSwitch
      label={t('settings.ownServices')}
      hint={t('settings.ownServicesHint')}
      checked={on}
      apply={apply}
    />
  );
}

/**
 * Words while speaking in the capsule. Kept beside the record, like the own-services switch, and
 * set at once: the capsule hears of it from the native side.
 */
function ShowWordsSwitch() {
  const { t } = useTranslation();
  const on = useAppStore((s) => s.capsuleShowWords);
  const apply = async (enabled: boolean) => {
    await commands.setCapsuleShowWords(enabled);
    useAppStore.getState().set({ capsuleShowWords: enabled });
  };
  return (
    <ImmediateSwitch
      label={t('settings.showWordsWhileSpeaking')}
      hint={t('settings.showWordsWhileSpeakingHint')}
      checked={on}
      apply={apply}
    />
  );
}

/** macOS only: whether Sayo may type into other programs; read on open and on every focus. */
function AccessibilityRow() {
  const { t } = useTranslation();
  const [granted, setGranted] = useState<boolean | null>(null);

  useEffect(() => {
    const check = () =>
      commands
        .checkAccessibilityPermission()
        .then(setGranted)
        .catch((error: unknown) =>
          console.error('Failed to check accessibility permission:', error),
        );
    void check();
    window.addEventListener('focus', check);
    return () => window.removeEventListener('focus', check);
  }, []);

  if (granted === null) return null;
  return (
    <div className="access-row">
      <span className={granted ? 'status-dot ok' : 'status-dot bad'} aria-hidden="true" />
      <span>{t(granted ? 'settings.accessibilityGranted' : 'settings.accessibilityRequired')}</span>
      {!granted && (
        <button
          type="button"
          className="btn btn-small"
          onClick={() => {
            commands
              .requestAccessibilityPermission()
              .catch((error: unknown) => console.error('Permission request failed:', error))
              .then(() => commands.checkAccessibilityPermission())
              .then((value) => setGranted(value === true))
              .catch(() => setGranted(false));
          }}
        >
          {t('settings.grantPermission')}
        </button>
      )}
    </div>
  );
}
