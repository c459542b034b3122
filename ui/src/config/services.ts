import { sameEndpoint } from './endpoint';
import { VENDOR_PRESET } from './preset';
import type { AppConfig } from './types';
import type { SttConnectionArgs } from '../native/commands';

/**
 * The speech services a user can choose while bringing their own. "cloud" and "custom" are both
 * the Whisper-compatible provider "custom-whisper": on the vendor's endpoint, or on one of the
 * user's own.
 */
export const SPEECH_CHOICES = [
  'cloud',
  'openai-whisper',
  'groq-whisper',
  'siliconflow',
  'glm-asr',
  'custom',
  'deepgram',
  'assemblyai',
  'local-whisper',
] as const;

export type SpeechChoice = (typeof SPEECH_CHOICES)[number];

/** Display names that are the same in every language; the other two are translated. */
export const PROVIDER_NAMES: Record<
  Exclude<SpeechChoice, 'cloud' | 'custom' | 'local-whisper'>,
  string
> = {
  'openai-whisper': 'OpenAI Whisper',
  'groq-whisper': 'Groq Whisper',
  siliconflow: 'SiliconFlow',
  'glm-asr': 'Zhipu GLM-ASR',
  deepgram: 'Deepgram Nova-3',
  assemblyai: 'AssemblyAI',
};

/** The vendor's base URL however it is spelled, as the native side counts it. */
export function isVendorUrl(baseUrl: string): boolean {
  return sameEndpoint(baseUrl, VENDOR_PRESET.stt_custom_base_url);
}

/**
 * The record exactly on the vendor's endpoint, as choosing "cloud" leaves it (the endpoint the
 * native side named). Another spelling of the vendor's URL stays the custom choice, though its
 * key is the vendor's (speechKeyField).
 */
function isVendorEndpoint(config: AppConfig): boolean {
  return (
    config.stt_custom_base_url === VENDOR_PRESET.stt_custom_base_url &&
    config.stt_custom_model === VENDOR_PRESET.stt_custom_model
  );
}

/** Which choice the record holds; an id the catalogue does not know is returned as it stands. */
export function speechChoiceOf(config: AppConfig): SpeechChoice | string {
  if (config.stt_provider === 'custom-whisper')
    return isVendorEndpoint(config) ? 'cloud' : 'custom';
  return config.stt_provider;
}

/** The record with another speech service chosen; keys, language and the rest stay. */
export function withSpeechChoice(config: AppConfig, choice: SpeechChoice): AppConfig {
  if (choice === 'cloud') return { ...config, ...VENDOR_PRESET };
  if (choice === 'custom') {
    // Leaving the vendor's endpoint starts from empty fields rather than its address.
    const fromVendor = isVendorEndpoint(config);
    return {
      ...config,
      stt_provider: 'custom-whisper',
      stt_custom_preset: 'custom',
      stt_custom_base_url: fromVendor ? '' : config.stt_custom_base_url,
      stt_custom_model: fromVendor ? '' : config.stt_custom_model,
    };
  }
  return { ...config, stt_provider: choice };
}

/**
 * Where the key of the chosen provider is kept: the vendor cloud's key in "stt_custom_api_key",
 * the key of the user's own Whisper-compatible server apart from the record ("ownServerKey" in
 * the store, "own_server_api_key" natively), every other provider's in "stt_api_key". The rule
 * is the native side's: "custom-whisper" on the vendor's URL (the one the native side named,
 * however it is spelled) is the vendor cloud, on any other URL the own server, so the field
 * edits the key that is sent.
 */
export type SpeechKeySlot = 'stt_custom_api_key' | 'stt_api_key' | 'ownServerKey';

export function speechKeyField(config: AppConfig): SpeechKeySlot {
  if (config.stt_provider !== 'custom-whisper') return 'stt_api_key';
  return isVendorUrl(config.stt_custom_base_url) ? 'stt_custom_api_key' : 'ownServerKey';
}

/** The key of the chosen provider, from the record or the own server's key. */
export function speechKeyOf(config: AppConfig, ownServerKey: string): string {
  const slot = speechKeyField(config);
  return slot === 'ownServerKey' ? ownServerKey : config[slot];
}

/** What the connection test and the latency probe are asked with. */
export function probeArgs(config: AppConfig, ownServerKey: string): SttConnectionArgs {
  const custom = config.stt_provider === 'custom-whisper';
  return {
    apiKey: speechKeyOf(config, ownServerKey),
    provider: config.stt_provider,
    customBaseUrl: custom ? config.stt_custom_base_url : null,
    customModel: custom ? config.stt_custom_model : null,
  };
}
