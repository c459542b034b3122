import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { uiDefaultConfig } from '../config/defaults';
import type { AppConfig } from '../config/types';
import { VENDOR_CLOUD_BASE_URL } from '../config/vendor';
import { subscribeNativeEvents } from '../events/subscribe';
import { switchLanguage } from '../i18n';
import type { FakeNative } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { freshPage } from '../test/bridge';
import { HomeScreen } from './HomeScreen';

let fake: FakeNative;

/** The configurations sent with update_config, in order. */
const saved = () =>
  fake
    .sent({ cmd: 'update_config' })
    .map((m) => (m.kind === 'invoke' ? (m.args as { config: AppConfig }).config : null));

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  fake = freshPage({});
  switchLanguage('en');
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('home key field', () => {
  it('saves once, 400 ms after the last keystroke, on the vendor preset', async () => {
    render(<HomeScreen />);
    const field = screen.getByPlaceholderText('Enter Nolvik API key');
    for (const text of ['n', 'nv', 'nv-1']) {
      fireEvent.change(field, { target: { value: text } });
      await advance(300);
    }
    expect(saved()).toEqual([]);
    await advance(99);
    expect(saved()).toEqual([]);
    await advance(1);
    expect(saved()).toHaveLength(1);
    expect(saved()[0]).toMatchObject({
      stt_custom_api_key: 'nv-1',
      stt_provider: 'custom-whisper',
      stt_custom_base_url: VENDOR_CLOUD_BASE_URL,
    });
    await advance(2000);
    expect(saved()).toHaveLength(1);
  });

  it('saves at once on blur, even with nothing pending, and the pending timer does not save again', async () => {
    render(<HomeScreen />);
    const field = screen.getByPlaceholderText('Enter Nolvik API key');
    fireEvent.change(field, { target: { value: 'abc' } });
    fireEvent.blur(field);
    await advance(0);
    expect(saved().map((c) => c?.stt_custom_api_key)).toEqual(['abc']);
    await advance(1000);
    expect(saved()).toHaveLength(1);
    fireEvent.blur(field);
    await advance(0);
    expect(saved()).toHaveLength(2);
  });

  it('performs a pending save when the screen is left', async () => {
    const view = render(<HomeScreen />);
    fireEvent.change(screen.getByPlaceholderText('Enter Nolvik API key'), {
      target: { value: 'typed-then-left' },
    });
    view.unmount();
    await advance(0);
    expect(saved().map((c) => c?.stt_custom_api_key)).toEqual(['typed-then-left']);
  });

  it('puts another provider back on the preset and saves it as soon as it shows', async () => {
    useAppStore.getState().setConfig({
      ...uiDefaultConfig(''),
      stt_provider: 'deepgram',
      stt_custom_model: 'nova-2',
      stt_custom_api_key: 'kept',
    });
    render(<HomeScreen />);
    await advance(0);
    expect(saved()).toHaveLength(1);
    expect(saved()[0]).toMatchObject({
      stt_provider: 'custom-whisper',
      stt_custom_model: 'gigaam-v3',
      stt_custom_api_key: 'kept',
    });
    expect(useAppStore.getState().config.stt_provider).toBe('custom-whisper');
  });

  it("with own services, edits and saves the chosen provider's key and leaves the provider alone", async () => {
    useAppStore.getState().setOwnServices(true);
    useAppStore.getState().setConfig({
      ...uiDefaultConfig(''),
      stt_provider: 'deepgram',
      stt_api_key: '',
      stt_custom_api_key: 'nv-kept',
      polish_enabled: true,
    });
    render(<HomeScreen />);
    await advance(0);
    expect(saved()).toEqual([]);
    expect(screen.queryByText('Get key')).toBeNull();
    const field = screen.getByPlaceholderText('Enter the API key for Deepgram Nova-3');
    expect(screen.getByTestId('key-missing').textContent).toContain('Deepgram');
    fireEvent.change(field, { target: { value: 'dg-1' } });
    await advance(400);
    expect(saved()).toHaveLength(1);
    expect(saved()[0]).toMatchObject({
      stt_provider: 'deepgram',
      stt_api_key: 'dg-1',
      stt_custom_api_key: 'nv-kept',
      polish_enabled: true,
    });
  });

  it("on the own server, edits and stores the own server's key and never the vendor's", async () => {
    fake.ownServerKey = 'own-old';
    useAppStore.getState().setOwnServices(true);
    const own = {
      ...uiDefaultConfig(''),
      stt_provider: 'custom-whisper',
      stt_custom_base_url: 'http://127.0.0.1:9000/v1',
      stt_custom_model: 'whisper-1',
      stt_custom_api_key: 'nv-kept',
    };
    useAppStore.getState().setConfig(own);
    useAppStore.getState().setSavedConfig(own);
    useAppStore.getState().loadOwnServerKey('own-old');
    render(<HomeScreen />);
    await advance(0);
    const field = screen.getByPlaceholderText(
      'Enter the API key for your Whisper-compatible server',
    );
    expect((field as HTMLInputElement).value).toBe('own-old');
    fireEvent.change(field, { target: { value: 'own-new' } });
    await advance(400);
    expect(saved()).toEqual([]);
    expect(fake.sent({ cmd: 'set_own_server_key' })).toHaveLength(1);
    expect(fake.ownServerKey).toBe('own-new');
    expect(fake.config.stt_custom_api_key).not.toBe('own-new');
    expect(useAppStore.getState().config.stt_custom_api_key).toBe('nv-kept');
    expect(useAppStore.getState().savedOwnServerKey).toBe('own-new');

    // Back on the vendor cloud, the same box shows and stores the vendor key.
    act(() => useAppStore.getState().setOwnServices(false));
    expect((screen.getByPlaceholderText('Enter Nolvik API key') as HTMLInputElement).value).toBe(
      'nv-kept',
    );
  });
});

describe('home with a shortcut that does not work', () => {
  let unsubscribe: () => void;
  beforeEach(async () => {
    unsubscribe = subscribeNativeEvents();
    await advance(0);
  });
  afterEach(() => unsubscribe());

  const status = (active: boolean, error: string | null, backend = 'x11') => ({
    shortcut: 'Ctrl+/',
    mode: 'hold',
    backend,
    active,
    error,
  });

  it.each([
    ['en', status(true, null), null],
    [
      'en',
      status(false, 'taken by another program'),
      'Ctrl+/ is taken by another program, so it cannot start a recording. Choose another shortcut.',
    ],
    [
      'ru',
      status(false, 'taken by another program'),
      'Сочетание Ctrl+/ занято другой программой, поэтому запись им не начать. Выберите другое сочетание.',
    ],
    [
      'en',
      status(false, 'the keyboard has no F12 key'),
      'The hotkey Ctrl+/ does not work (the keyboard has no F12 key). Choose another shortcut.',
    ],
    [
      'ru',
      status(false, 'no global shortcut service', 'none'),
      'В этом сеансе рабочего стола нет службы глобальных сочетаний клавиш, поэтому Ctrl+/ здесь не работает. В настройках показано, как назначить сочетание средствами рабочего стола.',
    ],
    // The settings screen is recording a new one, or the desktop is still binding it: nothing
    // is wrong.
    ['en', status(false, 'paused while a new shortcut is recorded'), null],
    ['en', status(false, null, 'portal'), null],
  ])('in %s, %j', (language, hotkeyStatus, warning) => {
    switchLanguage(language);
    act(() => useAppStore.getState().set({ hotkeyStatus }));
    render(<HomeScreen />);
    const shown = screen.queryByTestId('hotkey-problem');
    if (warning === null) {
      expect(shown).toBeNull();
      expect(screen.getByText(/Hold Ctrl\+\/ to start voice recording/)).toBeTruthy();
    } else {
      expect(shown?.querySelector('p')?.textContent).toBe(warning);
      expect(screen.queryByText(/to start voice recording|чтобы начать запись голоса/)).toBeNull();
    }
  });

  it('follows the status as it changes and sends the user to the recorder', async () => {
    render(<HomeScreen />);
    expect(screen.queryByTestId('hotkey-problem')).toBeNull();
    act(() => fake.emit('hotkey:status', status(false, 'taken by another program')));
    expect(screen.getByTestId('hotkey-problem')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Choose another shortcut' }));
    expect(window.location.hash).toBe('#/settings');
    expect(useAppStore.getState().hotkeyRecordRequested).toBe(true);

    act(() => fake.emit('hotkey:status', status(true, null)));
    expect(screen.queryByTestId('hotkey-problem')).toBeNull();

    // Without a shortcut service another combination would not help: the settings show the
    // desktop's own way instead.
    act(() => {
      window.location.hash = '#/';
      useAppStore.getState().set({ hotkeyRecordRequested: false });
      fake.emit('hotkey:status', status(false, 'no global shortcut service', 'none'));
    });
    fireEvent.click(screen.getByRole('button', { name: 'How to bind a shortcut' }));
    expect(window.location.hash).toBe('#/settings');
    expect(useAppStore.getState().hotkeyRecordRequested).toBe(false);
  });
});

describe('home latency figures', () => {
  const row = (id: number, ms: number | null) => ({
    id,
    raw_text: 't',
    polished_text: 't',
    app_name: '',
    created_at: '2025-03-01T09:00:00',
    release_to_text_ms: ms,
  });

  it.each([
    ['en', '400 ms', '1900 ms', 'Release to text, last dictations: 3'],
    ['ru', '400 мс', '1900 мс', 'От отпускания до текста, последние диктовки: 3'],
  ])(
    '%s: the median and 95th percentile beside the totals, and a line of the last dictations',
    async (language, p50, p95, trend) => {
      const history = [row(4, 1900), row(3, null), row(2, 400), row(1, 300)];
      fake = freshPage({ history });
      switchLanguage(language);
      useAppStore.getState().set({ history });
      render(<HomeScreen />);
      await advance(0);
      expect(fake.sent({ cmd: 'get_latency_stats' })).toHaveLength(1);
      expect(screen.getByTestId('latency-p50').textContent).toBe(p50);
      expect(screen.getByTestId('latency-p95').textContent).toBe(p95);
      const line = screen.getByRole('img', { name: trend });
      expect(line.querySelector('polyline')?.getAttribute('points')).toBe(
        '0.0,26.9 100.0,25.3 200.0,0.0',
      );
    },
  );

  it('shows dashes and no line before any dictation was timed, and asks again after a new one', async () => {
    const history = [row(1, null)];
    fake = freshPage({ history });
    useAppStore.getState().set({ history });
    render(<HomeScreen />);
    await advance(0);
    expect(screen.getByTestId('latency-p50').textContent).toBe('—');
    expect(screen.getByTestId('latency-p95').textContent).toBe('—');
    expect(screen.queryByTestId('latency-sparkline')).toBeNull();
    await act(async () => useAppStore.getState().set({ history: [row(2, 700), ...history] }));
    await advance(0);
    expect(fake.sent({ cmd: 'get_latency_stats' })).toHaveLength(2);
  });
});
