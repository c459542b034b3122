// An in-memory native side that speaks the same wire protocol as the desktop shell. Used by the
// unit tests, the browser tests and the dev server, which plug it in from outside the app
// (src/test/bridge.ts, src/dev/plugFake.ts); the app's own modules never import it.
import { uiDefaultConfig } from '../config/defaults';
import { latencyStats } from '../lib/latency';
import { VENDOR_CLOUD_BASE_URL, VENDOR_CLOUD_MODEL } from '../config/vendor';
import type {
  AppConfig,
  DictionaryEntry,
  HistoryEntry,
  KeptRecording,
  PipelineState,
} from '../config/types';
import { HOTKEY_PAUSED, HOTKEY_TAKEN } from './commands';
import type { AppStatus, DesktopInfo, DoctorCheck, HotkeyStatus, VendorEndpoint } from './commands';
import type {
  BridgeMessage,
  BridgeReply,
  DispatchFunction,
  LogicalSize,
  MessageHandler,
  MonitorInfo,
  Position,
} from './protocol';

export interface FakeSetup {
  config?: Partial<AppConfig>;
  history?: HistoryEntry[];
  dictionary?: DictionaryEntry[];
  /** Keys of "settings.json". */
  store?: Record<string, unknown>;
  /** null: the window reports no monitor. */
  monitor?: MonitorInfo | null;
  /** Logical position of every window at creation. */
  initialPosition?: Position;
  /** Replies that fail: key is a command name, "window:OP", "main_window:OP" or a message kind. */
  failures?: Record<string, string>;
  /** Run a whole dictation after stop_recording (dev page). */
  simulateDictation?: boolean;
  /** Commands whose replies wait for `release` (see FakeNative.hold). */
  hold?: string[];
  /** What run_doctor answers (an empty list unless given). */
  doctor?: DoctorCheck[];
  /** Keys the speech service refuses: the key test answers false, the latency probe "HTTP 401". */
  refusedKeys?: string[];
  /**
   * What check_stt_connection answers for a key, as the native side words a failure (a code of
   * "pipeline:error" and its raw text); a refused key gives "stt_invalid_key".
   */
  probeFailures?: Record<string, { code: string; details: string | null }>;
  /** What get_key_storage answers (the keyring unless given). */
  keyStorage?: { place: 'keyring' | 'settings_file'; detail: string | null };
  /** The "own services" switch beside "app_config" (off unless given). */
  ownServices?: boolean;
  /** The "capsule_show_words" switch beside "app_config" (on unless given). */
  capsuleShowWords?: boolean;
  /** The key of the user's own Whisper-compatible server ("own_server_api_key"). */
  ownServerKey?: string;
  /** Recordings of failed dictations, newest first. */
  kept?: KeptRecording[];
  /** Where the vendor cloud is (SAYO_CLOUD_BASE_URL on the native side); the public one unless given. */
  vendorEndpoint?: VendorEndpoint;
  /**
   * What a retry of a kept recording gives, by id: the transcript, or `{ error }` for a retry that
   * fails again. Ids not listed are transcribed as "Transcribed again.".
   */
  retryResults?: Record<string, string | { error: string }>;
  /** The desktop session get_desktop reports; an X11 session with a working hotkey unless given. */
  desktop?: DesktopInfo;
  /**
   * Combinations another program holds, as the settings record them ("Ctrl+/"): registering one
   * is refused as taken, as the X server does.
   */
  takenHotkeys?: string[];
}

/** A combination as compared with the taken ones: lower case, no blanks. */
function hotkeyKey(text: string): string {
  return text.replace(/\s+/g, '').toLowerCase();
}

/** The form of a kept recording's id, which the native side checks before touching a file. */
const KEPT_ID = /^\d{8}-\d{6}-\d{3}-[0-9a-f]{6}$/;

export interface FakeWindowState {
  size: LogicalSize;
  /** Logical. */
  position: Position;
  visible: boolean;
  focusable: boolean;
  monitor: MonitorInfo | null;
}

export interface RecordedMessage {
  window: string;
  message: BridgeMessage;
}

type Target = { dispatch: DispatchFunction };

const PINNED_OFF = ['polish_enabled', 'translate_enabled', 'selected_text_enabled'] as const;
/** Speech recognition on the vendor cloud: held while the own-services switch is off. */
function pinnedPreset(vendor: VendorEndpoint): Partial<AppConfig> {
  return {
    stt_provider: 'custom-whisper',
    stt_custom_preset: 'custom',
    stt_custom_base_url: vendor.base_url,
    stt_custom_model: vendor.model,
  };
}
/** Provider ids the native factory knows. */
/** The local models the fake offers, as the native catalogue lists them. */
const FAKE_MODELS = [
  { id: 'tiny', englishOnly: false, size: 77_691_713 },
  { id: 'tiny.en', englishOnly: true, size: 77_704_715 },
  { id: 'base', englishOnly: false, size: 147_951_465 },
  { id: 'base.en', englishOnly: true, size: 147_964_211 },
  { id: 'small', englishOnly: false, size: 487_601_967 },
  { id: 'small.en', englishOnly: true, size: 487_614_201 },
];

export const FAKE_PROVIDERS = [
  'custom-whisper',
  'openai-whisper',
  'groq-whisper',
  'siliconflow',
  'glm-asr',
  'deepgram',
  'assemblyai',
] as const;
const PATCH_KEYS = ['capsule_auto_hide', 'max_recording_seconds', 'ui_language'] as const;

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** Every load and save: the seven pinned values unless the user brings their own services. */
function normalise(
  config: Partial<AppConfig>,
  base: AppConfig,
  ownServices: boolean,
  vendor: VendorEndpoint,
): AppConfig {
  const next = { ...base, ...config };
  if (ownServices) return next;
  for (const key of PINNED_OFF) next[key] = false;
  return { ...next, ...pinnedPreset(vendor) };
}

/** The custom endpoint as the native side completes it, or its message. */
function customEndpoint(baseUrl: unknown, model: unknown): string {
  if (typeof model !== 'string' || model.trim() === '') {
    throw 'Model is required for Local / Custom Whisper';
  }
  const text = (typeof baseUrl === 'string' ? baseUrl : '').trim().replace(/\/+$/, '');
  if (text === '') throw 'Base URL is required for Local / Custom Whisper';
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw 'Base URL must be a valid URL';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw 'Base URL must start with http:// or https://';
  }
  return text.endsWith('/audio/transcriptions') ? text : `${text}/audio/transcriptions`;
}

export class FakeNative {
  config: AppConfig;
  history: HistoryEntry[];
  dictionary: DictionaryEntry[];
  readonly store = new Map<string, unknown>();
  readonly windows = new Map<string, FakeWindowState>();
  /** Every message received, in order, with the window that sent it. */
  readonly messages: RecordedMessage[] = [];
  readonly failures = new Map<string, string>();
  private doctor: DoctorCheck[];
  readonly openedUrls: string[] = [];
  exitCode: number | null = null;
  /** What the main page last handed over (set_main_page_state), as the native side keeps it. */
  mainPageState: unknown = null;
  /** The "own services" switch stored beside "app_config". */
  ownServices: boolean;
  /** Whether the capsule shows the words while speaking, stored beside "app_config". */
  capsuleShowWords: boolean;
  /** The own server's key, stored apart from the record's vendor key. */
  ownServerKey: string;
  /** Recordings of failed dictations, newest first. */
  kept: KeptRecording[];
  readonly vendorEndpoint: VendorEndpoint;
  readonly retryResults: Map<string, string | { error: string }>;
  keptLimits = { max_count: 20, max_megabytes: 200 };
  localWhisper = { model: '', idleUnloadSeconds: 300, loadAtStart: false };
  localStatus = { loaded: false, model: '', memoryBytes: 0, loadTimeMs: 0 };
  downloaded = new Set<string>();
  /** The arguments of every connection test and latency probe, in order. */
  readonly probes: { cmd: string; args: Record<string, unknown> }[] = [];
  pipelineState: PipelineState = 'idle';
  hotkeyPaused = false;
  desktop: DesktopInfo;
  /** Combinations another program holds (compared ignoring case and blanks). */
  readonly takenHotkeys: Set<string>;
  /** What became of the last registration, as `get_status` and "hotkey:status" report it. */
  hotkeyStatus: HotkeyStatus;
  simulateDictation: boolean;
  /** Called after any window's geometry or visibility changed (the dev page mirrors it). */
  onWindowChange?: (label: string, state: FakeWindowState) => void;

  readonly refusedKeys: Set<string>;
  readonly probeFailures: Record<string, { code: string; details: string | null }>;
  keyStorage: { place: 'keyring' | 'settings_file'; detail: string | null };
  private readonly held = new Map<string, (() => void)[]>();
  private readonly targets = new Map<string, Target>();
  private readonly monitor: MonitorInfo | null;
  private readonly initialPosition: Position;
  private nextDictionaryId: number;
  private nextHistoryId: number;

  constructor(setup: FakeSetup = {}) {
    const firstRun = uiDefaultConfig('');
    this.ownServices = setup.ownServices ?? false;
    this.capsuleShowWords = setup.capsuleShowWords ?? true;
    this.ownServerKey = setup.ownServerKey ?? '';
    this.vendorEndpoint = {
      base_url: VENDOR_CLOUD_BASE_URL,
      model: VENDOR_CLOUD_MODEL,
      ...setup.vendorEndpoint,
    };
    this.config = normalise(setup.config ?? {}, firstRun, this.ownServices, this.vendorEndpoint);
    this.history = clone(setup.history ?? []);
    this.dictionary = clone(setup.dictionary ?? []);
    this.kept = clone(setup.kept ?? []);
    this.retryResults = new Map(Object.entries(clone(setup.retryResults ?? {})));
    this.desktop = clone(
      setup.desktop ?? {
        session: 'x11',
        desktop: '',
        compositor: 'other',
        hotkey: { backend: 'x11', active: true, error: null },
        bindings: { hold: ['sayo toggle'], toggle: ['sayo toggle'] },
      },
    );
    for (const [key, value] of Object.entries(setup.store ?? {})) this.store.set(key, value);
    for (const [key, text] of Object.entries(setup.failures ?? {})) this.failures.set(key, text);
    this.monitor =
      setup.monitor === undefined ? { width: 1920, height: 1080, scaleFactor: 1 } : setup.monitor;
    this.initialPosition = setup.initialPosition ?? { x: 0, y: 0 };
    this.simulateDictation = setup.simulateDictation ?? false;
    this.refusedKeys = new Set(setup.refusedKeys ?? []);
    this.probeFailures = { ...(setup.probeFailures ?? {}) };
    this.keyStorage = clone(setup.keyStorage ?? { place: 'keyring', detail: null });
    this.doctor = clone(setup.doctor ?? []);
    this.takenHotkeys = new Set((setup.takenHotkeys ?? []).map(hotkeyKey));
    this.hotkeyStatus = this.registered(this.config.hotkey);
    for (const cmd of setup.hold ?? []) this.hold(cmd);
    this.nextDictionaryId = Math.max(0, ...this.dictionary.map((e) => e.id)) + 1;
    this.nextHistoryId = Math.max(0, ...this.history.map((e) => e.id)) + 1;
  }

  /** Connects a window; returns the message handler its page talks to. */
  connect(label: string, target: Target): MessageHandler {
    this.targets.set(label, target);
    if (!this.windows.has(label)) {
      this.windows.set(label, {
        size: label === 'capsule' ? { width: 80, height: 80 } : { width: 1000, height: 700 },
        position: { ...this.initialPosition },
        visible: label !== 'capsule',
        focusable: label !== 'capsule',
        monitor: this.monitor,
      });
    }
    return {
      postMessage: (message) => {
        const copy = clone(message);
        this.messages.push({ window: label, message: copy });
        let reply: BridgeReply;
        try {
          reply = { ok: clone(this.handle(label, copy)) ?? null };
        } catch (error) {
          reply = { err: String(error) };
        }
        // A held command has already done its work; only its answer is late, as when an event
        // overtakes a reply on its way to the page.
        const queue = message.kind === 'invoke' ? this.held.get(message.cmd) : undefined;
        if (queue) return new Promise((resolve) => queue.push(() => resolve(reply)));
        return Promise.resolve(reply);
      },
    };
  }

  /** Delivers an event to every connected window, or to one. */
  emit(name: string, payload: unknown, only?: string): void {
    for (const [label, target] of this.targets) {
      if (only === undefined || only === label) target.dispatch(name, clone(payload));
    }
  }

  /** From now on the replies of `cmd` wait until `release` delivers them. */
  hold(cmd: string): void {
    if (!this.held.has(cmd)) this.held.set(cmd, []);
  }

  /** Replies of `cmd` waiting to be delivered. */
  waiting(cmd: string): number {
    return this.held.get(cmd)?.length ?? 0;
  }

  /**
   * Delivers the waiting replies of `cmd` in order; with `keepHolding` false later replies are
   * delivered at once again. Returns how many were delivered.
   */
  release(cmd: string, keepHolding = false): number {
    const queue = this.held.get(cmd) ?? [];
    if (!keepHolding) this.held.delete(cmd);
    const waiting = queue.splice(0);
    for (const deliver of waiting) deliver();
    return waiting.length;
  }

  fail(key: string, text: string): void {
    this.failures.set(key, text);
  }

  succeed(key: string): void {
    this.failures.delete(key);
  }

  /** The messages of one kind (and window), for assertions. */
  sent(filter: { window?: string; kind?: BridgeMessage['kind']; cmd?: string; op?: string } = {}) {
    return this.messages
      .filter((m) => filter.window === undefined || m.window === filter.window)
      .map((m) => m.message)
      .filter((m) => filter.kind === undefined || m.kind === filter.kind)
      .filter((m) => filter.cmd === undefined || (m.kind === 'invoke' && m.cmd === filter.cmd))
      .filter(
        (m) =>
          filter.op === undefined ||
          ((m.kind === 'window' || m.kind === 'main_window') && m.op === filter.op),
      );
  }

  /** The window messages of one window, written compactly ("setSize 224x60", "show"). */
  windowLog(label: string): string[] {
    return this.sent({ window: label, kind: 'window' }).map((m) => {
      if (m.kind !== 'window') return '';
      const a = m.args as Record<string, unknown>;
      switch (m.op) {
        case 'setSize':
          return `setSize ${a.width}x${a.height}`;
        case 'setPosition':
          return `setPosition ${a.x},${a.y}`;
        case 'setFocusable':
          return `setFocusable ${a.focusable}`;
        default:
          return m.op;
      }
    });
  }

  /** Moves a window as the user would by dragging it (logical pixels). */
  moveWindow(label: string, position: Position): void {
    const state = this.windows.get(label);
    if (!state) return;
    state.position = { ...position };
    this.onWindowChange?.(label, state);
  }

  private setState(state: PipelineState): void {
    this.pipelineState = state;
    this.emit('pipeline:state', state);
  }

  private checkFailure(key: string): void {
    const text = this.failures.get(key);
    if (text !== undefined) throw text;
  }

  private handle(label: string, message: BridgeMessage): unknown {
    this.checkFailure(message.kind);
    switch (message.kind) {
      case 'invoke':
        this.checkFailure(message.cmd);
        return this.invoke(message.cmd, message.args ?? {});
      case 'window':
        this.checkFailure(`window:${message.op}`);
        return this.windowOp(label, message.op, message.args ?? {});
      case 'main_window': {
        this.checkFailure(`main_window:${message.op}`);
        const main = this.windows.get('main');
        if (!main) throw 'Main window not found';
        if (message.op === 'show') main.visible = true;
        return null;
      }
      case 'emit_to':
        if (this.targets.has(message.window))
          this.emit(message.event, message.payload, message.window);
        return null;
      case 'store_get':
        return this.store.has(message.key) ? this.store.get(message.key) : null;
      case 'store_set':
        this.store.set(message.key, clone(message.value));
        return null;
      case 'open_url':
        if (!/^https?:\/\//i.test(message.url)) throw `Refusing to open ${message.url}`;
        this.openedUrls.push(message.url);
        return null;
      case 'exit':
        this.exitCode = message.code;
        return null;
      default:
        throw `Unknown message kind`;
    }
  }

  private windowOp(label: string, op: string, args: Record<string, unknown>): unknown {
    const w = this.windows.get(label);
    if (!w) throw `No window ${label}`;
    const scale = w.monitor?.scaleFactor ?? 1;
    const changed = () => this.onWindowChange?.(label, w);
    switch (op) {
      case 'setSize':
        w.size = { width: Number(args.width), height: Number(args.height) };
        changed();
        return null;
      case 'setPosition':
        w.position = { x: Number(args.x), y: Number(args.y) };
        changed();
        return null;
      case 'outerPosition':
        return { x: Math.round(w.position.x * scale), y: Math.round(w.position.y * scale) };
      case 'currentMonitor':
        return w.monitor;
      case 'show':
        w.visible = true;
        changed();
        return null;
      case 'hide':
        w.visible = false;
        changed();
        return null;
      case 'isVisible':
        return w.visible;
      case 'setFocusable':
        w.focusable = Boolean(args.focusable);
        return null;
      case 'startDragging':
        return null;
      default:
        throw `Unknown window operation: ${op}`;
    }
  }

  private invoke(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'start_recording':
        if (this.pipelineState === 'idle') this.setState('recording');
        return null;
      case 'stop_recording':
        if (this.pipelineState === 'recording') {
          this.setState('transcribing');
          if (this.simulateDictation) this.finishDictation();
        }
        return null;
      case 'abort_recording':
        this.setState('idle');
        return null;
      case 'check_accessibility_permission':
      case 'request_accessibility_permission':
        return true;
      case 'restart_app':
        return null;
      case 'get_config':
        return normalise(this.config, this.config, this.ownServices, this.vendorEndpoint);
      case 'get_vendor_endpoint':
        return this.vendorEndpoint;
      case 'get_desktop':
        return clone(this.desktop);
      case 'get_own_services':
        return this.ownServices;
      case 'set_own_services':
        if (typeof args.enabled !== 'boolean')
          throw 'invalid type for `enabled`: expected a boolean';
        // What is stored stays as it is: turning the switch off pins it again on the next save.
        this.ownServices = args.enabled;
        return null;
      case 'get_capsule_show_words':
        return this.capsuleShowWords;
      case 'set_capsule_show_words':
        if (typeof args.enabled !== 'boolean')
          throw 'invalid type for `enabled`: expected a boolean';
        if (this.capsuleShowWords !== args.enabled) {
          this.capsuleShowWords = args.enabled;
          this.emit('capsule:show_words', { enabled: args.enabled });
        }
        return null;
      case 'get_own_server_key':
        return this.ownServerKey;
      case 'set_own_server_key':
        if (typeof args.key !== 'string') throw 'invalid type for `key`: expected a string';
        this.ownServerKey = args.key;
        return null;
      case 'get_kept_recordings':
        return this.kept;
      case 'retry_kept_recording':
        return this.retryKept(args.id);
      case 'delete_kept_recording': {
        const id = this.keptId('delete_kept_recording', args.id);
        if (!this.kept.some((k) => k.id === id)) throw `No kept recording ${id}`;
        this.kept = this.kept.filter((k) => k.id !== id);
        return null;
      }
      case 'get_kept_recording_limits':
        return this.keptLimits;
      case 'get_local_whisper':
        return {
          available: true,
          settings: this.localWhisper,
          status: this.localStatus,
          modelsDir: '/data/models',
          catalogue: FAKE_MODELS.map((m) => ({
            ...m,
            path: `/data/models/ggml-${m.id}.bin`,
            downloaded: this.downloaded.has(m.id),
          })),
        };
      case 'set_local_whisper': {
        const { model, idleUnloadSeconds, loadAtStart } = args;
        if (typeof model !== 'string') throw 'invalid type for `model`: expected a string';
        if (typeof idleUnloadSeconds !== 'number' || typeof loadAtStart !== 'boolean')
          throw 'invalid args for command `set_local_whisper`';
        this.localWhisper = { model, idleUnloadSeconds, loadAtStart };
        return null;
      }
      case 'load_local_model':
        if (this.localWhisper.model === '')
          throw 'no model file is chosen for local speech recognition';
        this.localStatus = {
          loaded: true,
          model: this.localWhisper.model,
          memoryBytes: 110_000_000,
          loadTimeMs: 420,
        };
        return this.localStatus;
      case 'download_local_model': {
        const model = FAKE_MODELS.find((m) => m.id === args.id);
        if (!model) throw `download_local_model: there is no model "${String(args.id)}"`;
        for (const part of [0.25, 0.5, 1]) {
          this.emit('local_model:download', {
            id: model.id,
            received: model.size * part,
            total: model.size,
          });
        }
        this.downloaded.add(model.id);
        const path = `/data/models/ggml-${model.id}.bin`;
        this.localWhisper = { ...this.localWhisper, model: path };
        return { path };
      }
      case 'cancel_local_model_download':
        return null;
      case 'set_kept_recording_limits': {
        const count = Number(args.maxCount);
        const megabytes = Number(args.maxMegabytes);
        if (!Number.isInteger(count) || count < 1 || count > 1000) {
          throw `invalid args \`maxCount\` for command \`set_kept_recording_limits\`: ${String(args.maxCount)} is not from 1 to 1000`;
        }
        if (!Number.isInteger(megabytes) || megabytes < 1 || megabytes > 100000) {
          throw `invalid args \`maxMegabytes\` for command \`set_kept_recording_limits\`: ${String(args.maxMegabytes)} is not from 1 to 100000`;
        }
        this.keptLimits = { max_count: count, max_megabytes: megabytes };
        return null;
      }
      case 'update_config': {
        if (typeof args.config !== 'object' || args.config === null) throw 'missing field `config`';
        const before = this.config;
        this.config = normalise(
          args.config as Partial<AppConfig>,
          uiDefaultConfig(''),
          this.ownServices,
          this.vendorEndpoint,
        );
        const patch: Partial<Record<string, unknown>> = {};
        for (const key of PATCH_KEYS) {
          if (before[key] !== this.config[key]) patch[key] = this.config[key];
        }
        if (Object.keys(patch).length > 0) this.emit('config:patch', patch);
        return null;
      }
      case 'test_stt_connection':
        this.probes.push({ cmd, args });
        if (typeof args.provider !== 'string' || args.provider === '') return false;
        if (typeof args.apiKey !== 'string' || args.apiKey.length === 0) return false;
        this.checkProvider(args);
        return !this.refusedKeys.has(args.apiKey);
      case 'get_key_storage':
        return this.keyStorage;
      case 'check_stt_connection': {
        this.probes.push({ cmd, args });
        if (typeof args.provider !== 'string' || args.provider === '')
          throw 'No provider specified';
        if (typeof args.apiKey !== 'string' || args.apiKey.length === 0) {
          return { accepted: false, code: 'stt_api_key_missing', details: null };
        }
        try {
          this.checkProvider(args);
        } catch (error) {
          return { accepted: false, code: 'stt_not_configured', details: String(error) };
        }
        const failure = this.probeFailures[args.apiKey];
        if (failure) return { accepted: false, ...failure };
        if (this.refusedKeys.has(args.apiKey)) {
          return {
            accepted: false,
            code: 'stt_invalid_key',
            details: 'HTTP 401: {"error":"invalid key"}',
          };
        }
        return { accepted: true, code: null, details: null };
      }
      case 'bench_stt_connection':
        this.probes.push({ cmd, args });
        if (typeof args.provider !== 'string' || args.provider === '') {
          throw 'No provider specified';
        }
        if (typeof args.apiKey !== 'string' || args.apiKey.length === 0) throw 'API key is empty';
        this.checkProvider(args);
        if (this.refusedKeys.has(args.apiKey)) throw 'HTTP 401';
        {
          // The probe names only the status of an answer, else the transport's text.
          const failure = this.probeFailures[args.apiKey];
          if (failure) {
            const status = /^HTTP \d{3}/.exec(failure.details ?? '')?.[0];
            throw status ?? failure.details ?? 'Operation timed out after 10000 milliseconds';
          }
        }
        return 120;
      case 'get_history': {
        const limit = Number(args.limit);
        const offset = Number(args.offset);
        if (!Number.isInteger(limit) || limit < 0 || !Number.isInteger(offset) || offset < 0) {
          throw 'invalid value for `limit` or `offset`';
        }
        return this.history.slice(offset, offset + limit);
      }
      case 'clear_history':
        this.history = [];
        return null;
      case 'get_latency_stats':
        return latencyStats(this.history);
      case 'get_dictionary':
        return this.dictionary;
      case 'add_dictionary_entry': {
        const word = String(args.word ?? '').trim();
        if (!word) throw 'Word cannot be empty';
        const pronunciation =
          typeof args.pronunciation === 'string' && args.pronunciation.trim()
            ? args.pronunciation.trim()
            : null;
        this.dictionary = [
          ...this.dictionary,
          { id: this.nextDictionaryId++, word, pronunciation },
        ];
        return null;
      }
      case 'remove_dictionary_entry':
        this.dictionary = this.dictionary.filter((e) => e.id !== Number(args.id));
        return null;
      case 'update_hotkey': {
        if (typeof args.hotkey !== 'string' || !args.hotkey) throw `Invalid hotkey: ${args.hotkey}`;
        this.hotkeyPaused = false;
        const status = this.registered(args.hotkey);
        this.showHotkeyStatus(status);
        if (!status.active) throw `${args.hotkey} is already taken by another program`;
        this.config = { ...this.config, hotkey: args.hotkey };
        return null;
      }
      case 'pause_hotkey':
        this.hotkeyPaused = true;
        this.showHotkeyStatus({ ...this.hotkeyStatus, active: false, error: HOTKEY_PAUSED });
        return null;
      case 'resume_hotkey': {
        this.hotkeyPaused = false;
        const status = this.registered(this.config.hotkey);
        this.showHotkeyStatus(status);
        if (!status.active) throw `${this.config.hotkey} is already taken by another program`;
        return null;
      }
      case 'get_status': {
        const status: AppStatus = {
          state: this.pipelineState,
          session: this.desktop.session,
          hotkey: { ...this.hotkeyStatus, mode: this.config.hotkey_mode },
          typing: 'xtest',
        };
        return status;
      }
      case 'run_doctor':
        return clone(this.doctor);
      case 'refresh_tray_labels':
        return null;
      case 'set_main_page_state': {
        const state = args.state;
        if (state !== null && (typeof state !== 'object' || Array.isArray(state)))
          throw 'set_main_page_state needs `state`, an object (or null to forget the kept one)';
        this.mainPageState = clone(state);
        return null;
      }
      case 'get_main_page_state':
        return clone(this.mainPageState);
      case 'set_auto_start':
        this.config = { ...this.config, auto_start: Boolean(args.enabled) };
        return null;
      case 'set_capsule_auto_hide': {
        const enabled = Boolean(args.enabled);
        if (this.config.capsule_auto_hide !== enabled) {
          this.config = { ...this.config, capsule_auto_hide: enabled };
          this.emit('config:patch', { capsule_auto_hide: enabled });
        }
        return null;
      }
      default:
        throw `Unknown command: ${cmd}`;
    }
  }

  /** What registering `shortcut` comes to. */
  private registered(shortcut: string): HotkeyStatus {
    const taken = this.takenHotkeys.has(hotkeyKey(shortcut));
    return {
      shortcut,
      mode: this.config.hotkey_mode,
      backend: 'x11',
      active: !taken,
      error: taken ? HOTKEY_TAKEN : null,
    };
  }

  /** Takes a new status and, when it differs, tells every window. */
  private showHotkeyStatus(status: HotkeyStatus): void {
    const changed = JSON.stringify(status) !== JSON.stringify(this.hotkeyStatus);
    this.hotkeyStatus = status;
    if (changed) this.emit('hotkey:status', status);
  }

  private keptId(cmd: string, id: unknown): string {
    if (typeof id !== 'string') throw `invalid args \`id\` for command \`${cmd}\`: invalid type`;
    if (!KEPT_ID.test(id)) {
      throw `invalid args \`id\` for command \`${cmd}\`: not a kept recording id (expected the form YYYYMMDD-HHMMSS-mmm-xxxxxx)`;
    }
    return id;
  }

  /** As the native side: the text goes to the history and the recording away; on failure it stays. */
  private retryKept(rawId: unknown): string {
    const id = this.keptId('retry_kept_recording', rawId);
    const recording = this.kept.find((k) => k.id === id);
    if (!recording) throw `No kept recording ${id}`;
    const result = this.retryResults.get(id) ?? 'Transcribed again.';
    if (typeof result !== 'string') throw result.error;
    this.history = [
      {
        id: this.nextHistoryId++,
        raw_text: result,
        polished_text: result,
        app_name: recording.app_name,
        created_at: localTimestamp(new Date()),
      },
      ...this.history,
    ];
    this.kept = this.kept.filter((k) => k.id !== id);
    return result;
  }

  /** The probe's preset as the native side builds it: unknown ids and bad custom URLs fail. */
  private checkProvider(args: Record<string, unknown>): void {
    const provider = String(args.provider);
    if (!(FAKE_PROVIDERS as readonly string[]).includes(provider)) {
      throw `Unknown STT provider: ${provider}`;
    }
    if (provider === 'custom-whisper') customEndpoint(args.customBaseUrl, args.customModel);
  }

  /** A short scripted dictation for the dev page: transcribing -> outputting -> idle. */
  private finishDictation(): void {
    const text = 'Hello from the fake native side.';
    setTimeout(() => this.emit('stt:partial', text.slice(0, 12)), 300);
    setTimeout(() => this.setState('outputting'), 900);
    setTimeout(() => {
      this.history = [
        {
          id: this.nextHistoryId++,
          raw_text: text,
          polished_text: text,
          app_name: 'Browser',
          created_at: localTimestamp(new Date()),
        },
        ...this.history,
      ];
      this.emit('pipeline:target_app', 'Browser');
      this.setState('idle');
    }, 1300);
  }
}

function localTimestamp(date: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return (
    `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}` +
    `T${p(date.getHours())}:${p(date.getMinutes())}:${p(date.getSeconds())}`
  );
}

declare global {
  interface Window {
    /** Set by a test or the dev page before the app loads. */
    __sayoFakeSetup?: FakeSetup;
    /** The in-memory native side this page talks to, when there is no desktop shell. */
    __sayoFake?: FakeNative;
  }
}

function windowLabelOf(win: Window): string {
  return win.location.hash === '#capsule' ? 'capsule' : 'main';
}

/**
 * The handler src/dev/plugFake.ts installs in a page outside the desktop shell. A page inside
 * the dev page's frames shares the parent's fake, so the two windows talk to each other.
 */
export function connectFakeShell(win: Window): MessageHandler {
  let fake: FakeNative | undefined;
  try {
    if (win.parent !== win) fake = win.parent.__sayoFake;
  } catch {
    fake = undefined;
  }
  fake ??= win.__sayoFake ?? new FakeNative(win.__sayoFakeSetup);
  win.__sayoFake = fake;
  return fake.connect(windowLabelOf(win), {
    dispatch: (name, payload) => win.__sayo_dispatch?.(name, payload),
  });
}

/** For unit tests: puts a fake in place of the desktop shell's message handler. */
export function installFakeBridge(win: Window, setup: FakeSetup = {}, label?: string): FakeNative {
  const fake = new FakeNative(setup);
  const handler = fake.connect(label ?? windowLabelOf(win), {
    dispatch: (name, payload) => win.__sayo_dispatch?.(name, payload),
  });
  win.webkit = { messageHandlers: { sayo: handler } };
  win.__sayoFake = fake;
  return fake;
}
