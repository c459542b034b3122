import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { hasUnsavedChanges } from '../config/unsaved';
import { EVENT_HANDLERS } from '../events/subscribe';
import { switchLanguage } from '../i18n';
import { commands } from '../native';
import type { FakeNative } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { freshPage, settle } from '../test/bridge';
import { HomeScreen } from './HomeScreen';
import { SettingsScreen } from './SettingsScreen';

let fake: FakeNative;
const s = () => useAppStore.getState();
const unsaved = () => hasUnsavedChanges(s().config, s().savedConfig);
const bar = () => screen.getByTestId('unsaved-bar');

/** The user goes to another screen and back (the settings screen is mounted afresh). */
function reopen(): void {
  cleanup();
  render(<SettingsScreen />);
}

beforeEach(async () => {
  fake = freshPage({ store: { onboarding_completed: true } });
  switchLanguage('en');
  s().loadConfig(await commands.getConfig());
});

// The baseline is what the native side holds. Edits never stored must not count as saved
// because the screen was left and opened again: Reset would keep them, the bar would not offer
// Save, and the next start would silently lose them.
describe('the settings baseline', () => {
  it('edits left on an earlier visit are still unsaved when the screen opens again', async () => {
    render(<SettingsScreen />);
    act(() => s().mergeConfig({ output_mode: 'clipboard', max_recording_seconds: 60 }));
    reopen();
    expect(fake.config).toMatchObject({ output_mode: 'keyboard', max_recording_seconds: 30 });
    expect(s().config).toMatchObject({ output_mode: 'clipboard', max_recording_seconds: 60 });
    expect(s().savedConfig).toMatchObject({ output_mode: 'keyboard', max_recording_seconds: 30 });
    expect(bar().className).toContain('shown');

    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(s().config).toMatchObject({ output_mode: 'keyboard', max_recording_seconds: 30 });
    expect(unsaved()).toBe(false);
  });

  it('a key typed on the home screen is stored alone and counts as saved', async () => {
    render(<SettingsScreen />);
    act(() => s().mergeConfig({ output_mode: 'clipboard' })); // left unsaved
    cleanup();
    render(<HomeScreen />);
    fireEvent.change(screen.getByPlaceholderText('Enter Nolvik API key'), {
      target: { value: 'nv-typed' },
    });
    fireEvent.blur(screen.getByPlaceholderText('Enter Nolvik API key'));
    await act(() => settle(20));
    // The key is stored; the settings edit the user never saved is not.
    expect(fake.config).toMatchObject({ stt_custom_api_key: 'nv-typed', output_mode: 'keyboard' });
    reopen();
    expect(s().savedConfig).toMatchObject({
      stt_custom_api_key: 'nv-typed',
      output_mode: 'keyboard',
    });
    expect(s().config).toMatchObject({ stt_custom_api_key: 'nv-typed', output_mode: 'clipboard' });
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(unsaved()).toBe(false);
    expect(s().config.stt_custom_api_key).toBe('nv-typed');
  });

  it('after the onboarding, whose configuration was stored whole, the screen opens saved', () => {
    freshPage({});
    s().set({ onboardingCompleted: true }); // nothing was read: the onboarding stored its copy
    expect(s().savedConfig).toBeNull();
    render(<SettingsScreen />);
    expect(s().savedConfig).toEqual(s().config);
    expect(bar().className).not.toContain('shown');
  });
});

describe('texts of the General pane', () => {
  it.each([
    ['ru', '30\u00a0с'], // a space that never breaks the number from its unit
    ['en', '30s'],
  ])('the recording length is written in the page language (%s)', (lang, text) => {
    switchLanguage(lang);
    render(<SettingsScreen />);
    expect(screen.getByTestId('max-seconds').textContent).toBe(text);
  });
});

describe('the pane the screen opens on', () => {
  const selected = () =>
    screen.getAllByRole('tab').find((tab) => tab.getAttribute('aria-selected') === 'true')
      ?.textContent;

  it("the tray's About item opens About once; opened later from the sidebar, the screen shows General", () => {
    act(() => EVENT_HANDLERS['tray:about']?.(null));
    render(<SettingsScreen />);
    expect(selected()).toBe('About');
    cleanup(); // the user goes home, then back to Settings from the sidebar
    render(<SettingsScreen />);
    expect(selected()).toBe('General');
  });
});

describe('the own-services switch', () => {
  it('on, off and on again brings back the stored own choices, and a save keeps them', async () => {
    fake = freshPage({
      store: { onboarding_completed: true },
      ownServices: true,
      config: { stt_provider: 'deepgram', polish_enabled: true },
    });
    s().set({ ownServices: true });
    s().loadConfig(await commands.getConfig());
    render(<SettingsScreen />);
    const ownSwitch = () => screen.getByRole('switch', { name: /own services/i });

    fireEvent.click(ownSwitch());
    await settle();
    expect(s().config).toMatchObject({ stt_provider: 'custom-whisper', polish_enabled: false });
    act(() => s().mergeConfig({ theme: 'dark' }));
    fireEvent.click(ownSwitch());
    await settle();
    expect(s().config).toMatchObject({
      stt_provider: 'deepgram',
      polish_enabled: true,
      theme: 'dark',
    });
    expect(s().savedConfig).toMatchObject({ stt_provider: 'deepgram', polish_enabled: true });

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(fake.config).toMatchObject({
      stt_provider: 'deepgram',
      polish_enabled: true,
      theme: 'dark',
    });
  });
});

describe('the words-while-speaking switch', () => {
  it('is stored at once without the bar, told to the windows, and a refused change is said', async () => {
    render(<SettingsScreen />);
    const wordsSwitch = () =>
      screen.getByRole<HTMLInputElement>('switch', { name: /Show words while speaking/ });
    expect(wordsSwitch().checked).toBe(true);

    fireEvent.click(wordsSwitch());
    await act(() => settle(20));
    expect(fake.capsuleShowWords).toBe(false);
    expect(
      fake.sent({ kind: 'invoke' }).some((m) => m.kind === 'invoke' && m.cmd === 'update_config'),
    ).toBe(false);
    expect(unsaved()).toBe(false);
    expect(wordsSwitch().checked).toBe(false);

    fake.fail('set_capsule_show_words', 'disk full');
    fireEvent.click(wordsSwitch());
    await act(() => settle(20));
    expect(fake.capsuleShowWords).toBe(false);
    expect(wordsSwitch().checked).toBe(false);
    expect(screen.getByRole('alert').textContent).toContain('disk full');
  });
});
