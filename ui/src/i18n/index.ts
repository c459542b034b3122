import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import en from '../locales/en.json';
import ru from '../locales/ru.json';
import { normalizeLanguage, readStoredLanguage, storeLanguage, type Language } from './language';

export const resources = { ru: { translation: ru }, en: { translation: en } } as const;

void i18next.use(initReactI18next).init({
  resources,
  lng: readStoredLanguage(),
  fallbackLng: ['ru', 'en'],
  supportedLngs: ['ru', 'en'],
  interpolation: { escapeValue: false },
  initAsync: false,
  returnNull: false,
  showSupportNotice: false,
});

export const i18n = i18next;

export function currentLanguage(): Language {
  return normalizeLanguage(i18next.language);
}

/** Shows the page in a language at once and remembers it in local storage. */
export function switchLanguage(value: unknown): Language {
  const language = normalizeLanguage(value);
  storeLanguage(language);
  if (i18next.language !== language) void i18next.changeLanguage(language);
  return language;
}

export { normalizeLanguage, type Language } from './language';
