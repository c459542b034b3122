import { useEffect } from 'react';
import { applyTheme } from '../lib/theme';
import { useAppStore } from '../stores/appStore';

/** Keeps the document's palette on the configured theme (and the system's, for "system"). */
export function useTheme(): void {
  const theme = useAppStore((s) => s.config.theme);
  useEffect(() => applyTheme(theme), [theme]);
}
