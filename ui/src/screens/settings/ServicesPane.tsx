import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FailureNote } from '../../components/FailureNote';
import { Switch } from '../../components/Switch';
import {
  PROVIDER_NAMES,
  SPEECH_CHOICES,
  probeArgs,
  speechChoiceOf,
  speechKeyOf,
  withSpeechChoice,
  type SpeechChoice,
} from '../../config/services';
import type { AppConfig } from '../../config/types';
import { failureOf } from '../../lib/failure';
import { commands, type SttCheck, type SttConnectionArgs } from '../../native';
import { useAppStore } from '../../stores/appStore';
import { Section } from './GeneralPane';
import { KeyStorageSection } from './KeyStorageSection';
import { LocalModelSection } from './LocalModelSection';

/** Languages offered for recognition and translation; a stored code not listed is kept. */
const LANGUAGES = ['ru', 'en', 'uk', 'de', 'fr', 'es', 'it', 'pt', 'zh', 'ja'] as const;

type Probe =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'ok'; text: string }
  | { kind: 'fail'; text: string; details: string | null };

/** The check's answer as what the pane shows: the sentence for its code, the raw text apart. */
function probeOf(check: SttCheck, t: (key: string) => string): Probe {
  if (check.accepted) return { kind: 'ok', text: t('services.keyAccepted') };
  const failure = failureOf({ code: check.code, details: check.details });
  // The pane's own words for a refused key: the general sentence sends the user elsewhere.
  const text =
    failure.kind === 'stt_invalid_key' ? t('services.keyRefused') : t(`errors.${failure.kind}`);
  return { kind: 'fail', text, details: check.details };
}

/**
 * A latency probe that failed: the check sends the same request and names what came back; the
 * probe's own text stays in the details.
 */
async function benchFailure(
  args: SttConnectionArgs,
  reason: unknown,
  t: (key: string) => string,
): Promise<Probe> {
  const raw = typeof reason === 'string' ? reason : String(reason);
  try {
    const check = await commands.checkSttConnection(args);
    if (!check.accepted) {
      const probe = probeOf(check, t);
      const details = check.details && check.details !== raw ? `${raw}\n${check.details}` : raw;
      return probe.kind === 'fail' ? { ...probe, details } : probe;
    }
  } catch {
    // The check could not run either: say what the probe said.
  }
  return { kind: 'fail', text: t('errors.stt_failed'), details: raw };
}

function TextField({
  label,
  value,
  onChange,
  placeholder,
  secret = false,
  wide = false,
  name,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  placeholder?: string;
  secret?: boolean;
  /** Spans both columns. */
  wide?: boolean;
  name: string;
}) {
  const id = useId();
  return (
    <div className={wide ? 'form-field wide' : 'form-field'}>
      <label htmlFor={id} className="field-label">
        {label}
      </label>
      <input
        id={id}
        name={name}
        type={secret ? 'password' : 'text'}
        className="input"
        autoComplete="off"
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}

function SelectField({
  label,
  value,
  options,
  onChange,
  name,
}: {
  label: string;
  value: string;
  options: readonly { value: string; label: string }[];
  onChange(value: string): void;
  name: string;
}) {
  const id = useId();
  // A stored value the list does not know stays selectable, so showing it never changes it.
  const all = options.some((o) => o.value === value)
    ? options
    : [...options, { value, label: value }];
  return (
    <div className="form-field">
      <label htmlFor={id} className="field-label">
        {label}
      </label>
      <select
        id={id}
        name={name}
        className="input select"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      >
        {all.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

/** The speech service, its key and language, polishing, translation and the selected text. */
export function ServicesPane() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const ownServerKey = useAppStore((s) => s.ownServerKey);
  const merge = useAppStore((s) => s.mergeConfig);
  const [probe, setProbe] = useState<Probe>({ kind: 'idle' });

  const choice = speechChoiceOf(config);
  const name = (c: string) =>
    c === 'cloud' || c === 'custom'
      ? t(`services.${c}`)
      : c === 'local-whisper'
        ? t('services.local')
        : (PROVIDER_NAMES[c as keyof typeof PROVIDER_NAMES] ?? c);
  const languages = LANGUAGES.map((code) => ({
    value: code,
    label: t(`services.languages.${code}`),
  }));

  // A result belongs to the settings it was measured with: any edit of them clears it.
  const edit = (partial: Partial<AppConfig>) => {
    setProbe({ kind: 'idle' });
    merge(partial);
  };

  const run = (what: 'test' | 'bench') => {
    const { config: current, ownServerKey: ownKey } = useAppStore.getState();
    const args = probeArgs(current, ownKey);
    setProbe({ kind: 'checking' });
    const request =
      what === 'test'
        ? commands.checkSttConnection(args).then((check) => probeOf(check, t))
        : commands.benchSttConnection(args).then(
            (ms): Probe => ({ kind: 'ok', text: t('services.latency', { ms }) }),
            (reason: unknown) => benchFailure(args, reason, t),
          );
    request
      .catch((reason: unknown): Probe => ({
        kind: 'fail',
        text: t('errors.stt_failed'),
        details: typeof reason === 'string' ? reason : String(reason),
      }))
      .then(setProbe);
  };

  return (
    <div className="pane services-pane">
      <Section title={t('services.speech')}>
        <div className="form-grid">
          <SelectField
            name="stt-provider"
            label={t('services.provider')}
            value={choice}
            options={SPEECH_CHOICES.map((c) => ({ value: c, label: name(c) }))}
            onChange={(value) => {
              setProbe({ kind: 'idle' });
              if ((SPEECH_CHOICES as readonly string[]).includes(value)) {
                useAppStore
                  .getState()
                  .setConfig(
                    withSpeechChoice(useAppStore.getState().config, value as SpeechChoice),
                  );
              }
            }}
          />
          <SelectField
            name="stt-language"
            label={t('services.language')}
            value={config.stt_language}
            options={[{ value: 'multi', label: t('services.autoDetect') }, ...languages]}
            onChange={(stt_language) => edit({ stt_language })}
          />
          {choice === 'custom' && (
            <>
              <TextField
                name="stt-base-url"
                label={t('services.baseUrl')}
                value={config.stt_custom_base_url}
                placeholder="http://127.0.0.1:8000/v1"
                onChange={(stt_custom_base_url) => edit({ stt_custom_base_url })}
              />
              <TextField
                name="stt-model"
                label={t('services.model')}
                value={config.stt_custom_model}
                placeholder="whisper-1"
                onChange={(stt_custom_model) => edit({ stt_custom_model })}
              />
            </>
          )}
          {choice !== 'local-whisper' && (
            <TextField
              wide
              name="stt-key"
              secret
              label={t('services.apiKey')}
              value={speechKeyOf(config, ownServerKey)}
              placeholder={t('services.apiKeyPlaceholder', {
                provider: choice === 'custom' ? t('services.ownServer') : name(choice),
              })}
              onChange={(key) => {
                setProbe({ kind: 'idle' });
                useAppStore.getState().setSpeechKey(key);
              }}
            />
          )}
        </div>
        {choice === 'local-whisper' ? (
          <LocalModelSection />
        ) : (
          <div className="test-row">
            <button
              type="button"
              className="btn"
              disabled={probe.kind === 'checking'}
              onClick={() => run('test')}
            >
              {t('services.test')}
            </button>
            <button
              type="button"
              className="btn"
              disabled={probe.kind === 'checking'}
              onClick={() => run('bench')}
            >
              {t('services.bench')}
            </button>
            {probe.kind === 'fail' ? (
              <FailureNote sentence={probe.text} details={probe.details} testId="probe-result" />
            ) : (
              <span
                className={`test-message ${probe.kind === 'checking' ? 'testing' : probe.kind}`}
                role="status"
                data-testid="probe-result"
              >
                {probe.kind === 'checking' && t('services.checking')}
                {probe.kind === 'ok' && probe.text}
              </span>
            )}
          </div>
        )}
      </Section>

      <Section title={t('services.polishing')}>
        <Switch
          label={t('services.polishEnabled')}
          checked={config.polish_enabled}
          onChange={(polish_enabled) => merge({ polish_enabled })}
        />
        {(config.polish_enabled || config.translate_enabled) && (
          <div className="form-grid">
            <TextField
              name="llm-base-url"
              label={t('services.chatBaseUrl')}
              value={config.llm_base_url}
              onChange={(llm_base_url) => merge({ llm_base_url })}
            />
            <TextField
              name="llm-model"
              label={t('services.chatModel')}
              value={config.llm_model}
              onChange={(llm_model) => merge({ llm_model })}
            />
            <TextField
              wide
              name="llm-key"
              secret
              label={t('services.chatKey')}
              value={config.llm_api_key}
              placeholder={t('services.chatKeyPlaceholder')}
              onChange={(llm_api_key) => merge({ llm_api_key })}
            />
          </div>
        )}
      </Section>

      <Section title={t('services.translation')}>
        <Switch
          label={t('services.translateEnabled')}
          checked={config.translate_enabled}
          onChange={(translate_enabled) => merge({ translate_enabled })}
        />
        {config.translate_enabled && (
          <div className="form-grid">
            <SelectField
              name="target-lang"
              label={t('services.targetLang')}
              value={config.target_lang}
              options={languages}
              onChange={(target_lang) => merge({ target_lang })}
            />
          </div>
        )}
      </Section>

      <Section title={t('services.selectedText')}>
        <Switch
          label={t('services.selectedTextEnabled')}
          checked={config.selected_text_enabled}
          onChange={(selected_text_enabled) => merge({ selected_text_enabled })}
        />
      </Section>

      <KeyStorageSection />
    </div>
  );
}
