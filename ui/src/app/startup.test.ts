import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/appStore';
import { freshPage } from '../test/bridge';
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
