import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hasUnsavedDraft } from '../config/unsaved';
import { switchLanguage } from '../i18n';
import type { KeptMainPage } from '../native';
import { useAppStore } from '../stores/appStore';
import { freshPage, settle } from '../test/bridge';
import { keepMainPage } from './keptPage';
import { startMainWindow } from './startup';

// One page of the main window hands its state over; the window gives that page up; the page made
// after it, against the same native side, starts from what was handed over.

let stop: (() => void) | undefined;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  window.location.hash = '';
  visibility = 'visible';
  switchLanguage('ru');
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
});

let visibility: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
}

/** What the first page hands over when, after `act`, its window is hidden. */
async function handedOver(act: () => void): Promise<KeptMainPage> {
  const fake = freshPage({ store: { onboarding_completed: true } });
  await expect(startMainWindow()).resolves.toBe('ready');
  stop = keepMainPage();
  act();
  setVisibility('hidden');
  await settle();
  stop();
  stop = undefined;
  return fake.mainPageState as KeptMainPage;
}

describe('a main page given up and made again', () => {
  it('comes back on its screen with its unsaved edits, on top of what was saved meanwhile', async () => {
    const kept = await handedOver(() => {
      window.location.hash = '#/settings';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
      const s = useAppStore.getState();
      s.setConfig({ ...s.config, max_recording_seconds: 45, hotkey_mode: 'toggle' });
    });
    expect(kept).toMatchObject({ route: 'settings' });
    expect(kept.draft?.config).toMatchObject({ max_recording_seconds: 45, hotkey_mode: 'toggle' });

    // Meanwhile the tray turned the capsule's auto-hide off (saved), and the window was hidden.
    window.location.hash = '';
    const fake = freshPage({
      store: { onboarding_completed: true },
      config: { capsule_auto_hide: false },
    });
    fake.mainPageState = kept;
    await expect(startMainWindow()).resolves.toBe('ready');
    const s = useAppStore.getState();
    expect(window.location.hash).toBe('#/settings');
    expect(s.config).toMatchObject({
      max_recording_seconds: 45,
      hotkey_mode: 'toggle',
      capsule_auto_hide: false,
    });
    expect(s.savedConfig).toMatchObject({
      max_recording_seconds: 30,
      hotkey_mode: 'hold',
      capsule_auto_hide: false,
    });
    expect(hasUnsavedDraft(s)).toBe(true);
  });

  it('hands no draft over when nothing is unsaved, and a page made after it has none', async () => {
    const kept = await handedOver(() => {
      window.location.hash = '#/history';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(kept).toMatchObject({ route: 'history', draft: null });
    window.location.hash = '';
    freshPage({ store: { onboarding_completed: true } }).mainPageState = kept;
    await expect(startMainWindow()).resolves.toBe('ready');
    expect(window.location.hash).toBe('#/history');
    expect(hasUnsavedDraft(useAppStore.getState())).toBe(false);
  });

  it('hands over only while hidden: at once when hidden, after changes then, and forgets it when shown', async () => {
    const fake = freshPage({ store: { onboarding_completed: true } });
    await expect(startMainWindow()).resolves.toBe('ready');
    stop = keepMainPage();
    const handOvers = () => fake.sent({ kind: 'invoke', cmd: 'set_main_page_state' });
    const s = useAppStore.getState();
    s.setConfig({ ...s.config, max_recording_seconds: 45 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(handOvers()).toEqual([]);

    setVisibility('hidden');
    await settle();
    expect(handOvers()).toHaveLength(1);
    window.location.hash = '#/history';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(handOvers()).toHaveLength(2);
    expect(fake.mainPageState).toMatchObject({
      route: 'history',
      draft: { config: { max_recording_seconds: 45 } },
    });

    setVisibility('visible');
    await settle();
    expect(handOvers()).toHaveLength(3);
    expect(fake.mainPageState).toBeNull();
  });

  it.each([
    ['nothing was handed over: the page opens at home', null, '', ''],
    ['the page was opened on a screen of its own', 'settings', '#/history', '#/history'],
  ] as const)('%s', async (_name, route, hashAtLoad, expected) => {
    window.location.hash = hashAtLoad;
    const fake = freshPage({ store: { onboarding_completed: true } });
    fake.mainPageState = route && { route, draft: null };
    await expect(startMainWindow()).resolves.toBe('ready');
    expect(window.location.hash).toBe(expected);
  });

  it('an event that sent the new page elsewhere before the kept state came wins', async () => {
    const fake = freshPage({
      store: { onboarding_completed: true },
      hold: ['get_main_page_state'],
    });
    fake.mainPageState = { route: 'history', draft: null };
    const started = startMainWindow();
    await settle();
    window.location.hash = '#/settings';
    fake.release('get_main_page_state');
    await expect(started).resolves.toBe('ready');
    expect(window.location.hash).toBe('#/settings');
  });
});
