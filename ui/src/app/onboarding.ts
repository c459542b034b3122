import { withVendorPreset, VENDOR_PRESET } from '../config/preset';
import { i18n } from '../i18n';
import { failureOf } from '../lib/failure';
import { commands, type SttCheck, type SttConnectionArgs } from '../native';
import { useAppStore } from '../stores/appStore';
import { toast } from '../stores/toastStore';
import { completeOnboarding, readVendorEndpoint } from './startup';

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

let latestTest = 0;

/** The key field changed: the last test, finished or still running, no longer speaks for it. */
export function editVendorKey(key: string): void {
  latestTest += 1;
  store().setConfig(withVendorPreset(store().config, key));
  store().set({ sttTestStatus: 'idle', sttTestMessage: '', sttTestDetails: '' });
}

/** A check that could not run, or a code without a sentence of its own. */
const COULD_NOT_CONNECT = 'errors.stt_connection_failed';

/** What a failed key test says: the translation key of its sentence and the raw text apart. */
interface KeyTestFailure {
  sentence: string;
  details: string;
}

/**
 * The sentence for the check's code. A refused key keeps the step's own words: the general
 * sentence sends the user to the Home page, and the key is right here.
 */
function keyTestFailureOf(check: SttCheck): KeyTestFailure {
  const failure = failureOf({ code: check.code, details: check.details });
  const details = failure.details ?? '';
  if (failure.kind === 'stt_invalid_key') return { sentence: 'onboarding.stt.keyRefused', details };
  const sentence = `errors.${failure.kind}`;
  const known = failure.kind !== 'unknown' && i18n.exists(sentence);
  return { sentence: known ? sentence : COULD_NOT_CONNECT, details };
}

/** Tests the vendor key against the cloud; reports the outcome on the step and in a toast. */
export async function testVendorKey(): Promise<boolean> {
  const key = store().config.stt_custom_api_key.trim();
  if (key === '') {
    store().set({
      sttTestStatus: 'error',
      sttTestMessage: 'errors.stt_api_key_missing',
      sttTestDetails: '',
    });
    toast.error(i18n.t('errors.stt_api_key_missing'));
    return false;
  }
  const test = ++latestTest;
  store().set({
    sttTestStatus: 'testing',
    sttTestMessage: 'onboarding.stt.testing',
    sttTestDetails: '',
  });
  // The vendor's endpoint may be another than the built-in one (SAYO_CLOUD_BASE_URL).
  await readVendorEndpoint();
  const args: SttConnectionArgs = {
    apiKey: key,
    provider: VENDOR_PRESET.stt_provider,
    customBaseUrl: VENDOR_PRESET.stt_custom_base_url,
    customModel: VENDOR_PRESET.stt_custom_model,
  };
  let failure: KeyTestFailure | null;
  try {
    const check = await commands.checkSttConnection(args);
    failure = check.accepted ? null : keyTestFailureOf(check);
  } catch (error) {
    console.error('Connection test failed:', error);
    failure = { sentence: COULD_NOT_CONNECT, details: String(error) };
  }
  // The key was edited (or tested again) meanwhile: this answer is about another key.
  if (test !== latestTest) return false;
  if (failure === null) {
    store().set({
      sttTestStatus: 'success',
      sttTestMessage: 'onboarding.stt.connectionOk',
      sttTestDetails: '',
    });
    toast.success(i18n.t('onboarding.stt.connectionOk'));
    return true;
  }
  store().set({
    sttTestStatus: 'error',
    sttTestMessage: failure.sentence,
    sttTestDetails: failure.details,
  });
  toast.error(i18n.t(failure.sentence));
  return false;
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

/**
 * Goes on from the key step without a tested key: later, or with the user's own server or a
 * local model. The latter turns on the own-services switch (its Services tab sets them up once
 * the onboarding is done); a failure to turn it on is said on the step, which stays.
 */
export async function continueWithoutKey(ownServices: boolean): Promise<boolean> {
  if (store().onboardingStep !== KEY_STEP) return false;
  if (ownServices) {
    try {
      await commands.setOwnServices(true);
      store().setOwnServices(true);
    } catch (error) {
      console.error('Failed to turn on the own services:', error);
      toast.error(i18n.t('settings.ownServicesFailed', { reason: String(error) }));
      return false;
    }
  }
  await saveQuietly();
  store().set({ onboardingStep: KEY_STEP + 1 });
  return true;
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
