import type { AppConfig } from './types';

/**
 * Polishing, translation and the selected-text context are held off everywhere: the page never
 * shows or saves them as on, whatever arrives, unless the user brings their own services.
 */
export function sanitizeConfig<T extends Partial<AppConfig>>(config: T, ownServices = false): T {
  const copy = { ...config };
  if (ownServices) return copy;
  for (const key of ['polish_enabled', 'translate_enabled', 'selected_text_enabled'] as const) {
    (copy as Partial<AppConfig>)[key] = false;
  }
  return copy;
}
