/** The settings record as the native side sends and accepts it, in its serialised key order. */
export interface AppConfig {
  stt_provider: string;
  stt_api_key: string;
  stt_custom_api_key: string;
  stt_language: string;
  stt_custom_preset: string;
  stt_custom_base_url: string;
  stt_custom_model: string;
  llm_provider: string;
  llm_api_key: string;
  llm_model: string;
  llm_base_url: string;
  polish_enabled: boolean;
  translate_enabled: boolean;
  target_lang: string;
  hotkey: string;
  hotkey_mode: string;
  output_mode: string;
  selected_text_enabled: boolean;
  theme: string;
  auto_start: boolean;
  close_to_tray: boolean;
  start_minimized: boolean;
  max_recording_seconds: number;
  ui_language: string;
  capsule_auto_hide: boolean;
}

export interface HistoryEntry {
  id: number;
  raw_text: string;
  polished_text: string;
  app_name: string;
  /** Local time, "%Y-%m-%dT%H:%M:%S". */
  created_at: string;
  /**
   * From the hotkey's release to the text reaching the user; null for dictations that delivered
   * nothing and for rows from before it was measured.
   */
  release_to_text_ms?: number | null;
}

/** `get_latency_stats`: nearest-rank percentiles over the newest hundred timed dictations. */
export interface LatencyStats {
  count: number;
  p50_ms: number | null;
  p95_ms: number | null;
}

/** The recording of a dictation that failed, kept for a retry (`get_kept_recordings`). */
export interface KeptRecording {
  /** "YYYYMMDD-HHMMSS-mmm-xxxxxx" */
  id: string;
  /** Local time, "%Y-%m-%dT%H:%M:%S". */
  created_at: string;
  duration_ms: number;
  /** The display text of the error that ended the dictation (English, from the native side). */
  reason: string;
  /** The pipeline's error code for it ("stt_failed", …), where the native side sends one. */
  code?: string | null;
  app_name: string;
  app_type: string;
  provider: string;
}

export interface DictionaryEntry {
  id: number;
  word: string;
  pronunciation: string | null;
}

export type PipelineState = 'idle' | 'recording' | 'transcribing' | 'polishing' | 'outputting';
