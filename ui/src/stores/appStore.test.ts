import { beforeEach, describe, expect, it } from 'vitest';
import { uiDefaultConfig } from '../config/defaults';
import type { AppConfig } from '../config/types';
import { resetAppStore, useAppStore } from './appStore';

const s = () => useAppStore.getState();
const PINNED = { polish_enabled: false, translate_enabled: false, selected_text_enabled: false };
const allOn = { polish_enabled: true, translate_enabled: true, selected_text_enabled: true };

beforeEach(() => resetAppStore());

describe('the three pinned switches', () => {
  it.each<[string, () => AppConfig | null | undefined]>([
    ['setConfig', () => (s().setConfig({ ...uiDefaultConfig(), ...allOn }), s().config)],
    ['mergeConfig', () => (s().mergeConfig(allOn), s().config)],
    [
      'setSavedConfig',
      () => (s().setSavedConfig({ ...uiDefaultConfig(), ...allOn }), s().savedConfig),
    ],
    ['applyPersistedPatch (working copy)', () => (s().applyPersistedPatch(allOn), s().config)],
    [
      'applyPersistedPatch (saved copy)',
      () => (
        s().setSavedConfig(uiDefaultConfig()),
        s().applyPersistedPatch(allOn),
        s().savedConfig
      ),
    ],
  ])('are forced off by %s', (_name, run) => {
    expect(run()).toMatchObject(PINNED);
  });

  it('does not alter the object it was given', () => {
    const given = { ...uiDefaultConfig(), polish_enabled: true };
    s().setConfig(given);
    expect(given.polish_enabled).toBe(true);
  });
});

describe('with the own-services switch on', () => {
  it('every operation keeps what the user chose, and turning it off pins both copies again', () => {
    s().setOwnServices(true);
    const own = {
      ...uiDefaultConfig(),
      ...allOn,
      stt_provider: 'deepgram',
      stt_api_key: 'dg-key',
      stt_custom_api_key: 'nv-key',
    };
    s().setConfig(own);
    s().setSavedConfig(own);
    s().applyPersistedPatch({ ui_language: 'en' });
    s().mergeConfig({ target_lang: 'de' });
    expect(s().config).toMatchObject({ ...allOn, stt_provider: 'deepgram', target_lang: 'de' });
    expect(s().savedConfig).toMatchObject({ ...allOn, stt_provider: 'deepgram' });

    s().setOwnServices(false);
    for (const copy of [s().config, s().savedConfig]) {
      expect(copy).toMatchObject({
        ...PINNED,
        stt_provider: 'custom-whisper',
        stt_custom_model: 'gigaam-v3',
        stt_custom_api_key: 'nv-key',
        stt_api_key: 'dg-key',
      });
    }
    s().mergeConfig(allOn);
    expect(s().config).toMatchObject(PINNED);
  });
});

describe('configuration operations', () => {
  it('a persisted patch reaches both copies, but creates no saved copy', () => {
    s().applyPersistedPatch({ capsule_auto_hide: false });
    expect(s().config.capsule_auto_hide).toBe(false);
    expect(s().savedConfig).toBeNull();

    s().setSavedConfig({ ...uiDefaultConfig(), hotkey: 'F5' });
    s().mergeConfig({ theme: 'dark' });
    s().applyPersistedPatch({ max_recording_seconds: 120, ui_language: 'en' });
    expect(s().config).toMatchObject({
      theme: 'dark',
      max_recording_seconds: 120,
      ui_language: 'en',
    });
    expect(s().savedConfig).toMatchObject({
      hotkey: 'F5',
      theme: 'system',
      max_recording_seconds: 120,
      ui_language: 'en',
    });
  });

  it('reset puts the saved copy back, and does nothing without one', () => {
    s().mergeConfig({ theme: 'dark' });
    s().resetConfig();
    expect(s().config.theme).toBe('dark');
    s().setSavedConfig(uiDefaultConfig());
    s().mergeConfig({ theme: 'light' });
    s().resetConfig();
    expect(s().config).toEqual(s().savedConfig);
  });

  it('resetting the recording view clears level, texts and duration only', () => {
    s().set({
      audioVolume: 0.7,
      partialTranscript: 'a',
      finalTranscript: 'b',
      polishedText: 'c',
      recordingSeconds: 12,
      pipelineState: 'recording',
      pipelineError: 'Error',
    });
    s().resetRecordingView();
    expect(s()).toMatchObject({
      audioVolume: 0,
      partialTranscript: '',
      finalTranscript: '',
      polishedText: '',
      recordingSeconds: 0,
      pipelineState: 'recording',
      pipelineError: 'Error',
    });
  });
});

describe('the UI default configuration', () => {
  it('has all 26 settings in their serialised order', () => {
    expect(Object.keys(uiDefaultConfig())).toEqual([
      'stt_provider',
      'stt_api_key',
      'stt_custom_api_key',
      'stt_language',
      'stt_custom_preset',
      'stt_custom_base_url',
      'stt_custom_model',
      'llm_provider',
      'llm_api_key',
      'llm_model',
      'llm_base_url',
      'polish_enabled',
      'translate_enabled',
      'target_lang',
      'hotkey',
      'hotkey_mode',
      'output_mode',
      'selected_text_enabled',
      'theme',
      'auto_start',
      'close_to_tray',
      'start_minimized',
      'max_recording_seconds',
      'ui_language',
      'capsule_auto_hide',
    ]);
  });

  it.each([
    ['Win32', 'Ctrl+/'],
    ['Linux x86_64', 'Ctrl+/'],
    ['MacIntel', 'Option+/'],
  ])('on %s the hotkey is %s', (platform, hotkey) => {
    expect(uiDefaultConfig(platform).hotkey).toBe(hotkey);
  });
});

describe('the first configuration read', () => {
  it('keeps persisted patches that arrived while it was under way, and only those', () => {
    s().applyPersistedPatch({ max_recording_seconds: 120 });
    s().applyPersistedPatch({ ui_language: 'en', max_recording_seconds: 90 });
    const read = { ...uiDefaultConfig(''), max_recording_seconds: 30, ui_language: 'ru' };
    const loaded = s().loadConfig(read);
    expect(loaded).toMatchObject({ max_recording_seconds: 90, ui_language: 'en' });
    expect(s().config).toEqual(loaded);
    expect(s().savedConfig).toEqual(loaded);

    // Later reads are taken as they are.
    s().applyPersistedPatch({ capsule_auto_hide: false });
    expect(s().loadConfig(read)).toMatchObject({ max_recording_seconds: 30, ui_language: 'ru' });
  });
});
