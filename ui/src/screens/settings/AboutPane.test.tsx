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

describe('the setup check in the About pane', () => {
  const checks = [
    { check: 'session', status: 'ok', detail: 'сеанс X11' },
    { check: 'microphone', status: 'failed', detail: 'микрофон даёт только тишину' },
    { check: 'secret_store', status: 'warning', detail: 'хранилище ключей недоступно' },
  ] as const;

  it.each<[string, string, string, string[]]>([
    ['ru', 'Проверить настройку', 'Проверяем…', ['Норма', 'Ошибка', 'Внимание']],
    ['en', 'Check setup', 'Checking…', ['OK', 'Failed', 'Warning']],
  ])(
    '%s: the button runs run_doctor once and lists each check with its verdict',
    async (lang, button, busy, verdicts) => {
      const fake = freshPage({ doctor: [...checks], hold: ['run_doctor'] });
      switchLanguage(lang);
      render(<AboutPane />);
      await act(() => settle(20));
      expect(screen.queryByTestId('setup-checks')).toBeNull();
      const run = screen.getByRole('button', { name: button });
      act(() => run.click());
      await act(() => settle(20));
      expect(run.textContent).toBe(busy);
      expect((run as HTMLButtonElement).disabled).toBe(true);
      act(() => run.click());
      expect(fake.sent({ cmd: 'run_doctor' })).toHaveLength(1);
      fake.release('run_doctor');
      await act(() => settle(20));
      const rows = [...screen.getByTestId('setup-checks').querySelectorAll('li')];
      expect(rows.map((r) => r.dataset.check)).toEqual(checks.map((c) => c.check));
      expect(rows.map((r) => r.querySelector('.setup-check-verdict')?.textContent)).toEqual(
        verdicts,
      );
      expect(rows.map((r) => r.querySelector('.setup-check-detail')?.textContent)).toEqual(
        checks.map((c) => c.detail),
      );
      expect(run.textContent).toBe(button);
      expect((run as HTMLButtonElement).disabled).toBe(false);
    },
  );

  it('says when the check could not run', async () => {
    freshPage({ failures: { run_doctor: 'Unknown command: run_doctor' } });
    switchLanguage('en');
    render(<AboutPane />);
    await act(() => settle(20));
    act(() => screen.getByRole('button', { name: 'Check setup' }).click());
    await act(() => settle(20));
    expect(screen.getByRole('status').textContent).toBe(
      'The check could not run: Unknown command: run_doctor',
    );
    expect(screen.queryByTestId('setup-checks')).toBeNull();
  });
});
