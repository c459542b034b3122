import { afterEach, describe, expect, it } from 'vitest';
import { subscribeNativeEvents } from '../events/subscribe';
import { useAppStore } from '../stores/appStore';
import { freshPage, settle } from '../test/bridge';
import { readHotkeyStatus } from './hotkeyStatus';
import { completeOnboarding, startMainWindow } from './startup';

const status = () => useAppStore.getState().hotkeyStatus;
let unsubscribe: () => void = () => {};

afterEach(() => unsubscribe());

describe('the hotkey status', () => {
  it('is read at start-up, or once the onboarding ends', async () => {
    for (const completed of [true, false]) {
      freshPage({
        store: { onboarding_completed: completed },
        takenHotkeys: ['ctrl + /'],
        config: { hotkey_mode: 'toggle' },
      });
      await startMainWindow();
      if (!completed) {
        expect(status()).toBeNull();
        await completeOnboarding();
      }
      expect(status()).toEqual({
        shortcut: 'Ctrl+/',
        mode: 'toggle',
        backend: 'x11',
        active: false,
        error: 'taken by another program',
      });
    }
  });

  it('keeps an event that overtook the answer of a read, and ignores malformed events', async () => {
    const fake = freshPage({ takenHotkeys: ['Ctrl+/'], hold: ['get_status'] });
    unsubscribe = subscribeNativeEvents();
    await settle();
    const reading = readHotkeyStatus();
    await settle();
    const active = { shortcut: 'F9', mode: 'hold', backend: 'x11', active: true, error: null };
    fake.emit('hotkey:status', active);
    fake.release('get_status');
    await reading;
    expect(status()).toEqual(active);

    for (const bad of [null, 'taken', { shortcut: 5, active: true }, { shortcut: 'F9' }]) {
      fake.emit('hotkey:status', bad);
      expect(status()).toEqual(active);
    }
  });

  it('stays unknown when the native side has no status command', async () => {
    const fake = freshPage({ failures: { get_status: 'Unknown command: get_status' } });
    await readHotkeyStatus();
    expect(status()).toBeNull();
    expect(fake.sent({ cmd: 'get_status' })).toHaveLength(1);
  });
});
