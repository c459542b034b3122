import { withVendorPreset, VENDOR_PRESET } from '../config/preset';
import { i18n } from '../i18n';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';
import { toast } from '../stores/toastStore';
import { completeOnboarding } from './startup';

export const ONBOARDING_STEPS = 4;
const KEY_STEP = 1;
const LAST_STEP = ONBOARDING_STEPS - 1;

const store = () => useAppStore.getState();

/** Saves what the onboarding holds while moving between steps; a failure does not stop the move. */
async function saveQuietly(): Promise<void> {
  try {
    await commands.updateConfig(store().config);
  } catch (error) {
    console.error('Failed to save configuration:', error);
  }
}

/** The key field changed: the last test no longer speaks for it. */
export function editVendorKey(key: string): void {
  store().setConfig(withVendorPreset(store().config, key));
  store().set({ sttTestStatus: 'idle', sttTestMessage: '' });
}

/** Tests the vendor key against the cloud; reports the outcome on the step and in a toast. */
export async function testVendorKey(): Promise<boolean> {
  const key = store().config.stt_custom_api_key.trim();
  if (key === '') {
    store().set({ sttTestStatus: 'error', sttTestMessage: 'errors.stt_api_key_missing' });
    toast.error(i18n.t('errors.stt_api_key_missing'));
    return false;
  }
  store().set({ sttTestStatus: 'testing', sttTestMessage: '' });
  let ok = false;
  try {
    ok = await commands.testSttConnection({
      apiKey: key,
      provider: VENDOR_PRESET.stt_provider,
      customBaseUrl: VENDOR_PRESET.stt_custom_base_url,
      customModel: VENDOR_PRESET.stt_custom_model,
    });
  } catch (error) {
    console.error('Connection test failed:', error);
  }
  const message = ok ? 'onboarding.stt.connectionOk' : 'onboarding.stt.connectionFail';
  store().set({ sttTestStatus: ok ? 'success' : 'error', sttTestMessage: message });
  if (ok) toast.success(i18n.t(message));
  else toast.error(i18n.t(message));
  return ok;
}

/** Whether the primary button may be pressed on this step. */
export function canGoNext(step: number, key: string, testing: boolean): boolean {
  if (step !== KEY_STEP) return true;
  return key.trim() !== '' && !testing;
}

/** Next, or Get Started on the last step. */
export async function onboardingNext(): Promise<void> {
  const step = store().onboardingStep;
  if (step >= LAST_STEP) {
    await completeOnboarding();
    return;
  }
  if (step === KEY_STEP && store().sttTestStatus !== 'success') {
    if (!(await testVendorKey())) return;
  }
  await saveQuietly();
  store().set({ onboardingStep: step + 1 });
}

export async function onboardingBack(): Promise<void> {
  const step = store().onboardingStep;
  if (step <= 0) return;
  await saveQuietly();
  store().set({ onboardingStep: step - 1 });
}

/** Skip works from any step, with or without a key. */
export function skipOnboarding(): Promise<boolean> {
  return completeOnboarding();
}
