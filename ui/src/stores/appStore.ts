import { create } from 'zustand';
import { uiDefaultConfig } from '../config/defaults';
import { withVendorPreset } from '../config/preset';
import { sanitizeConfig } from '../config/sanitize';
import { speechKeyField } from '../config/services';
import type { AppConfig, DictionaryEntry, HistoryEntry } from '../config/types';
import type { HotkeyStatus } from '../native/commands';

export type SttTestStatus = 'idle' | 'testing' | 'success' | 'error';

export interface AppState {
  /** A state name from "pipeline:state"; normally one of PipelineState. */
  pipelineState: string;
  audioVolume: number;
  partialTranscript: string;
  finalTranscript: string;
  polishedText: string;
  targetApp: string;
  /** Seconds of the running recording, counted by the capsule. */
  recordingSeconds: number;
  config: AppConfig;
  savedConfig: AppConfig | null;
  /**
   * The key of the user's own Whisper-compatible server, stored apart from the record (never in
   * "stt_custom_api_key", which is the vendor cloud's key). Part of the settings draft: the
   * unsaved-changes bar saves and discards it with the record.
   */
  ownServerKey: string;
  /** The own server's key as stored; null until it has been read. */
  savedOwnServerKey: string | null;
  /**
   * The user brings their own services: every speech provider, polishing, translation and the
   * selected-text context are theirs to choose. Off, the pinned values hold as always.
   */
  ownServices: boolean;
  /** The capsule shows the words of a streaming dictation while they are spoken. */
  capsuleShowWords: boolean;
  history: HistoryEntry[];
  dictionary: DictionaryEntry[];
  onboardingCompleted: boolean;
  onboardingStep: number;
  /**
   * A screen shows the running dictation's words and failures itself (the onboarding's test
   * step): the notices that would repeat them stay away.
   */
  dictationOnScreen: boolean;
  sttTestStatus: SttTestStatus;
  /** Translation key of the onboarding key test's message; empty when there is none. */
  sttTestMessage: string;
  /** The failed key test's raw text, shown behind "Details"; empty when there is none. */
  sttTestDetails: string;
  /** Display text of the last pipeline failure. */
  pipelineError: string | null;
  /** Counts the failures shown, so that a repeated identical text still restarts its timer. */
  pipelineErrorSerial: number;
  /** The failure shown (or last shown) kept its recording for a retry from the history. */
  pipelineErrorKept: boolean;
  /** Display text of the last failure, also after its label has gone. */
  lastPipelineError: string | null;
  accessibilityTrusted: boolean;
  contextMenuOpen: boolean;
  contextMenuReady: boolean;
  /**
   * Persisted changes ("config:patch") received before the native configuration was first
   * read; null once it has been. A read answered after such a patch carries older values.
   */
  patchesBeforeLoad: Partial<AppConfig> | null;
  /** Bumped whenever the held history is replaced by the user (cleared); reloads that started
   * before that are stale. */
  historyGeneration: number;
  /** The last dictation's text went to the clipboard instead of being typed (capsule). */
  clipboardNotice: boolean;
  /** Counts clipboard notices, so that a second one restarts the capsule's timer. */
  clipboardNoticeSerial: number;
  /** A settings pane asked for from outside the screen (the tray's About item). */
  settingsPaneRequest: { pane: string; serial: number } | null;
  /** What became of the global shortcut's registration; null until the native side has said. */
  hotkeyStatus: HotkeyStatus | null;
  /** The home screen asked the settings' hotkey recorder to start listening when it shows. */
  hotkeyRecordRequested: boolean;
}

export interface AppActions {
  setConfig(config: AppConfig): void;
  mergeConfig(partial: Partial<AppConfig>): void;
  /** A change the native side has already stored: applies to both the working and saved copy. */
  applyPersistedPatch(patch: Partial<AppConfig>): void;
  setSavedConfig(config: AppConfig | null): void;
  /** Edits the own server's key in the draft. */
  setOwnServerKey(key: string): void;
  /** The own server's key as the native side holds it: both the draft and the saved copy. */
  loadOwnServerKey(key: string): void;
  setSavedOwnServerKey(key: string | null): void;
  /** Edits the key of the chosen provider wherever it is kept (see speechKeyField). */
  setSpeechKey(key: string): void;
  /**
   * The switch as the native side now holds it. Turning it off pins both copies again (speech on
   * the vendor cloud with the key kept, the three switches off), as the native side answers.
   */
  setOwnServices(on: boolean): void;
  /**
   * The configuration read from the native side becomes both copies, with every persisted
   * patch that arrived while the read was under way applied on top.
   */
  loadConfig(config: AppConfig): AppConfig;
  /** Discards the draft: the record and the own server's key go back to their saved copies. */
  resetConfig(): void;
  resetRecordingView(): void;
  set(partial: Partial<AppState>): void;
}

export type AppStore = AppState & AppActions;

export function initialAppState(): AppState {
  return {
    pipelineState: 'idle',
    audioVolume: 0,
    partialTranscript: '',
    finalTranscript: '',
    polishedText: '',
    targetApp: '',
    recordingSeconds: 0,
    config: sanitizeConfig(uiDefaultConfig()),
    savedConfig: null,
    ownServerKey: '',
    savedOwnServerKey: null,
    ownServices: false,
    capsuleShowWords: true,
    history: [],
    dictionary: [],
    onboardingCompleted: false,
    onboardingStep: 0,
    dictationOnScreen: false,
    sttTestStatus: 'idle',
    sttTestMessage: '',
    sttTestDetails: '',
    pipelineError: null,
    pipelineErrorSerial: 0,
    pipelineErrorKept: false,
    lastPipelineError: null,
    accessibilityTrusted: true,
    contextMenuOpen: false,
    contextMenuReady: false,
    patchesBeforeLoad: {},
    historyGeneration: 0,
    clipboardNotice: false,
    clipboardNoticeSerial: 0,
    settingsPaneRequest: null,
    hotkeyStatus: null,
    hotkeyRecordRequested: false,
  };
}

/** The client state of one window (each window runs its own page, hence its own store). */
export const useAppStore = create<AppStore>()((set, get) => ({
  ...initialAppState(),
  setConfig: (config) => set((s) => ({ config: sanitizeConfig(config, s.ownServices) })),
  mergeConfig: (partial) =>
    set((s) => ({ config: sanitizeConfig({ ...s.config, ...partial }, s.ownServices) })),
  applyPersistedPatch: (patch) =>
    set((s) => ({
      config: sanitizeConfig({ ...s.config, ...patch }, s.ownServices),
      savedConfig: s.savedConfig
        ? sanitizeConfig({ ...s.savedConfig, ...patch }, s.ownServices)
        : null,
      patchesBeforeLoad: s.patchesBeforeLoad ? { ...s.patchesBeforeLoad, ...patch } : null,
    })),
  setSavedConfig: (config) =>
    set((s) => ({ savedConfig: config ? sanitizeConfig(config, s.ownServices) : null })),
  setOwnServerKey: (key) => set({ ownServerKey: key }),
  loadOwnServerKey: (key) => set({ ownServerKey: key, savedOwnServerKey: key }),
  setSavedOwnServerKey: (key) => set({ savedOwnServerKey: key }),
  setSpeechKey: (key) =>
    set((s) => {
      const slot = speechKeyField(s.config);
      return slot === 'ownServerKey'
        ? { ownServerKey: key }
        : { config: sanitizeConfig({ ...s.config, [slot]: key }, s.ownServices) };
    }),
  setOwnServices: (on) =>
    set((s) => {
      if (on) return { ownServices: true };
      const pin = (c: AppConfig) => sanitizeConfig(withVendorPreset(c, c.stt_custom_api_key));
      return {
        ownServices: false,
        config: pin(s.config),
        savedConfig: s.savedConfig ? pin(s.savedConfig) : null,
      };
    }),
  loadConfig: (config) => {
    const loaded = sanitizeConfig({ ...config, ...get().patchesBeforeLoad }, get().ownServices);
    set({ config: loaded, savedConfig: loaded, patchesBeforeLoad: null });
    return loaded;
  },
  resetConfig: () =>
    set((s) => ({
      ...(s.savedConfig ? { config: s.savedConfig } : {}),
      ...(s.savedOwnServerKey !== null ? { ownServerKey: s.savedOwnServerKey } : {}),
    })),
  resetRecordingView: () =>
    set({
      audioVolume: 0,
      partialTranscript: '',
      finalTranscript: '',
      polishedText: '',
      recordingSeconds: 0,
    }),
  set: (partial) => set(partial),
}));

/** Back to the state of a freshly loaded page (tests). */
export function resetAppStore(): void {
  useAppStore.setState(initialAppState());
}
