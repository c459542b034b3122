import { beforeEach, describe, expect, it, vi } from 'vitest';
import { switchLanguage } from '../i18n';
import type { FakeNative } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { useToastStore } from '../stores/toastStore';
import { freshPage } from '../test/bridge';
import {
  canGoNext,
  editVendorKey,
  onboardingBack,
  onboardingNext,
  skipOnboarding,
  testVendorKey,
} from './onboarding';

let fake: FakeNative;
const s = () => useAppStore.getState();
const sent = (cmd: string) => fake.sent({ cmd }).length;

beforeEach(() => {
  fake = freshPage({});
  switchLanguage('en');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('primary button', () => {
  it.each<[number, string, boolean, boolean]>([
    [0, '', false, true],
    [1, '', false, false],
    [1, '   ', false, false],
    [1, 'key', false, true],
    [1, 'key', true, false],
    [2, '', false, true],
    [3, '', false, true],
  ])('step %d, key %j, testing %s -> %s', (step, key, testing, enabled) => {
    expect(canGoNext(step, key, testing)).toBe(enabled);
  });
});

describe('key test', () => {
  it('an empty key fails without asking the native side', async () => {
    editVendorKey('   ');
    await expect(testVendorKey()).resolves.toBe(false);
    expect(sent('test_stt_connection')).toBe(0);
    expect(s().sttTestStatus).toBe('error');
    expect(useToastStore.getState().toasts.map((t) => t.text)).toEqual([
      'Enter your Nolvik API key on the Home page.',
    ]);
  });

  it.each<[string, string | null, boolean]>([
    ['accepted', null, true],
    ['rejected call', 'network down', false],
  ])('%s', async (_name, failure, ok) => {
    if (failure) fake.fail('test_stt_connection', failure);
    editVendorKey(' k ');
    await expect(testVendorKey()).resolves.toBe(ok);
    expect(s().sttTestStatus).toBe(ok ? 'success' : 'error');
    expect(s().sttTestMessage).toBe(
      ok ? 'onboarding.stt.connectionOk' : 'onboarding.stt.connectionFail',
    );
  });
});

describe('navigation', () => {
  it('moves on even when the save between steps fails', async () => {
    fake.fail('update_config', 'disk full');
    await onboardingNext();
    expect(s().onboardingStep).toBe(1);
    expect(sent('update_config')).toBe(1);
  });

  it('stays on the key step when its test fails, and does not test again after a success', async () => {
    s().set({ onboardingStep: 1 });
    editVendorKey('k');
    fake.fail('test_stt_connection', 'HTTP 401');
    await onboardingNext();
    expect(s().onboardingStep).toBe(1);
    expect(sent('update_config')).toBe(0);

    fake.succeed('test_stt_connection');
    await testVendorKey();
    await onboardingNext();
    expect(s().onboardingStep).toBe(2);
    expect(sent('test_stt_connection')).toBe(2);
  });

  it('Back saves and moves down; it does nothing on the first step', async () => {
    await onboardingBack();
    expect(s().onboardingStep).toBe(0);
    expect(sent('update_config')).toBe(0);
    s().set({ onboardingStep: 2 });
    await onboardingBack();
    expect(s().onboardingStep).toBe(1);
    expect(sent('update_config')).toBe(1);
  });

  it('Get Started saves, writes the flag and completes', async () => {
    s().set({ onboardingStep: 3 });
    await onboardingNext();
    expect(sent('update_config')).toBe(1);
    expect(fake.store.get('onboarding_completed')).toBe(true);
    expect(s().onboardingCompleted).toBe(true);
  });
});

describe('the vendor cloud moved by SAYO_CLOUD_BASE_URL', () => {
  const moved = { base_url: 'http://127.0.0.1:7000/v1', model: 'gigaam-v3' };

  it('the key test asks the moved cloud, and the shell after the onboarding knows it', async () => {
    fake = freshPage({ vendorEndpoint: moved });
    editVendorKey('k');
    await expect(testVendorKey()).resolves.toBe(true);
    expect(fake.probes.at(-1)?.args).toMatchObject({ apiKey: 'k', customBaseUrl: moved.base_url });
    await expect(skipOnboarding()).resolves.toBe(true);
    expect(s().config.stt_custom_base_url).toBe(moved.base_url);
    expect(fake.config.stt_custom_base_url).toBe(moved.base_url);
  });
});
