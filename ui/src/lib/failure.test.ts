import { describe, expect, it } from 'vitest';
import { failureOf, keptFailure } from './failure';

describe('failure of a pipeline payload', () => {
  it.each([
    // payload, kind, details
    [{ code: 'stt_timeout', details: null }, 'stt_timeout', null],
    [
      { code: 'stt_timeout', details: 'Could not resolve host: x' },
      'stt_network',
      'Could not resolve host: x',
    ],
    [{ code: 'stt_failed', details: 'HTTP 500' }, 'stt_server_error', 'HTTP 500'],
    [{ code: 'stt_failed', details: 'HTTP 503' }, 'stt_server_error', 'HTTP 503'],
    [{ code: 'stt_failed', details: 'HTTP 429' }, 'stt_rate_limited', 'HTTP 429'],
    [{ code: 'stt_failed', details: 'HTTP 402' }, 'stt_failed', 'HTTP 402'],
    [{ code: 'stt_failed', details: 'socket closed: 1011' }, 'stt_failed', 'socket closed: 1011'],
    [{ code: 'stt_invalid_key', details: null }, 'stt_invalid_key', null],
    [{ code: 'stt_invalid_key', details: '  ' }, 'stt_invalid_key', null],
    [{ code: 'something_new', details: 'x' }, 'unknown', 'x'],
    [{ code: 'stt_rate_limited', details: 'HTTP 429' }, 'stt_rate_limited', 'HTTP 429'],
    [{ code: 'stt_server_error', details: 'HTTP 503' }, 'stt_server_error', 'HTTP 503'],
    [{ code: 'stt_bad_response', details: 'not JSON' }, 'stt_bad_response', 'not JSON'],
    ['Audio capture failed: busy', 'audio_failed', 'Audio capture failed: busy'],
    ['ACCESSIBILITY_REQUIRED', 'accessibility_required', null],
    [42, 'unknown', null],
  ])('%j is %s', (payload, kind, details) => {
    expect(failureOf(payload)).toEqual({ kind, details });
  });
});

describe('codes that tell apart where reaching a service failed', () => {
  it.each([
    'stt_network',
    'stt_connection_refused',
    'stt_host_not_found',
    'stt_tls_failed',
    'llm_timeout',
    'llm_network',
    'llm_connection_refused',
    'llm_host_not_found',
    'llm_tls_failed',
    'llm_invalid_key',
    'llm_rate_limited',
    'llm_server_error',
    'llm_bad_response',
  ])('%s keeps its own sentence', (code) => {
    expect(failureOf({ code, details: 'raw', retry_count: 0 })).toEqual({
      kind: code,
      details: 'raw',
    });
  });
});

describe('failure of a kept recording', () => {
  it.each([
    // reason, code, kind
    ['API error 500: {"error":"boom"}', undefined, 'stt_server_error'],
    ['API error 429: slow down', undefined, 'stt_rate_limited'],
    ['API error 401: {"error": "bad key"}', undefined, 'stt_invalid_key'],
    ['API error 403: nope', undefined, 'stt_invalid_key'],
    ['API error 400: bad audio', undefined, 'stt_failed'],
    ['Network error: Failed to connect to 127.0.0.1 port 9 after 0 ms', undefined, 'stt_network'],
    ['Timeout after 60.0s', undefined, 'stt_timeout'],
    ['Output failed: xdo', undefined, 'output_failed'],
    ['Config error: the stream closed', undefined, 'stt_failed'],
    ['Auth error: revoked', undefined, 'stt_invalid_key'],
    ['Quota error: used up', undefined, 'stt_quota_exceeded'],
    ['Interrupted: Sayo was quit during the recording', undefined, 'interrupted'],
    // A record with the pipeline's code is read by it; its status still tells a 5xx apart.
    ['API error 502: gateway', 'stt_failed', 'stt_server_error'],
    ['Network error: refused', 'stt_timeout', 'stt_network'],
    // The codes records carry now.
    ['Network error: Failed to connect', 'stt_connection_refused', 'stt_connection_refused'],
    ['Network error: Could not resolve host', 'stt_host_not_found', 'stt_host_not_found'],
    ['API error 503: busy', 'stt_server_error', 'stt_server_error'],
    ['Malformed answer: <html>', 'stt_bad_response', 'stt_bad_response'],
    ['Output failed: xdo', 'output_failed', 'output_failed'],
    ['Interrupted: Sayo was quit during the recording', 'interrupted', 'interrupted'],
    // "unknown": the reason is read as before.
    ['Timeout after 60.0s', 'unknown', 'stt_timeout'],
  ])('%j (code %s) is %s, the reason kept as its details', (reason, code, kind) => {
    expect(keptFailure(reason, code)).toEqual({ kind, details: reason });
  });

  it('an empty reason is a failed transcription with nothing more to show', () => {
    expect(keptFailure('  ')).toEqual({ kind: 'stt_failed', details: null });
  });
});
