import { applyHotkeyStatus } from '../app/hotkeyStatus';
import type { AppConfig, HistoryEntry } from '../config/types';
import { i18n, switchLanguage } from '../i18n';
import { classifyPipelineError } from '../lib/classifyError';
import { failureOf } from '../lib/failure';
import { setHash } from '../lib/routing';
import { commands, listen, type EventHandler, type Unlisten } from '../native';
import { useAppStore } from '../stores/appStore';
import { loadKeptRecordings } from '../stores/keptStore';
import { toast, useToastStore } from '../stores/toastStore';

const store = () => useAppStore.getState();
const text = (payload: unknown) => (typeof payload === 'string' ? payload : String(payload ?? ''));

let latestHistoryRead = 0;

/**
 * Starts a read of the history; call it just before asking. The returned function puts the
 * answer into the store, unless a later read was started meanwhile or the user cleared the list
 * after this read began: the answer would bring back old rows or take back new ones.
 */
export function beginHistoryRead(): (history: HistoryEntry[]) => void {
  const read = ++latestHistoryRead;
  const generation = store().historyGeneration;
  return (history) => {
    if (read !== latestHistoryRead || generation !== store().historyGeneration) return;
    store().set({ history });
  };
}

/** Reads the recent history into the store (see beginHistoryRead for stale answers). */
export async function reloadHistory(): Promise<void> {
  const take = beginHistoryRead();
  try {
    take(await commands.getHistory());
  } catch (error) {
    console.error('Failed to refresh history:', error);
  }
}

/** Clears the history natively; reads started before or during the clear no longer count. */
export async function clearHistory(): Promise<void> {
  const bump = () => store().set({ historyGeneration: store().historyGeneration + 1 });
  bump();
  try {
    await commands.clearHistory();
  } finally {
    bump();
  }
  store().set({ history: [] });
}

/** Warning codes after which the text sits on the clipboard rather than in the target program. */
const CLIPBOARD_CODES: ReadonlySet<string> = new Set([
  'output_fallback_clipboard',
  'output_wayland_unsupported',
]);

/** Sayo's own window had the focus: the text was shown in the windows, not typed. */
const OWN_WINDOW = 'output_own_window';

function showPipelineError(payload: unknown): void {
  const cls = classifyPipelineError(payload);
  const shown = i18n.t(`capsule.errors.${cls}`);
  store().set({
    pipelineError: shown,
    pipelineErrorSerial: store().pipelineErrorSerial + 1,
    pipelineErrorKept: false,
    lastPipelineError: shown,
  });
  if (cls === 'accessibility_required') store().set({ accessibilityTrusted: false });
  // The recognised words go out in place of a polish that failed, perhaps after part of its
  // answer came: those pieces are not the dictation's words.
  if (cls === 'llm_failed' || cls === 'llm_quota_exceeded') store().set({ polishedText: '' });
  if (store().dictationOnScreen) return;
  // The main window says it in a sentence that stays until read; the capsule's label is short.
  const failure = failureOf(payload);
  toast.failure(i18n.t(`errors.${failure.kind}`), failure.details);
}

/**
 * The failed dictation's recording is on disk: the capsule says so with the failure (shown again
 * when its label has already gone, as after a failure early in a long recording), and the
 * history screen lists the recording.
 */
function showRecordingKept(): void {
  store().set({
    pipelineError: store().lastPipelineError ?? i18n.t('capsule.errors.unknown'),
    pipelineErrorSerial: store().pipelineErrorSerial + 1,
    pipelineErrorKept: true,
  });
  void loadKeptRecordings();
}

/** The words of the dictation that just ended, polished or as recognised. */
const lastWords = () => (store().polishedText || store().finalTranscript).trim();

function showPipelineWarning(payload: unknown): void {
  const { code, details } = (payload ?? {}) as { code?: unknown; details?: unknown };
  if (code === OWN_WINDOW) {
    // Shown is what the user expects during onboarding, where nothing can be typed into another
    // program anyway; afterwards a notice says why nothing was typed, the words behind "Details".
    if (store().onboardingCompleted && !store().dictationOnScreen)
      toast.failure(i18n.t('errors.output_own_window'), lastWords() || null, 'info');
    return;
  }
  if (typeof code === 'string' && CLIPBOARD_CODES.has(code)) {
    store().set({
      clipboardNotice: true,
      clipboardNoticeSerial: store().clipboardNoticeSerial + 1,
    });
  }
  const failure = failureOf({ code, details });
  const key = `errors.${typeof code === 'string' ? code : failure.kind}`;
  const detailText = typeof details === 'string' && details.trim() !== '' ? details : null;
  if (i18n.exists(key)) toast.failure(i18n.t(key), detailText, 'info');
  else toast.failure(i18n.t('errors.unknown'), detailText ?? String(code ?? ''), 'info');
}

function applyConfigPatch(payload: unknown): void {
  if (payload === null || typeof payload !== 'object') return;
  const patch = payload as Partial<AppConfig>;
  store().applyPersistedPatch(patch);
  if ('ui_language' in patch) switchLanguage(patch.ui_language);
}

/** The effect of every native event on this window. */
export const EVENT_HANDLERS: Readonly<Record<string, EventHandler>> = {
  'audio:volume': (p) => store().set({ audioVolume: Number(p) || 0 }),
  'stt:partial': (p) => store().set({ partialTranscript: text(p) }),
  // A final result carries the whole transcript so far, the utterance just finished included.
  'stt:final': (p) => store().set({ finalTranscript: text(p), partialTranscript: '' }),
  'llm:chunk': (p) => store().set({ polishedText: store().polishedText + text(p) }),
  'pipeline:target_app': (p) => store().set({ targetApp: text(p) }),
  'pipeline:state': (p) => {
    const state = text(p);
    store().set({ pipelineState: state });
    if (state === 'recording') useToastStore.getState().dismissSticky();
    if (state === 'recording')
      store().set({
        pipelineError: null,
        clipboardNotice: false,
        pipelineErrorKept: false,
        lastPipelineError: null,
        // A new dictation's words start from nothing (the polished text is appended to).
        partialTranscript: '',
        finalTranscript: '',
        polishedText: '',
      });
    if (state === 'idle') void reloadHistory();
  },
  'pipeline:error': showPipelineError,
  'pipeline:warning': showPipelineWarning,
  'pipeline:recording_kept': showRecordingKept,
  'config:patch': applyConfigPatch,
  'capsule:show_words': (p) => {
    const enabled = (p as { enabled?: unknown } | null)?.enabled;
    if (typeof enabled === 'boolean') store().set({ capsuleShowWords: enabled });
  },
  'hotkey:status': applyHotkeyStatus,
  'tray:settings': () => setHash('#/settings'),
  'tray:history': () => setHash('#/history'),
  'tray:about': () => {
    // The About pane, also when the settings screen is already open on another pane.
    const serial = (store().settingsPaneRequest?.serial ?? 0) + 1;
    store().set({ settingsPaneRequest: { pane: 'about', serial } });
    setHash('#/settings');
  },
  navigate: (p) => setHash(text(p)),
};

/**
 * Installs every listener. The returned function removes them, including those whose
 * registration is still in flight (they are removed the moment it completes).
 */
export function subscribeNativeEvents(): () => void {
  let active = true;
  const unlisteners: Unlisten[] = [];
  for (const [name, handler] of Object.entries(EVENT_HANDLERS)) {
    listen(name, handler).then(
      (unlisten) => {
        if (active) unlisteners.push(unlisten);
        else unlisten();
      },
      (error: unknown) => console.error(`Failed to register listener for "${name}":`, error),
    );
  }
  return () => {
    active = false;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}

/** A configuration that arrives in another language switches the page to it. */
export function adoptConfigLanguage(config: AppConfig): void {
  switchLanguage(config.ui_language);
}
