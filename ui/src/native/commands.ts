import type {
  AppConfig,
  DictionaryEntry,
  HistoryEntry,
  KeptRecording,
  LatencyStats,
} from '../config/types';
import { send } from './transport';

/**
 * The answer of check_stt_connection: accepted, or the code of what went wrong
 * ("stt_connection_refused", "stt_invalid_key", "stt_server_error", …) and the raw text of it.
 */
export interface SttCheck {
  accepted: boolean;
  code: string | null;
  details: string | null;
}

/**
 * Where the API keys are: the system keyring, or the settings file because no keyring answered
 * (`detail` its failure; it is not asked again until Sayo restarts) or there is none.
 */
export interface KeyStorage {
  place: 'keyring' | 'settings_file';
  detail: string | null;
}

/** Every command of the native command table: its arguments and the result the page uses. */
export interface CommandTable {
  start_recording: { args: Record<string, never>; result: null };
  stop_recording: { args: Record<string, never>; result: null };
  abort_recording: { args: Record<string, never>; result: null };
  check_accessibility_permission: { args: Record<string, never>; result: boolean };
  request_accessibility_permission: { args: Record<string, never>; result: boolean };
  restart_app: { args: Record<string, never>; result: null };
  get_config: { args: Record<string, never>; result: AppConfig };
  update_config: { args: { config: AppConfig }; result: null };
  test_stt_connection: { args: SttConnectionArgs; result: boolean };
  bench_stt_connection: { args: SttConnectionArgs; result: number };
  check_stt_connection: { args: SttConnectionArgs; result: SttCheck };
  get_key_storage: { args: Record<string, never>; result: KeyStorage };
  get_history: { args: { limit: number; offset: number }; result: HistoryEntry[] };
  clear_history: { args: Record<string, never>; result: null };
  get_dictionary: { args: Record<string, never>; result: DictionaryEntry[] };
  add_dictionary_entry: { args: { word: string; pronunciation: string | null }; result: null };
  remove_dictionary_entry: { args: { id: number }; result: null };
  update_hotkey: { args: { hotkey: string }; result: null };
  pause_hotkey: { args: Record<string, never>; result: null };
  resume_hotkey: { args: Record<string, never>; result: null };
  refresh_tray_labels: { args: Record<string, never>; result: null };
  set_auto_start: { args: { enabled: boolean }; result: null };
  set_capsule_auto_hide: { args: { enabled: boolean }; result: null };
  set_main_page_state: { args: { state: KeptMainPage | null }; result: null };
  get_main_page_state: { args: Record<string, never>; result: KeptMainPage | null };
  get_own_services: { args: Record<string, never>; result: boolean };
  set_own_services: { args: { enabled: boolean }; result: null };
  get_capsule_show_words: { args: Record<string, never>; result: boolean };
  set_capsule_show_words: { args: { enabled: boolean }; result: null };
  get_own_server_key: { args: Record<string, never>; result: string };
  set_own_server_key: { args: { key: string }; result: null };
  get_kept_recordings: { args: Record<string, never>; result: KeptRecording[] };
  retry_kept_recording: { args: { id: string }; result: string };
  delete_kept_recording: { args: { id: string }; result: null };
  get_kept_recording_limits: { args: Record<string, never>; result: KeptLimits };
  set_kept_recording_limits: { args: { maxCount: number; maxMegabytes: number }; result: null };
  get_vendor_endpoint: { args: Record<string, never>; result: VendorEndpoint };
  get_local_whisper: { args: Record<string, never>; result: LocalWhisperInfo };
  set_local_whisper: { args: LocalWhisperSettings; result: null };
  load_local_model: { args: Record<string, never>; result: LocalModelStatus };
  download_local_model: { args: { id: string }; result: { path: string } };
  cancel_local_model_download: { args: Record<string, never>; result: null };
  get_desktop: { args: Record<string, never>; result: DesktopInfo };
  get_status: { args: Record<string, never>; result: AppStatus };
  get_latency_stats: { args: Record<string, never>; result: LatencyStats };
  run_doctor: { args: Record<string, never>; result: DoctorCheck[] };
}

/** One check of `run_doctor` (and `sayo doctor --json`); `detail` is in the settings' language. */
export interface DoctorCheck {
  check: string;
  status: 'ok' | 'warning' | 'failed';
  detail: string;
}

/**
 * The desktop session as the hotkey settings need it: who delivers the global shortcut, and
 * what to bind in the desktop's own configuration where nothing does.
 */
export interface DesktopInfo {
  session: 'x11' | 'wayland' | 'windows';
  /** XDG_CURRENT_DESKTOP as it is ("" when unset). */
  desktop: string;
  compositor: 'sway' | 'hyprland' | 'gnome' | 'kde' | 'other';
  hotkey: { backend: 'x11' | 'portal' | 'win32' | 'none'; active: boolean; error: string | null };
  /** Lines for the configured shortcut: `sayo start`/`sayo stop`, or `sayo toggle`. */
  bindings: { hold: string[]; toggle: string[] };
}

/**
 * What became of the global shortcut's last registration; also the payload of "hotkey:status",
 * sent whenever it changes. `error` is a short English text while the shortcut does not work.
 */
export interface HotkeyStatus {
  shortcut: string;
  mode: string;
  /** "x11" | "portal" | "win32" | "none" */
  backend: string;
  active: boolean;
  error: string | null;
}

/** The error of a shortcut another program holds. */
export const HOTKEY_TAKEN = 'taken by another program';
/** The error while the settings screen records a new combination (nothing is registered then). */
export const HOTKEY_PAUSED = 'paused while a new shortcut is recorded';

/** The running application as `sayo status` reports it. */
export interface AppStatus {
  state: string;
  /** "x11" | "wayland" | "windows" */
  session: string;
  hotkey: HotkeyStatus;
  typing: string;
}

/** The local speech provider's settings ("local_whisper" beside the record). */
export interface LocalWhisperSettings {
  /** The ggml model file; empty while none is chosen. */
  model: string;
  idleUnloadSeconds: number;
  loadAtStart: boolean;
}

export interface LocalModelStatus {
  loaded: boolean;
  model: string;
  memoryBytes: number;
  loadTimeMs: number;
}

export interface CatalogueModel {
  id: string;
  englishOnly: boolean;
  size: number;
  path: string;
  downloaded: boolean;
}

export interface LocalWhisperInfo {
  /** False in a build without whisper.cpp. */
  available: boolean;
  settings: LocalWhisperSettings;
  status: LocalModelStatus;
  modelsDir: string;
  catalogue: CatalogueModel[];
}

/** Payload of "local_model:download": bytes on disk so far, and the whole once known. */
export interface ModelDownloadProgress {
  id: string;
  received: number;
  total: number | null;
}

/** The vendor cloud's speech endpoint, as the native side pins the switched-off record to it. */
export interface VendorEndpoint {
  base_url: string;
  model: string;
}

/** How many recordings of failed dictations, and how many megabytes of them, are kept. */
export interface KeptLimits {
  max_count: number;
  max_megabytes: number;
}

export interface SttConnectionArgs {
  apiKey: string;
  provider: string;
  customBaseUrl: string | null;
  customModel: string | null;
}

/**
 * What the main window's page hands over about itself, held by the native side while the window
 * has no page (a hidden window gives its page up after a while): the screen, and the settings
 * draft while it holds unsaved edits.
 */
export interface KeptMainPage {
  route: 'home' | 'settings' | 'history';
  draft: {
    config: AppConfig;
    saved_config: AppConfig | null;
    own_server_key: string;
    saved_own_server_key: string | null;
  } | null;
}

export type CommandName = keyof CommandTable;

export const COMMAND_NAMES: readonly CommandName[] = [
  'start_recording',
  'stop_recording',
  'abort_recording',
  'check_accessibility_permission',
  'request_accessibility_permission',
  'restart_app',
  'get_config',
  'update_config',
  'test_stt_connection',
  'bench_stt_connection',
  'get_history',
  'clear_history',
  'get_dictionary',
  'add_dictionary_entry',
  'remove_dictionary_entry',
  'update_hotkey',
  'pause_hotkey',
  'resume_hotkey',
  'refresh_tray_labels',
  'set_auto_start',
  'set_capsule_auto_hide',
  'get_own_services',
  'set_own_services',
  'get_own_server_key',
  'set_own_server_key',
  'get_kept_recordings',
  'retry_kept_recording',
  'delete_kept_recording',
  'get_kept_recording_limits',
  'set_kept_recording_limits',
  'get_vendor_endpoint',
  'get_local_whisper',
  'set_local_whisper',
  'load_local_model',
  'download_local_model',
  'cancel_local_model_download',
  'get_desktop',
  'get_status',
  'check_stt_connection',
  'get_key_storage',
  'get_capsule_show_words',
  'set_capsule_show_words',
  'get_latency_stats',
  'run_doctor',
  'set_main_page_state',
  'get_main_page_state',
];

type ArgsParam<C extends CommandName> =
  CommandTable[C]['args'] extends Record<string, never> ? [] : [CommandTable[C]['args']];

/** Invokes a native command. Rejects with the plain error text the command returned. */
export function invoke<C extends CommandName>(
  cmd: C,
  ...args: ArgsParam<C>
): Promise<CommandTable[C]['result']> {
  return send({ kind: 'invoke', cmd, args: (args[0] ?? {}) as Record<string, unknown> });
}

/** The page only ever reads the most recent 200 dictations. */
export const HISTORY_PAGE = { limit: 200, offset: 0 } as const;

export const commands = {
  startRecording: () => invoke('start_recording'),
  stopRecording: () => invoke('stop_recording'),
  abortRecording: () => invoke('abort_recording'),
  checkAccessibilityPermission: () => invoke('check_accessibility_permission'),
  requestAccessibilityPermission: () => invoke('request_accessibility_permission'),
  restartApp: () => invoke('restart_app'),
  getConfig: () => invoke('get_config'),
  updateConfig: (config: AppConfig) => invoke('update_config', { config }),
  testSttConnection: (args: SttConnectionArgs) => invoke('test_stt_connection', args),
  /** Milliseconds to the probe's answer; rejects with "HTTP {status}" or the transport error. */
  benchSttConnection: (args: SttConnectionArgs) => invoke('bench_stt_connection', args),
  /** The key test with the code of what went wrong (the codes of "pipeline:error"). */
  checkSttConnection: (args: SttConnectionArgs) => invoke('check_stt_connection', args),
  /** Where the API keys are kept in this run, and why the settings file when it is that. */
  getKeyStorage: () => invoke('get_key_storage'),
  getHistory: () => invoke('get_history', { ...HISTORY_PAGE }),
  clearHistory: () => invoke('clear_history'),
  getDictionary: () => invoke('get_dictionary'),
  addDictionaryEntry: (word: string, pronunciation: string | null) =>
    invoke('add_dictionary_entry', { word, pronunciation }),
  removeDictionaryEntry: (id: number) => invoke('remove_dictionary_entry', { id }),
  updateHotkey: (hotkey: string) => invoke('update_hotkey', { hotkey }),
  pauseHotkey: () => invoke('pause_hotkey'),
  resumeHotkey: () => invoke('resume_hotkey'),
  refreshTrayLabels: () => invoke('refresh_tray_labels'),
  setAutoStart: (enabled: boolean) => invoke('set_auto_start', { enabled }),
  setCapsuleAutoHide: (enabled: boolean) => invoke('set_capsule_auto_hide', { enabled }),
  /** Hands the main page's state to the native side, for the page made after this one. */
  setMainPageState: (state: KeptMainPage | null) => invoke('set_main_page_state', { state }),
  /** What an earlier main page handed over; null when none did. */
  getMainPageState: () => invoke('get_main_page_state'),
  /** Whether the user brings their own speech, chat and selected-text services. */
  getOwnServices: () => invoke('get_own_services'),
  setOwnServices: (enabled: boolean) => invoke('set_own_services', { enabled }),
  /** Whether the capsule shows the words while speaking; kept beside the record and set at once. */
  getCapsuleShowWords: () => invoke('get_capsule_show_words'),
  setCapsuleShowWords: (enabled: boolean) => invoke('set_capsule_show_words', { enabled }),
  /** The key of the user's own Whisper-compatible server, kept apart from the vendor's key. */
  getOwnServerKey: () => invoke('get_own_server_key'),
  setOwnServerKey: (key: string) => invoke('set_own_server_key', { key }),
  /** Recordings of failed dictations, newest first. */
  getKeptRecordings: () => invoke('get_kept_recordings'),
  /**
   * Transcribes a kept recording again with the current settings; resolves with the text (also
   * written to the history, never typed) and the recording is deleted. Rejects with the error,
   * and the recording stays.
   */
  retryKeptRecording: (id: string) => invoke('retry_kept_recording', { id }),
  deleteKeptRecording: (id: string) => invoke('delete_kept_recording', { id }),
  getKeptRecordingLimits: () => invoke('get_kept_recording_limits'),
  setKeptRecordingLimits: (maxCount: number, maxMegabytes: number) =>
    invoke('set_kept_recording_limits', { maxCount, maxMegabytes }),
  /** Where the vendor cloud is: its base URL follows SAYO_CLOUD_BASE_URL on the native side. */
  getVendorEndpoint: () => invoke('get_vendor_endpoint'),
  getDesktop: () => invoke('get_desktop'),
  /** The local speech provider: settings, the loaded model's memory and load time, the catalogue. */
  getLocalWhisper: () => invoke('get_local_whisper'),
  setLocalWhisper: (settings: LocalWhisperSettings) => invoke('set_local_whisper', settings),
  loadLocalModel: () => invoke('load_local_model'),
  /** Resolves when the checked file is in place (and chosen); progress comes as events. */
  downloadLocalModel: (id: string) => invoke('download_local_model', { id }),
  cancelLocalModelDownload: () => invoke('cancel_local_model_download'),
  /** The pipeline's state, the session, the hotkey's registration and the typing path. */
  getStatus: () => invoke('get_status'),
  /** What a dictation needs, checked one by one (takes about two seconds). */
  runDoctor: () => invoke('run_doctor'),
  getLatencyStats: () => invoke('get_latency_stats'),
};
