import { isMacPlatform } from '../lib/platform';
import type { AppConfig } from './types';
import { OPENROUTER_BASE_URL, VENDOR_CLOUD_BASE_URL, VENDOR_CLOUD_MODEL } from './vendor';

/**
 * The configuration the page holds before the native one has been read, and the one the
 * onboarding edits (it never reads the native configuration).
 */
export function uiDefaultConfig(platform?: string): AppConfig {
  return {
    stt_provider: 'custom-whisper',
    stt_api_key: '',
    stt_custom_api_key: '',
    stt_language: 'multi',
    stt_custom_preset: 'custom',
    stt_custom_base_url: VENDOR_CLOUD_BASE_URL,
    stt_custom_model: VENDOR_CLOUD_MODEL,
    llm_provider: 'openrouter',
    llm_api_key: '',
    llm_model: 'google/gemini-2.5-flash',
    llm_base_url: OPENROUTER_BASE_URL,
    polish_enabled: false,
    translate_enabled: false,
    target_lang: 'en',
    hotkey: isMacPlatform(platform) ? 'Option+/' : 'Ctrl+/',
    hotkey_mode: 'hold',
    output_mode: 'keyboard',
    selected_text_enabled: false,
    theme: 'system',
    auto_start: false,
    close_to_tray: true,
    start_minimized: false,
    max_recording_seconds: 30,
    ui_language: 'ru',
    capsule_auto_hide: true,
  };
}
