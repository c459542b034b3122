import { classifyPipelineError, type ErrorClass } from './classifyError';

/**
 * What went wrong, as finely as the native side tells it. Besides the display classes: a
 * network failure (a "stt_timeout" that carries the network error's text; a real timeout
 * carries none), and the speech service's own HTTP status ("HTTP 429", "HTTP 503").
 */
export type FailureKind = ErrorClass | FineCode | 'interrupted';

/** Codes with a sentence of their own beyond the display classes. */
const FINE_CODES = [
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
] as const;
type FineCode = (typeof FINE_CODES)[number];
const isFineCode = (code: unknown): code is FineCode =>
  typeof code === 'string' && (FINE_CODES as readonly string[]).includes(code);

export interface Failure {
  /** Chooses the sentence shown: `errors.<kind>`. */
  kind: FailureKind;
  /** The raw text for the "Details" disclosure; null when there is nothing more to say. */
  details: string | null;
}

/** "HTTP 503" as the native side writes an unexpected status of the speech service. */
function byHttpStatus(text: string): FailureKind | null {
  const status = /^HTTP (\d{3})$/.exec(text.trim())?.[1];
  if (status === undefined) return null;
  if (status === '429') return 'stt_rate_limited';
  if (status.startsWith('5')) return 'stt_server_error';
  return null;
}

const nonEmpty = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value : null;

/** The failure a "pipeline:error" or "pipeline:warning" payload reports. */
export function failureOf(payload: unknown): Failure {
  const kind = classifyPipelineError(payload);
  if (typeof payload === 'string') {
    return { kind, details: payload === 'ACCESSIBILITY_REQUIRED' ? null : nonEmpty(payload) };
  }
  if (payload === null || typeof payload !== 'object') return { kind, details: null };
  const details = nonEmpty((payload as { details?: unknown }).details);
  const code = (payload as { code?: unknown }).code;
  if (isFineCode(code)) return { kind: code, details };
  if (code === 'interrupted') return { kind: 'interrupted', details };
  if (kind === 'stt_timeout' && details !== null) return { kind: 'stt_network', details };
  if (kind === 'stt_failed' && details !== null) {
    return { kind: byHttpStatus(details) ?? 'stt_failed', details };
  }
  return { kind, details };
}

/**
 * The failure a kept recording's reason names. The reason is the native error's display text,
 * whose opening words give its kind: "API error 503: …", "Network error: …", "Timeout after …",
 * "Auth error: …", "Output failed: …", "Config error: …", or "Interrupted: …" for a dictation
 * Sayo was quit during. A record that carries the pipeline's
 * `code` is read by it, with the reason as its details.
 */
export function keptFailure(reason: string, code?: string | null): Failure {
  const details = nonEmpty(reason);
  if (code === 'output_failed' || code === 'interrupted') return { kind: code, details };
  if (code && code !== 'unknown') {
    const kind = failureOf({ code, details: httpDetails(reason) ?? details }).kind;
    if (kind !== 'unknown') return { kind, details };
  }
  const text = reason.trim();
  const lower = text.toLowerCase();
  if (lower.startsWith('interrupted')) return { kind: 'interrupted', details };
  if (lower.startsWith('output failed')) return { kind: 'output_failed', details };
  if (lower.startsWith('network error')) return { kind: 'stt_network', details };
  if (lower.startsWith('timeout after')) return { kind: 'stt_timeout', details };
  const status = /^api error (\d{3})\b/.exec(lower)?.[1];
  if (status === '401' || status === '403') return { kind: 'stt_invalid_key', details };
  if (status !== undefined) {
    return { kind: byHttpStatus(`HTTP ${status}`) ?? 'stt_failed', details };
  }
  const cls = classifyPipelineError(text);
  return { kind: cls === 'unknown' ? 'stt_failed' : cls, details };
}

/** "HTTP 503" for a reason "API error 503: …", so a record's code reads its status too. */
function httpDetails(reason: string): string | null {
  const status = /^API error (\d{3})\b/i.exec(reason.trim())?.[1];
  return status === undefined ? null : `HTTP ${status}`;
}
