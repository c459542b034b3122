import type { AppConfig } from './types';

/**
 * The settings screen's test for unsaved edits: the JSON texts differ. Key order counts, as held
 * in the store; both copies come from the same record so their orders agree.
 */
export function hasUnsavedChanges(config: AppConfig, saved: AppConfig | null): boolean {
  return saved !== null && JSON.stringify(config) !== JSON.stringify(saved);
}
