import { afterEach, describe, expect, it } from 'vitest';
import { mediaListenerCount, resetMediaQueries, setMediaQuery } from '../test/matchMedia';
import { applyTheme, resolveTheme } from './theme';

const DARK = '(prefers-color-scheme: dark)';

afterEach(() => resetMediaQueries());

describe('theme', () => {
  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['purple', true, 'dark'],
    [undefined, false, 'light'],
  ])('setting %j with a dark system %s gives %s', (setting, systemDark, expected) => {
    expect(resolveTheme(setting, systemDark)).toBe(expected);
  });

  it('follows the system while the setting is "system", and stops when it changes', () => {
    const root = document.createElement('div');
    setMediaQuery(DARK, false);
    const stop = applyTheme('system', root);
    expect(root.dataset.theme).toBe('light');
    setMediaQuery(DARK, true);
    expect(root.dataset.theme).toBe('dark');
    stop();
    expect(mediaListenerCount(DARK)).toBe(0);

    applyTheme('light', root);
    setMediaQuery(DARK, true);
    expect(root.dataset.theme).toBe('light');
    expect(mediaListenerCount(DARK)).toBe(0);
  });
});
