import { afterEach, describe, expect, it } from 'vitest';
import { uiDefaultConfig } from './defaults';
import { trimWhiteSpace } from './endpoint';
import { setVendorEndpoint } from './preset';
import {
  isVendorUrl,
  probeArgs,
  speechChoiceOf,
  speechKeyField,
  speechKeyOf,
  withSpeechChoice,
} from './services';
import type { AppConfig } from './types';
import { VENDOR_CLOUD_BASE_URL, VENDOR_CLOUD_MODEL } from './vendor';
import vendorUrlCases from './vendor-url-cases.json';

const base: AppConfig = {
  ...uiDefaultConfig('Linux'),
  stt_api_key: 'catalogue-key',
  stt_custom_api_key: 'custom-key',
};

describe('speech service choice', () => {
  it.each([
    ['the vendor cloud', {}, 'cloud', 'stt_custom_api_key'],
    [
      'an own Whisper-compatible URL',
      { stt_custom_base_url: 'http://127.0.0.1:9000/v1' },
      'custom',
      'ownServerKey',
    ],
    [
      // The key goes with the URL, as natively: the vendor's key to the vendor's address only.
      'the vendor URL typed with blanks and trailing slashes',
      { stt_custom_base_url: ' https://api.nolvik.com/v1// ' },
      'custom',
      'stt_custom_api_key',
    ],
    [
      'an address that merely starts like the vendor URL',
      { stt_custom_base_url: 'https://api.nolvik.com/v1.evil.example' },
      'custom',
      'ownServerKey',
    ],
    [
      'the custom choice with its fields still empty',
      { stt_custom_base_url: '' },
      'custom',
      'ownServerKey',
    ],
    [
      'the vendor URL with another model',
      { stt_custom_model: 'whisper-1' },
      'custom',
      'stt_custom_api_key',
    ],
    ['Deepgram', { stt_provider: 'deepgram' }, 'deepgram', 'stt_api_key'],
    ['Zhipu', { stt_provider: 'glm-asr' }, 'glm-asr', 'stt_api_key'],
    ['an id nobody knows', { stt_provider: 'Deepgram' }, 'Deepgram', 'stt_api_key'],
  ])('%s', (_name, change, choice, keyField) => {
    const config = { ...base, ...change };
    expect(speechChoiceOf(config)).toBe(choice);
    expect(speechKeyField(config)).toBe(keyField);
    const expectedKey = {
      stt_custom_api_key: 'custom-key',
      stt_api_key: 'catalogue-key',
      ownServerKey: 'own-key',
    }[keyField as string];
    expect(speechKeyOf(config, 'own-key')).toBe(expectedKey);
  });

  it('round-trips every choice and keeps both keys and the language', () => {
    for (const choice of [
      'cloud',
      'openai-whisper',
      'groq-whisper',
      'siliconflow',
      'glm-asr',
      'custom',
      'deepgram',
      'assemblyai',
    ] as const) {
      const chosen = withSpeechChoice({ ...base, stt_language: 'ru' }, choice);
      expect(speechChoiceOf(chosen), choice).toBe(choice);
      expect(chosen).toMatchObject({
        stt_api_key: 'catalogue-key',
        stt_custom_api_key: 'custom-key',
        stt_language: 'ru',
      });
    }
  });

  it('an own URL starts empty when leaving the vendor cloud and keeps what it had otherwise', () => {
    const fresh = withSpeechChoice(base, 'custom');
    expect(fresh).toMatchObject({ stt_custom_base_url: '', stt_custom_model: '' });
    const own = { ...fresh, stt_custom_base_url: 'http://lan:8000/v1', stt_custom_model: 'small' };
    const back = withSpeechChoice(withSpeechChoice(own, 'deepgram'), 'custom');
    expect(back).toMatchObject({
      stt_custom_base_url: 'http://lan:8000/v1',
      stt_custom_model: 'small',
    });
    expect(withSpeechChoice(own, 'cloud')).toMatchObject({
      stt_provider: 'custom-whisper',
      stt_custom_base_url: base.stt_custom_base_url,
      stt_custom_model: 'gigaam-v3',
    });
  });

  it('probes with the key of the chosen endpoint; URL and model only for the custom one', () => {
    expect(probeArgs({ ...base, stt_provider: 'assemblyai' }, 'own-key')).toEqual({
      apiKey: 'catalogue-key',
      provider: 'assemblyai',
      customBaseUrl: null,
      customModel: null,
    });
    const own = { ...base, stt_custom_base_url: 'http://lan:8000/v1', stt_custom_model: 'small' };
    expect(probeArgs(own, 'own-key')).toEqual({
      apiKey: 'own-key',
      provider: 'custom-whisper',
      customBaseUrl: 'http://lan:8000/v1',
      customModel: 'small',
    });
  });
  it('probes the vendor cloud with the vendor key, never the own one', () => {
    expect(probeArgs(withSpeechChoice(base, 'cloud'), 'own-key')).toMatchObject({
      apiKey: 'custom-key',
      provider: 'custom-whisper',
    });
  });
});

afterEach(() => setVendorEndpoint(null));

// The table the native side runs too (SpeechKey.EverySpellingOfTheVendorURLCarriesTheVendorKey):
// the key field and the probes send the key the native side would send.
describe('spellings of the vendor URL', () => {
  it.each(vendorUrlCases.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const vendor = 'vendor' in c ? c.vendor : VENDOR_CLOUD_BASE_URL;
    setVendorEndpoint({ base_url: vendor, model: VENDOR_CLOUD_MODEL });
    expect(isVendorUrl(c.url)).toBe(c.is_vendor);
    const config = { ...base, stt_custom_base_url: c.url };
    expect(speechKeyField(config)).toBe(c.is_vendor ? 'stt_custom_api_key' : 'ownServerKey');
    expect(probeArgs(config, 'own-key').apiKey).toBe(c.is_vendor ? 'custom-key' : 'own-key');
  });

  it('trims the white space the native side trims, not what JavaScript calls white space', () => {
    expect(trimWhiteSpace('\u0085 x\t\u2028')).toBe('x');
    expect(trimWhiteSpace('\ufeffx\ufeff')).toBe('\ufeffx\ufeff');
  });
});

// SAYO_CLOUD_BASE_URL moves the vendor cloud; the native side pins the record to the moved URL.
describe('the vendor cloud somewhere else', () => {
  const moved = { base_url: 'http://127.0.0.1:7000/v1', model: VENDOR_CLOUD_MODEL };
  const pinned = { ...base, stt_custom_base_url: moved.base_url };

  it('takes the record the native side pinned for the cloud and sends it the vendor key', () => {
    setVendorEndpoint(moved);
    expect(speechChoiceOf(pinned)).toBe('cloud');
    expect(speechKeyField(pinned)).toBe('stt_custom_api_key');
    expect(probeArgs(pinned, 'own-key')).toMatchObject({
      apiKey: 'custom-key',
      customBaseUrl: moved.base_url,
    });
  });

  it('takes the public URL for an own server then, as the native side does', () => {
    setVendorEndpoint(moved);
    const publicUrl = { ...base, stt_custom_base_url: VENDOR_CLOUD_BASE_URL };
    expect(speechChoiceOf(publicUrl)).toBe('custom');
    expect(speechKeyField(publicUrl)).toBe('ownServerKey');
  });

  it('chooses the moved cloud when the cloud is chosen', () => {
    setVendorEndpoint(moved);
    const own = { ...base, stt_custom_base_url: 'http://lan:8000/v1', stt_custom_model: 'small' };
    expect(withSpeechChoice(own, 'cloud')).toMatchObject({
      stt_provider: 'custom-whisper',
      stt_custom_base_url: moved.base_url,
      stt_custom_model: moved.model,
    });
  });

  it('keeps the built-in endpoint when the answer is no endpoint', () => {
    for (const answer of [null, {}, { base_url: '', model: 'm' }, { base_url: 'x', model: 7 }]) {
      setVendorEndpoint(moved);
      setVendorEndpoint(answer);
      expect(speechChoiceOf({ ...base, stt_custom_base_url: VENDOR_CLOUD_BASE_URL })).toBe('cloud');
      expect(speechKeyField(pinned)).toBe('ownServerKey');
    }
  });
});
