import { beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, switchLanguage } from '../i18n';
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
    expect(sent('check_stt_connection')).toBe(0);
    expect(s().sttTestStatus).toBe('error');
    expect(useToastStore.getState().toasts.map((t) => t.text)).toEqual([
      'Enter your Nolvik API key on the Home page.',
    ]);
  });

  it('an accepted key says so on the step and in a toast, without details', async () => {
    editVendorKey(' k ');
    await expect(testVendorKey()).resolves.toBe(true);
    expect(fake.probes.map((p) => p.cmd)).toEqual(['check_stt_connection']);
    expect(s()).toMatchObject({
      sttTestStatus: 'success',
      sttTestMessage: 'onboarding.stt.connectionOk',
      sttTestDetails: '',
    });
    expect(useToastStore.getState().toasts.map((t) => t.text)).toEqual(['Connected']);
  });

  // Each code the check tells apart gets its own sentence; the raw text stays in the details.
  it.each<
    [
      string,
      {
        refusedKeys?: string[];
        probeFailures?: Record<string, { code: string; details: string | null }>;
      },
      string,
      string,
    ]
  >([
    [
      'refused key',
      { refusedKeys: ['k'] },
      'onboarding.stt.keyRefused',
      'HTTP 401: {"error":"invalid key"}',
    ],
    [
      'connection refused',
      {
        probeFailures: {
          k: {
            code: 'stt_connection_refused',
            details: 'Failed to connect to 127.0.0.1 port 9 after 0 ms',
          },
        },
      },
      'errors.stt_connection_refused',
      'Failed to connect to 127.0.0.1 port 9 after 0 ms',
    ],
    [
      'host not found',
      {
        probeFailures: {
          k: { code: 'stt_host_not_found', details: 'Could not resolve host: nolvik.invalid' },
        },
      },
      'errors.stt_host_not_found',
      'Could not resolve host: nolvik.invalid',
    ],
    [
      'TLS failure',
      { probeFailures: { k: { code: 'stt_tls_failed', details: 'SSL connect error' } } },
      'errors.stt_tls_failed',
      'SSL connect error',
    ],
    [
      'timeout',
      { probeFailures: { k: { code: 'stt_timeout', details: null } } },
      'errors.stt_timeout',
      '',
    ],
    [
      'rate limited',
      { probeFailures: { k: { code: 'stt_rate_limited', details: 'HTTP 429' } } },
      'errors.stt_rate_limited',
      'HTTP 429',
    ],
    [
      'server error',
      { probeFailures: { k: { code: 'stt_server_error', details: 'HTTP 503: upstream down' } } },
      'errors.stt_server_error',
      'HTTP 503: upstream down',
    ],
    [
      'malformed answer',
      { probeFailures: { k: { code: 'stt_bad_response', details: '<html>' } } },
      'errors.stt_bad_response',
      '<html>',
    ],
    [
      'a code without a sentence',
      { probeFailures: { k: { code: 'stt_something_new', details: 'odd' } } },
      'errors.stt_connection_failed',
      'odd',
    ],
  ])('%s', async (_name, setup, sentence, details) => {
    fake = freshPage(setup);
    switchLanguage('en');
    editVendorKey('k');
    await expect(testVendorKey()).resolves.toBe(false);
    expect(s()).toMatchObject({
      sttTestStatus: 'error',
      sttTestMessage: sentence,
      sttTestDetails: details,
    });
    expect(sent('test_stt_connection') + sent('bench_stt_connection')).toBe(0);
    // The toast says the same one sentence, never the raw text.
    const toasts = useToastStore.getState().toasts.map((t) => t.text);
    expect(toasts).toHaveLength(1);
    expect(i18n.exists(sentence)).toBe(true);
    expect(toasts[0]).toBe(i18n.t(sentence));
    if (details !== '') expect(toasts[0]).not.toContain(details);
  });

  it('a check that could not run says Sayo could not connect, with its text as details', async () => {
    fake.fail('check_stt_connection', 'bridge gone');
    editVendorKey('k');
    await expect(testVendorKey()).resolves.toBe(false);
    expect(s()).toMatchObject({
      sttTestStatus: 'error',
      sttTestMessage: 'errors.stt_connection_failed',
      sttTestDetails: 'bridge gone',
    });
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
    fake.refusedKeys.add('k');
    await onboardingNext();
    expect(s().onboardingStep).toBe(1);
    expect(sent('update_config')).toBe(0);

    fake.refusedKeys.delete('k');
    await testVendorKey();
    await onboardingNext();
    expect(s().onboardingStep).toBe(2);
    expect(sent('check_stt_connection')).toBe(2);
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
