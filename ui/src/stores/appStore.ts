import { create } from 'zustand';
import { uiDefaultConfig } from '../config/defaults';
import { sanitizeConfig } from '../config/sanitize';
import type { AppConfig, DictionaryEntry, HistoryEntry } from '../config/types';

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
  history: HistoryEntry[];
  dictionary: DictionaryEntry[];
  onboardingCompleted: boolean;
  onboardingStep: number;
  sttTestStatus: SttTestStatus;
  /** Translation key of the onboarding key test's message; empty when there is none. */
  sttTestMessage: string;
  /** Display text of the last pipeline failure. */
  pipelineError: string | null;
  /** Counts the failures shown, so that a repeated identical text still restarts its timer. */
  pipelineErrorSerial: number;
  accessibilityTrusted: boolean;
  contextMenuOpen: boolean;
  contextMenuReady: boolean;
}

export interface AppActions {
  setConfig(config: AppConfig): void;
  mergeConfig(partial: Partial<AppConfig>): void;
  /** A change the native side has already stored: applies to both the working and saved copy. */
  applyPersistedPatch(patch: Partial<AppConfig>): void;
  setSavedConfig(config: AppConfig | null): void;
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
    history: [],
    dictionary: [],
    onboardingCompleted: false,
    onboardingStep: 0,
    sttTestStatus: 'idle',
    sttTestMessage: '',
    pipelineError: null,
    pipelineErrorSerial: 0,
    accessibilityTrusted: true,
    contextMenuOpen: false,
    contextMenuReady: false,
  };
}

/** The client state of one window (each window runs its own page, hence its own store). */
export const useAppStore = create<AppStore>()((set) => ({
  ...initialAppState(),
  setConfig: (config) => set({ config: sanitizeConfig(config) }),
  mergeConfig: (partial) => set((s) => ({ config: sanitizeConfig({ ...s.config, ...partial }) })),
  applyPersistedPatch: (patch) =>
    set((s) => ({
      config: sanitizeConfig({ ...s.config, ...patch }),
      savedConfig: s.savedConfig ? sanitizeConfig({ ...s.savedConfig, ...patch }) : null,
    })),
  setSavedConfig: (config) => set({ savedConfig: config ? sanitizeConfig(config) : null }),
  resetConfig: () => set((s) => (s.savedConfig ? { config: s.savedConfig } : {})),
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
