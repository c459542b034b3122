// The real dictation the user makes on the "How it works" step, as its events tell it.
import { classifyPipelineError } from '../../lib/classifyError';
import { failureOf, type Failure } from '../../lib/failure';

export type LivePhase = 'listening' | 'transcribing' | 'done' | 'failed';

export interface LiveDictation {
  phase: LivePhase;
  /** The whole transcript so far ("stt:final"). */
  transcript: string;
  /** Text recognised while speaking, not settled yet ("stt:partial"). */
  partial: string;
  /** The polished text as it streams in ("llm:chunk"). */
  polished: string;
  failure: Failure | null;
}

/** The events the step follows. */
export const LIVE_EVENTS = [
  'pipeline:state',
  'stt:partial',
  'stt:final',
  'llm:chunk',
  'pipeline:error',
] as const;

/**
 * A failed polish still delivers the recognised text: the dictation goes on. Told by the
 * failure's class, which every polishing code (refused connection, timeout, 5xx…) falls into.
 */
const POLISH_FAILURES: ReadonlySet<string> = new Set(['llm_failed', 'llm_quota_exceeded']);

const fresh = (phase: LivePhase): LiveDictation => ({
  phase,
  transcript: '',
  partial: '',
  polished: '',
  failure: null,
});

const text = (payload: unknown) => (typeof payload === 'string' ? payload : '');

/** What the user said, as far as it is known: the polished text, else the transcript. */
export function liveText(view: LiveDictation): string {
  return (view.polished || view.transcript || view.partial).trim();
}

/**
 * The step's view after one event. null: no dictation yet (or the last one was cancelled), and
 * the demonstration plays.
 */
export function liveStep(
  view: LiveDictation | null,
  name: string,
  payload: unknown,
): LiveDictation | null {
  switch (name) {
    case 'pipeline:state': {
      const state = text(payload);
      if (state === 'recording') return fresh('listening');
      if (state === 'idle') {
        if (view === null || view.phase === 'failed') return view;
        // Idle without words or a failure: the dictation was cancelled.
        return liveText(view) ? { ...view, phase: 'done' } : null;
      }
      if (view?.phase === 'failed') return view;
      return { ...(view ?? fresh('transcribing')), phase: 'transcribing' };
    }
    case 'stt:partial':
      return view && { ...view, partial: text(payload) };
    case 'stt:final':
      return view && { ...view, transcript: text(payload) };
    case 'llm:chunk':
      return view && { ...view, polished: view.polished + text(payload) };
    case 'pipeline:error': {
      // The recognised words go out in place of a polish that failed, perhaps half-way
      // through its answer: the pieces that came are not what was delivered.
      if (POLISH_FAILURES.has(classifyPipelineError(payload)))
        return view && { ...view, polished: '' };
      return { ...(view ?? fresh('failed')), phase: 'failed', failure: failureOf(payload) };
    }
    default:
      return view;
  }
}
