import { setVendorEndpoint, withVendorPreset } from '../config/preset';
import { adoptConfigLanguage, beginHistoryRead } from '../events/subscribe';
import { readCapsuleShowWords } from '../capsule/words';
import { readHotkeyStatus } from './hotkeyStatus';
import { readKeptMainPage, restoreKeptDraft, restoreKeptRoute } from './keptPage';
import { currentLanguage } from '../i18n';
import { isMacPlatform } from '../lib/platform';
import { commands, settingsStore } from '../native';
import { useAppStore } from '../stores/appStore';

export const ONBOARDING_KEY = 'onboarding_completed';

export type StartupResult = 'onboarding' | 'ready' | 'failed';

/** Only a stored boolean true counts; a missing key or a failed read means "not yet". */
export async function readOnboardingCompleted(): Promise<boolean> {
  try {
    return (await settingsStore.get(ONBOARDING_KEY)) === true;
  } catch {
    return false;
  }
}

/**
 * The own-services switch; a failed read counts as off, which is what the native side does with
 * the record while it cannot tell.
 */
export async function readOwnServices(): Promise<boolean> {
  try {
    return (await commands.getOwnServices()) === true;
  } catch (error) {
    console.error('Failed to read the own-services switch:', error);
    return false;
  }
}

/**
 * The own server's key; a failed read gives an empty key, which a save leaves alone unless the
 * user types one.
 */
export async function readOwnServerKey(): Promise<string> {
  try {
    const key = await commands.getOwnServerKey();
    return typeof key === 'string' ? key : '';
  } catch (error) {
    console.error("Failed to read the own server's key:", error);
    return '';
  }
}

/**
 * Where the vendor cloud is, as the native side pins the record to it (SAYO_CLOUD_BASE_URL moves
 * it): what tells the vendor's endpoint from the user's own, and so which key a field edits and a
 * probe sends. A failed read keeps the built-in endpoint.
 */
export async function readVendorEndpoint(): Promise<void> {
  try {
    setVendorEndpoint(await commands.getVendorEndpoint());
  } catch (error) {
    console.error('Failed to read the vendor endpoint:', error);
    setVendorEndpoint(null);
  }
}

/** What the main window does before showing anything but "Loading...". */
export async function startMainWindow(): Promise<StartupResult> {
  const store = useAppStore.getState();
  const hashAtLoad = window.location.hash;
  if (!(await readOnboardingCompleted())) {
    // The onboarding saves its configuration even when no language is chosen: it must carry the
    // language the page is showing, or the next start would switch to another one.
    store.mergeConfig({ ui_language: currentLanguage() });
    return 'onboarding';
  }
  try {
    // A dictation may end while these are read: its reload of the history is newer than this.
    const takeHistory = beginHistoryRead();
    const [ownServices, config, ownServerKey, history, dictionary, capsuleShowWords, , , kept] =
      await Promise.all([
        readOwnServices(),
        commands.getConfig(),
        readOwnServerKey(),
        commands.getHistory(),
        commands.getDictionary(),
        readCapsuleShowWords(),
        readVendorEndpoint(),
        readHotkeyStatus(),
        // What the page before this one left, when the window gave its page up while hidden.
        readKeptMainPage(),
      ]);
    // The switch first: it decides whether the record's own choices are kept.
    store.set({ ownServices, capsuleShowWords });
    const loaded = store.loadConfig(config);
    store.loadOwnServerKey(ownServerKey);
    if (kept) restoreKeptDraft(kept);
    takeHistory(history);
    store.set({ dictionary, onboardingCompleted: true });
    if (isMacPlatform()) {
      try {
        store.set({ accessibilityTrusted: await commands.checkAccessibilityPermission() });
      } catch (error) {
        console.error('Failed to check accessibility permission:', error);
      }
    }
    adoptConfigLanguage(loaded);
    if (kept) restoreKeptRoute(kept, hashAtLoad);
    return 'ready';
  } catch (error) {
    console.error('Failed to load application data:', error);
    return 'failed';
  }
}

/**
 * Ends the onboarding: saves the configuration it holds, then the flag. A failed save keeps the
 * onboarding on screen; a failed flag write is logged and the onboarding still ends. The shell
 * shown next knows where the vendor cloud is and whether the hotkey works, like after a start-up.
 */
export async function completeOnboarding(): Promise<boolean> {
  const store = useAppStore.getState();
  // The home screen shown next tells of a shortcut another program holds, as after a start-up.
  await Promise.all([readVendorEndpoint(), readHotkeyStatus()]);
  store.setConfig(withVendorPreset(store.config, store.config.stt_custom_api_key));
  try {
    await commands.updateConfig(useAppStore.getState().config);
  } catch (error) {
    console.error('Failed to save configuration:', error);
    return false;
  }
  try {
    await settingsStore.set(ONBOARDING_KEY, true);
  } catch (error) {
    console.error('Failed to persist onboarding state:', error);
  }
  store.set({ onboardingCompleted: true });
  return true;
}
