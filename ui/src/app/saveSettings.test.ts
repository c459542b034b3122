import { beforeEach, describe, expect, it, vi } from 'vitest';
import { uiDefaultConfig } from '../config/defaults';
import type { AppConfig } from '../config/types';
import { switchLanguage } from '../i18n';
import type { FakeNative } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { freshPage } from '../test/bridge';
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
