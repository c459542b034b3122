import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { i18n, switchLanguage } from '../i18n';
import type { FakeNative, FakeSetup } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { freshPage, settle } from '../test/bridge';
import { MainApp } from './MainApp';
import { startMainWindow } from './startup';

const s = () => useAppStore.getState();
let fake: FakeNative;

const completed: FakeSetup = {
  store: { onboarding_completed: true },
  config: { ui_language: 'en' },
};

async function flush() {
  await act(async () => {
    await settle(40);
  });
}

beforeEach(() => {
  switchLanguage('en');
  window.location.hash = '#/';
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('main window start', () => {
  it.each<[string, FakeSetup, string]>([
    ['flag true', completed, 'ready'],
    ['flag missing', {}, 'onboarding'],
    ['flag as text', { store: { onboarding_completed: 'true' } }, 'onboarding'],
    ['flag read fails', { ...completed, failures: { store_get: 'store closed' } }, 'onboarding'],
    [
      'a read of the data fails',
      { ...completed, failures: { get_dictionary: 'db locked' } },
      'failed',
    ],
  ])('%s -> %s', async (_name, setup, result) => {
    fake = freshPage(setup);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(startMainWindow()).resolves.toBe(result);
  });

  it('reads nothing from the native side before the onboarding', async () => {
    fake = freshPage({});
    await startMainWindow();
    expect(fake.sent({ kind: 'invoke' })).toEqual([]);
  });

  it('fills both configuration copies and the lists, and adopts the configured language', async () => {
    fake = freshPage({
      ...completed,
      config: { ui_language: 'ru', polish_enabled: true, hotkey: 'F8' },
      dictionary: [{ id: 1, word: 'Sayo', pronunciation: null }],
      history: [
        {
          id: 3,
          raw_text: 'a',
          polished_text: 'A',
          app_name: 'x',
          created_at: '2025-01-01T00:00:00',
        },
      ],
    });
    await startMainWindow();
    expect(s().config).toEqual(s().savedConfig);
    expect(s().config).toMatchObject({ hotkey: 'F8', polish_enabled: false });
    expect(s().dictionary).toHaveLength(1);
    expect(s().history).toHaveLength(1);
    expect(i18n.language).toBe('ru');
    expect(localStorage.getItem('ui_language')).toBe('ru');
    expect(fake.sent({ cmd: 'check_accessibility_permission' })).toEqual([]);
  });

  it('asks for the accessibility permission on a macOS host', async () => {
    vi.stubGlobal('navigator', { ...navigator, platform: 'MacIntel' });
    fake = freshPage(completed);
    await startMainWindow();
    expect(fake.sent({ cmd: 'check_accessibility_permission' })).toHaveLength(1);
  });
});

describe('main window views', () => {
  it('shows "Loading..." and then the shell with the routed screen', async () => {
    fake = freshPage(completed);
    render(<MainApp />);
    expect(screen.getByText('Loading...')).toBeTruthy();
    await flush();
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeTruthy();
    expect(screen.getByRole('link', { current: 'page' }).textContent).toContain('Home');
    expect(screen.getByText('Sayo by Nolvik')).toBeTruthy();

    act(() => {
      window.location.hash = '#/history';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(screen.getByRole('link', { current: 'page' }).textContent).toContain('History');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('History');
  });

  it('follows the tray to the settings screen', async () => {
    fake = freshPage(completed);
    render(<MainApp />);
    await flush();
    act(() => {
      fake.emit('tray:about', null);
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
  });

  it('offers Retry, and nothing else, when the data cannot be read', async () => {
    fake = freshPage({ ...completed, failures: { get_config: 'no config' } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    vi.stubGlobal('location', { ...window.location, reload, hash: '#/' });
    render(<MainApp />);
    await flush();
    expect(screen.getByText('Failed to load application data.')).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(reload).toHaveBeenCalled();
  });

  it('skipping the onboarding saves the defaults, sets the flag and opens the shell', async () => {
    fake = freshPage({});
    render(<MainApp />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    await flush();
    expect(fake.sent({ cmd: 'update_config' })).toHaveLength(1);
    expect(fake.store.get('onboarding_completed')).toBe(true);
    expect(screen.getByRole('navigation')).toBeTruthy();
  });

  it('choosing a language in the onboarding switches it, keeps it in the configuration and relabels the tray', async () => {
    fake = freshPage({});
    render(<MainApp />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Русский' }));
    await flush();
    expect(screen.getByRole('button', { name: 'Пропустить' })).toBeTruthy();
    expect(s().config.ui_language).toBe('ru');
    expect(localStorage.getItem('ui_language')).toBe('ru');
    expect(fake.sent({ cmd: 'refresh_tray_labels' })).toHaveLength(1);
  });
});

describe('error screen', () => {
  function Broken({ message }: { message: string }): never {
    throw new Error(message);
  }

  it.each([
    ['the message', 'kaboom', 'kaboom'],
    ['the fallback text', '', 'An unexpected error occurred.'],
  ])('shows %s and a reload button', (_name, message, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    vi.stubGlobal('location', { ...window.location, reload });
    render(
      <ErrorBoundary>
        <Broken message={message} />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reload).toHaveBeenCalled();
  });
});
