import { beforeEach, describe, expect, it, vi } from 'vitest';
import { uiDefaultConfig } from '../config/defaults';
import type { AppConfig } from '../config/types';
import { hasUnsavedDraft } from '../config/unsaved';
import { subscribeNativeEvents } from '../events/subscribe';
import { currentLanguage, switchLanguage } from '../i18n';
import { commands } from '../native';
import type { FakeNative } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { freshPage, settle } from '../test/bridge';
import { chooseLanguage } from './chooseLanguage';
import { recordingSeconds, saveSettings } from './saveSettings';

let fake: FakeNative;
const s = () => useAppStore.getState();
const commandsSent = () =>
  fake.sent({ kind: 'invoke' }).map((m) => (m.kind === 'invoke' ? [m.cmd, m.args] : []));

beforeEach(() => {
  fake = freshPage({});
  const base = uiDefaultConfig('');
  s().setConfig(base);
  s().setSavedConfig(base);
});

describe('saving settings', () => {
  it.each<[string, Partial<AppConfig>, string[]]>([
    ['only auto_start changed', { auto_start: true }, ['update_config', 'set_auto_start']],
    [
      'other changes only',
      { max_recording_seconds: 60, output_mode: 'clipboard' },
      ['update_config'],
    ],
  ])('%s', async (_name, change, expected) => {
    s().mergeConfig(change);
    await expect(saveSettings()).resolves.toEqual({ ok: true });
    expect(commandsSent().map(([cmd]) => cmd)).toEqual(expected);
    expect(s().savedConfig).toEqual(s().config);
  });

  it('sends the new auto_start value', async () => {
    s().mergeConfig({ auto_start: true });
    await saveSettings();
    expect(commandsSent()[1]).toEqual(['set_auto_start', { enabled: true }]);
  });

  it.each([
    ['update_config', 'disk full', 'en', 'Failed to save settings: disk full'],
    ['set_auto_start', 'registry denied', 'en', 'Failed to save settings: registry denied'],
    ['update_config', 'disk full', 'ru', 'Не удалось сохранить настройки: disk full'],
  ])(
    'a failing %s keeps the edits unsaved and says why (%s, %s)',
    async (cmd, text, lang, message) => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      switchLanguage(lang);
      fake.fail(cmd, text);
      s().mergeConfig({ auto_start: true });
      const before = s().savedConfig;
      await expect(saveSettings()).resolves.toEqual({ ok: false, message });
      expect(s().savedConfig).toBe(before);
      expect(s().config.auto_start).toBe(true);
    },
  );
});

describe("the own server's key in the draft", () => {
  it.each<[string, string, string | null, string[]]>([
    [
      'an edited key is stored apart from the record',
      'own-new',
      'own-old',
      ['update_config', 'set_own_server_key'],
    ],
    ['an untouched key is not sent again', 'own-old', 'own-old', ['update_config']],
    ['a key typed before any was read', 'own-new', null, ['update_config', 'set_own_server_key']],
  ])('%s', async (_name, draft, stored, expected) => {
    fake.ownServerKey = stored ?? '';
    s().set({ ownServerKey: draft, savedOwnServerKey: stored });
    s().mergeConfig({ stt_custom_api_key: 'vendor-key' });
    await expect(saveSettings()).resolves.toEqual({ ok: true });
    expect(commandsSent().map(([cmd]) => cmd)).toEqual(expected);
    expect(fake.ownServerKey).toBe(draft);
    expect(fake.config.stt_custom_api_key).toBe('vendor-key');
    expect(s().savedOwnServerKey).toBe(draft);
  });

  it('a refused key keeps the whole draft unsaved, and Reset brings both copies back', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    switchLanguage('en');
    s().loadOwnServerKey('own-old');
    s().setOwnServerKey('own-new');
    s().mergeConfig({ theme: 'dark' });
    fake.fail('set_own_server_key', 'keyring locked');
    await expect(saveSettings()).resolves.toEqual({
      ok: false,
      message: 'Failed to save settings: keyring locked',
    });
    expect(s().savedOwnServerKey).toBe('own-old');
    expect(s().ownServerKey).toBe('own-new');
    expect(hasUnsavedDraft(s())).toBe(true);
    s().resetConfig();
    expect(s().ownServerKey).toBe('own-old');
    expect(s().config.theme).toBe(s().savedConfig?.theme);
    expect(hasUnsavedDraft(s())).toBe(false);
  });

  it('an edit of the key alone shows the unsaved-changes bar', () => {
    s().loadOwnServerKey('own-old');
    expect(hasUnsavedDraft(s())).toBe(false);
    s().setOwnServerKey('own-new');
    expect(hasUnsavedDraft(s())).toBe(true);
    s().setOwnServerKey('own-old');
    expect(hasUnsavedDraft(s())).toBe(false);
  });
});

describe('a change stored elsewhere while Save is on its way', () => {
  // The settings screen has read the configuration and the user typed a key; while Save waits for
  // its answer the capsule menu, the About pane or the hotkey recorder stores a setting of its own.
  it.each<[string, () => Promise<unknown>, Partial<AppConfig>]>([
    [
      "the capsule's auto-hide item",
      () => commands.setCapsuleAutoHide(true),
      { capsule_auto_hide: true },
    ],
    ['the language chosen in About', () => chooseLanguage('en'), { ui_language: 'en' }],
    ['a recorded hotkey', () => commands.updateHotkey('Ctrl+Shift+K'), { hotkey: 'Ctrl+Shift+K' }],
  ])('%s stays saved when the answer comes after its event', async (_name, change, stored) => {
    fake = freshPage({ config: { capsule_auto_hide: false, ui_language: 'ru' } });
    const unsubscribe = subscribeNativeEvents();
    try {
      switchLanguage('ru');
      const loaded = s().loadConfig(await commands.getConfig());
      expect(loaded.capsule_auto_hide).toBe(false);
      s().mergeConfig({ stt_custom_api_key: 'sk-typed' });

      fake.hold('update_config');
      const saving = saveSettings();
      await settle();
      const changing = change();
      await settle();
      // What the recorder and the capsule do with their answers.
      if ('hotkey' in stored) s().applyPersistedPatch(stored);
      fake.release('update_config');
      await expect(saving).resolves.toEqual({ ok: true });
      await changing;

      // The native side holds the typed key and the other change; the page's saved copy agrees,
      // so no edit shows as unsaved and Reset cannot bring the old value back.
      expect(fake.config).toMatchObject({ stt_custom_api_key: 'sk-typed', ...stored });
      expect(s().savedConfig).toMatchObject({ stt_custom_api_key: 'sk-typed', ...stored });
      expect(s().savedConfig).toEqual(s().config);
      s().resetConfig();
      expect(s().config).toMatchObject(stored);
      if ('ui_language' in stored) expect(currentLanguage()).toBe(stored.ui_language);
    } finally {
      unsubscribe();
    }
  });
});

describe('recording length slider', () => {
  it.each([
    [10, 10],
    [300, 300],
    [0, 10],
    [400, 300],
    [44, 40],
    [45, 50],
    [Number.NaN, 10],
  ])('%d -> %d', (value, expected) => {
    expect(recordingSeconds(value)).toBe(expected);
  });
});
