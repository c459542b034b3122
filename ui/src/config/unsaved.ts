import type { AppConfig } from './types';

/**
 * The settings screen's test for unsaved edits: the JSON texts differ. Key order counts, as held
 * in the store; both copies come from the same record so their orders agree.
 */
export function hasUnsavedChanges(config: AppConfig, saved: AppConfig | null): boolean {
  return saved !== null && JSON.stringify(config) !== JSON.stringify(saved);
}

/** The whole draft: the record, and the own server's key kept beside it. */
export interface SettingsDraft {
  config: AppConfig;
  savedConfig: AppConfig | null;
  ownServerKey: string;
  savedOwnServerKey: string | null;
}

/** Unsaved edits of the record or of the own server's key (once that has been read). */
export function hasUnsavedDraft(draft: SettingsDraft): boolean {
  return (
    hasUnsavedChanges(draft.config, draft.savedConfig) ||
    (draft.savedOwnServerKey !== null && draft.ownServerKey !== draft.savedOwnServerKey)
  );
}
