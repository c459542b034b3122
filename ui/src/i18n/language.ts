export type Language = 'ru' | 'en';

export const LANGUAGES: readonly { code: Language; label: string }[] = [
  { code: 'ru', label: 'Русский' },
  { code: 'en', label: 'English' },
];

/** Page-local storage key of the interface language. */
export const LANGUAGE_STORAGE_KEY = 'ui_language';

/** "en" stays English; anything else, missing included, is Russian. */
export function normalizeLanguage(value: unknown): Language {
  return value === 'en' ? 'en' : 'ru';
}

export function readStoredLanguage(
  storage: Storage | undefined = globalThis.localStorage,
): Language {
  try {
    return normalizeLanguage(storage?.getItem(LANGUAGE_STORAGE_KEY));
  } catch {
    return 'ru';
  }
}

export function storeLanguage(
  language: Language,
  storage: Storage | undefined = globalThis.localStorage,
): void {
  try {
    storage?.setItem(LANGUAGE_STORAGE_KEY, language);
  } catch {
    // Storage can be unavailable (private mode, quota): the language still switches.
  }
}
