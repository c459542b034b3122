import { describe, expect, it } from 'vitest';
import { classifyPipelineError } from './classifyError';

describe('classifying an error object', () => {
  it.each([
    ['stt_timeout'],
    ['stt_invalid_key'],
    ['stt_api_key_missing'],
    ['stt_failed'],
    ['stt_quota_exceeded'],
    ['stt_no_speech_detected'],
    ['audio_silent'],
    ['output_fallback_clipboard'],
    ['output_wayland_unsupported'],
    ['llm_failed'],
    ['llm_quota_exceeded'],
    ['accessibility_required'],
    ['stt_rate_limited'],
    ['stt_server_error'],
    ['stt_bad_response'],
  ])('keeps the known code %s', (code) => {
    expect(classifyPipelineError({ code, details: null, retry_count: 0 })).toBe(code);
  });

  it.each([
    ['stt_network', 'stt_connection_failed'],
    ['stt_connection_refused', 'stt_connection_failed'],
    ['stt_host_not_found', 'stt_connection_failed'],
    ['stt_tls_failed', 'stt_connection_failed'],
    ['llm_timeout', 'llm_failed'],
    ['llm_connection_refused', 'llm_failed'],
    ['llm_server_error', 'llm_failed'],
    ['llm_bad_response', 'llm_failed'],
  ])('gives %s the short label of %s', (code, cls) => {
    expect(classifyPipelineError({ code, details: 'x', retry_count: 0 })).toBe(cls);
  });

  it.each([
    ['a code outside the list', { code: 'stt_key_expired', details: null }],
    ['a code that only looks like a text class', { code: 'audio_failed' }],
    ['no code', { details: 'x' }],
    ['a code that is not text', { code: 7 }],
  ])('shows %s as unknown', (_name, payload) => {
    expect(classifyPipelineError(payload)).toBe('unknown');
  });
});

describe('classifying a text error', () => {
  it.each([
    ['ACCESSIBILITY_REQUIRED', 'accessibility_required'],
    ['accessibility_required', 'unknown'],
    ['STT API key is not configured', 'stt_not_configured'],
    ['Local / Custom Whisper is missing base URL or model', 'stt_not_configured'],
    ['STT configuration failed: Config error: Unknown STT provider: x', 'stt_not_configured'],
    ['LLM quota error: out of credits', 'llm_quota_exceeded'],
    ['AI quota exhausted', 'llm_quota_exceeded'],
    ['Quota error: monthly minutes used', 'stt_quota_exceeded'],
    ['STT connection failed: API error 401: Unauthorized', 'stt_invalid_key'],
    ['Request refused with 403', 'stt_invalid_key'],
    ['Auth error: bad token', 'stt_invalid_key'],
    ['No speech in the recording', 'stt_no_speech_detected'],
    ['STT connection failed: Timeout after 10.0s', 'stt_timeout'],
    ['The request timed out', 'stt_timeout'],
    ['Audio capture failed: No input device available', 'audio_failed'],
    ['Output failed: Output error: xdo failed', 'output_failed'],
    ['STT connection failed: Network error: refused', 'stt_connection_failed'],
    ['connection failed', 'stt_connection_failed'],
    ['LLM stream broke', 'llm_failed'],
    ['Polish step crashed', 'llm_failed'],
    ['Speech service said no', 'stt_failed'],
    ['  STT died  ', 'stt_failed'],
    ['Something else entirely', 'unknown'],
    ['', 'unknown'],
  ])('%j -> %s', (text, expected) => {
    expect(classifyPipelineError(text)).toBe(expected);
  });

  it('tests the rules in order: configuration before quota, quota before key, timeout before connection', () => {
    expect(classifyPipelineError('Not configured: quota')).toBe('stt_not_configured');
    expect(classifyPipelineError('quota 401')).toBe('stt_quota_exceeded');
    expect(classifyPipelineError('connection failed: timeout')).toBe('stt_timeout');
  });
});

it('shows anything that is neither an object nor a text as unknown', () => {
  for (const payload of [null, undefined, 42, true]) {
    expect(classifyPipelineError(payload)).toBe('unknown');
  }
});
