export type ResolvedTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function resolveTheme(setting: string | undefined, systemDark: boolean): ResolvedTheme {
  if (setting === 'dark' || setting === 'light') return setting;
  return systemDark ? 'dark' : 'light';
}

/**
 * Applies the theme setting to the document and, for "system" (or any other value), keeps
 * following the system preference until the returned function is called.
 */
export function applyTheme(
  setting: string | undefined,
  root: HTMLElement = document.documentElement,
) {
  const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  const apply = () => {
    root.dataset.theme = resolveTheme(setting, media?.matches ?? false);
  };
  apply();
  if (setting === 'dark' || setting === 'light' || !media) return () => {};
  media.addEventListener('change', apply);
  return () => media.removeEventListener('change', apply);
}
