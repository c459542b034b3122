import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { switchLanguage } from '../../i18n';
import type { DesktopInfo } from '../../native/commands';
import { freshPage, settle } from '../../test/bridge';
import { ShortcutServiceNotice } from './ShortcutServiceNotice';

const sway: DesktopInfo = {
  session: 'wayland',
  desktop: 'sway',
  compositor: 'sway',
  hotkey: { backend: 'none', active: false, error: 'no global shortcut service' },
  bindings: {
    hold: [
      'bindsym --no-repeat Ctrl+slash exec sayo start',
      'bindsym --release Ctrl+slash exec sayo stop',
    ],
    toggle: ['bindsym --no-repeat Ctrl+slash exec sayo toggle'],
  },
};

async function shown(desktop: DesktopInfo, mode: string) {
  freshPage({ desktop });
  render(<ShortcutServiceNotice shortcut="Ctrl+/" mode={mode} />);
  await act(() => settle());
  return screen.queryByTestId('shortcut-service-notice');
}

beforeEach(() => switchLanguage('en'));

describe('shortcut service notice', () => {
  it('shows the press and release bindings of sway in hold mode, the toggle one in toggle mode', async () => {
    const hold = await shown(sway, 'hold');
    expect(hold?.querySelector('code')?.textContent).toBe(sway.bindings.hold.join('\n'));
    expect(hold?.textContent).toContain('no global shortcut service');
    expect(hold?.textContent).toContain('~/.config/sway/config');
    expect(hold?.textContent).not.toContain('only on the press');
  });

  it('shows the toggle binding in toggle mode', async () => {
    const toggle = await shown(sway, 'toggle');
    expect(toggle?.querySelector('code')?.textContent).toBe(sway.bindings.toggle[0]);
  });

  it('tells GNOME users to add a custom shortcut running sayo toggle, in Russian by default', async () => {
    switchLanguage('ru');
    const gnome: DesktopInfo = {
      ...sway,
      desktop: 'GNOME',
      compositor: 'gnome',
      bindings: { hold: ['sayo toggle'], toggle: ['sayo toggle'] },
    };
    const notice = await shown(gnome, 'hold');
    expect(notice?.querySelector('code')?.textContent).toBe('sayo toggle');
    expect(notice?.textContent).toContain('Комбинации клавиш');
    expect(notice?.textContent).toContain('только при нажатии');
  });

  it('says nothing where a service delivers the shortcut', async () => {
    const portal: DesktopInfo = {
      ...sway,
      hotkey: { backend: 'portal', active: true, error: null },
    };
    expect(await shown(portal, 'hold')).toBeNull();
    const x11: DesktopInfo = {
      ...sway,
      session: 'x11',
      hotkey: { backend: 'x11', active: true, error: null },
    };
    expect(await shown(x11, 'hold')).toBeNull();
  });
});
