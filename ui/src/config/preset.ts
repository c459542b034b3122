import type { AppConfig } from './types';
import { VENDOR_CLOUD_BASE_URL, VENDOR_CLOUD_MODEL } from './vendor';

/** Speech recognition is pinned to the vendor cloud: these four settings always hold. */
export const VENDOR_PRESET = {
  stt_provider: 'custom-whisper',
  stt_custom_preset: 'custom',
  stt_custom_base_url: VENDOR_CLOUD_BASE_URL,
  stt_custom_model: VENDOR_CLOUD_MODEL,
} as const satisfies Partial<AppConfig>;

export function isOnVendorPreset(config: AppConfig): boolean {
  return (Object.keys(VENDOR_PRESET) as (keyof typeof VENDOR_PRESET)[]).every(
    (key) => config[key] === VENDOR_PRESET[key],
  );
}

/** The configuration on the vendor preset with the given key. */
export function withVendorPreset(config: AppConfig, apiKey: string): AppConfig {
  return { ...config, ...VENDOR_PRESET, stt_custom_api_key: apiKey };
}
