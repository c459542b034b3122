import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { switchLanguage } from '../../i18n';
import type { DesktopInfo } from '../../native/commands';
import type { FakeSetup } from '../../native/fake';
import { freshPage, settle } from '../../test/bridge';
import { AboutPane } from './AboutPane';

/** A native side running in `session`. */
function inSession(session: DesktopInfo['session']): FakeSetup {
  return {
    desktop: {
      session,
      desktop: '',
      compositor: 'other',
      hotkey: { backend: 'none', active: false, error: null },
      bindings: { hold: [], toggle: [] },
    },
  };
}

describe('the session in the About pane', () => {
  it.each<[string, FakeSetup, string, string]>([
    ['ru', inSession('wayland'), 'Сеанс', 'Wayland'],
    ['en', inSession('x11'), 'Session', 'X11'],
    ['en', inSession('windows'), 'Session', 'Windows'],
    // A native side that cannot tell (an older one without the command).
    ['ru', { failures: { get_status: 'Unknown command: get_status' } }, 'Сеанс', 'Неизвестен'],
    ['en', { failures: { get_status: 'Unknown command: get_status' } }, 'Session', 'Unknown'],
  ])('%s, %j: "%s" shows "%s" as the native side reports it', async (lang, setup, label, value) => {
    const fake = freshPage(setup);
    switchLanguage(lang);
    render(<AboutPane />);
    await act(() => settle(20));
    const row = screen.getByTestId('about-session');
    expect(row.textContent).toBe(value);
    expect(row.previousElementSibling?.textContent).toBe(label);
    expect(fake.sent({ cmd: 'get_status' })).toHaveLength(1);
  });
});
