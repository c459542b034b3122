import type { VendorEndpoint } from '../native/commands';
import type { AppConfig } from './types';
import { VENDOR_CLOUD_BASE_URL, VENDOR_CLOUD_MODEL } from './vendor';

const BUILT_IN_ENDPOINT: VendorEndpoint = {
  base_url: VENDOR_CLOUD_BASE_URL,
  model: VENDOR_CLOUD_MODEL,
};
let vendorEndpoint: VendorEndpoint = BUILT_IN_ENDPOINT;

/**
 * Adopts the vendor cloud's endpoint as the native side pins the record to it (its base URL
 * follows SAYO_CLOUD_BASE_URL there), read at start-up. Anything but two non-empty texts (a read
 * that failed) leaves the built-in endpoint.
 */
export function setVendorEndpoint(endpoint: unknown): void {
  const given = endpoint as Partial<VendorEndpoint> | null | undefined;
  vendorEndpoint =
    typeof given?.base_url === 'string' &&
    given.base_url !== '' &&
    typeof given.model === 'string' &&
    given.model !== ''
      ? { base_url: given.base_url, model: given.model }
      : BUILT_IN_ENDPOINT;
}

/**
 * Speech recognition is pinned to the vendor cloud: these four settings always hold. The endpoint
 * is the one the native side named at start-up.
 */
export const VENDOR_PRESET = {
  stt_provider: 'custom-whisper',
  stt_custom_preset: 'custom',
  get stt_custom_base_url(): string {
    return vendorEndpoint.base_url;
  },
  get stt_custom_model(): string {
    return vendorEndpoint.model;
  },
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
