/** Display classes of a pipeline failure; each has a text under `capsule.errors`. */
export type ErrorClass =
  | 'stt_timeout'
  | 'stt_invalid_key'
  | 'stt_api_key_missing'
  | 'stt_failed'
  | 'stt_quota_exceeded'
  | 'stt_no_speech_detected'
  | 'audio_silent'
  | 'output_fallback_clipboard'
  | 'output_wayland_unsupported'
  | 'llm_failed'
  | 'llm_quota_exceeded'
  | 'accessibility_required'
  | 'stt_not_configured'
  | 'stt_connection_failed'
  | 'stt_rate_limited'
  | 'stt_server_error'
  | 'stt_bad_response'
  | 'audio_failed'
  | 'output_failed'
  | 'unknown';

/** Codes of an error object that are shown as themselves. */
const OBJECT_CODES: ReadonlySet<string> = new Set([
  'stt_timeout',
  'stt_invalid_key',
  'stt_api_key_missing',
  'stt_failed',
  'stt_quota_exceeded',
  'stt_no_speech_detected',
  'audio_silent',
  'output_fallback_clipboard',
  'output_wayland_unsupported',
  'llm_failed',
  'llm_quota_exceeded',
  'accessibility_required',
  'stt_rate_limited',
  'stt_server_error',
  'stt_bad_response',
]);

/**
 * Codes the native side tells apart that share a short capsule label: each still has its own
 * sentence (see failure.ts).
 */
const CODE_CLASSES: Readonly<Record<string, ErrorClass>> = {
  stt_network: 'stt_connection_failed',
  stt_connection_refused: 'stt_connection_failed',
  stt_host_not_found: 'stt_connection_failed',
  stt_tls_failed: 'stt_connection_failed',
  llm_timeout: 'llm_failed',
  llm_network: 'llm_failed',
  llm_connection_refused: 'llm_failed',
  llm_host_not_found: 'llm_failed',
  llm_tls_failed: 'llm_failed',
  llm_invalid_key: 'llm_failed',
  llm_rate_limited: 'llm_failed',
  llm_server_error: 'llm_failed',
  llm_bad_response: 'llm_failed',
};

const has = (text: string, ...needles: string[]) => needles.some((n) => text.includes(n));

/** Plain-text errors are recognised by their wording; the first matching rule wins. */
const TEXT_RULES: readonly [(text: string) => boolean, ErrorClass][] = [
  [
    (s) =>
      has(
        s,
        'api key is not configured',
        'not configured',
        'missing base url',
        'missing base url or model',
        'configuration failed',
        // The custom endpoint's own check: "Model is required for Local / Custom Whisper",
        // "Base URL must be a valid URL", "Base URL must start with http:// or https://".
        'required for local / custom whisper',
        'base url must',
      ),
    'stt_not_configured',
  ],
  [(s) => s.includes('quota') && has(s, 'llm', 'ai'), 'llm_quota_exceeded'],
  [(s) => s.includes('quota'), 'stt_quota_exceeded'],
  [(s) => has(s, 'auth error', 'invalid key', '401', '403'), 'stt_invalid_key'],
  [(s) => s.includes('no speech'), 'stt_no_speech_detected'],
  [(s) => has(s, 'timeout', 'timed out'), 'stt_timeout'],
  [(s) => s.includes('audio capture failed'), 'audio_failed'],
  [(s) => s.includes('output failed'), 'output_failed'],
  [(s) => has(s, 'stt connection failed', 'connection failed'), 'stt_connection_failed'],
  [(s) => has(s, 'llm', 'polish'), 'llm_failed'],
  [(s) => has(s, 'stt', 'speech'), 'stt_failed'],
];

/** Classifies the payload of a "pipeline:error" event (an error object or a plain text). */
export function classifyPipelineError(payload: unknown): ErrorClass {
  if (typeof payload === 'string') {
    if (payload === 'ACCESSIBILITY_REQUIRED') return 'accessibility_required';
    const text = payload.toLowerCase().trim();
    for (const [test, cls] of TEXT_RULES) if (test(text)) return cls;
    return 'unknown';
  }
  if (payload !== null && typeof payload === 'object') {
    const code = (payload as { code?: unknown }).code;
    if (typeof code !== 'string') return 'unknown';
    if (OBJECT_CODES.has(code)) return code as ErrorClass;
    return CODE_CLASSES[code] ?? 'unknown';
  }
  return 'unknown';
}
