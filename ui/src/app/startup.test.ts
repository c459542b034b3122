import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/appStore';
import { freshPage } from '../test/bridge';
import { speechChoiceOf, speechKeyField } from '../config/services';
import { VENDOR_CLOUD_BASE_URL } from '../config/vendor';
import { startMainWindow } from './startup';

const chosen = {
  stt_provider: 'deepgram',
  stt_api_key: 'dg',
  polish_enabled: true,
  selected_text_enabled: true,
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('start-up with the own-services switch', () => {
  it.each([
    ['on: the record loads as the user chose it', { ownServices: true }, true, chosen],
    [
      'off: the record loads pinned',
      { ownServices: false },
      false,
      { stt_provider: 'custom-whisper', polish_enabled: false, selected_text_enabled: false },
    ],
    [
      'unreadable: counts as off and the window still starts',
      { ownServices: true, failures: { get_own_services: 'Unknown command: get_own_services' } },
      false,
      { polish_enabled: false, selected_text_enabled: false },
    ],
  ])('%s', async (_name, setup, on, expected) => {
    freshPage({ store: { onboarding_completed: true }, config: chosen, ...setup });
    await expect(startMainWindow()).resolves.toBe('ready');
    const { ownServices, config, savedConfig } = useAppStore.getState();
    expect(ownServices).toBe(on);
    expect(config).toMatchObject(expected);
    expect(savedConfig).toEqual(config);
  });
});

// The native side may pin the record to a vendor URL moved by SAYO_CLOUD_BASE_URL; the page asks
// it where the vendor is rather than assuming the public URL.
describe('start-up with the vendor cloud moved', () => {
  const moved = { base_url: 'http://127.0.0.1:7000/v1', model: 'gigaam-v3' };
  it.each([
    ['the native side says where', {}, 'cloud', 'stt_custom_api_key'],
    [
      'the question fails: the built-in endpoint, and the start goes on',
      { failures: { get_vendor_endpoint: 'Unknown command: get_vendor_endpoint' } },
      'custom',
      'ownServerKey',
    ],
  ])('%s', async (_name, setup, choice, keyField) => {
    freshPage({
      store: { onboarding_completed: true },
      ownServices: true,
      vendorEndpoint: moved,
      config: { stt_provider: 'custom-whisper', stt_custom_base_url: moved.base_url },
      ...setup,
    });
    await expect(startMainWindow()).resolves.toBe('ready');
    const { config } = useAppStore.getState();
    expect(config.stt_custom_base_url).toBe(moved.base_url);
    expect(speechChoiceOf(config)).toBe(choice);
    expect(speechKeyField(config)).toBe(keyField);
    expect(speechKeyField({ ...config, stt_custom_base_url: VENDOR_CLOUD_BASE_URL })).toBe(
      keyField === 'stt_custom_api_key' ? 'ownServerKey' : 'stt_custom_api_key',
    );
  });
});
