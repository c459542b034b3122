import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readHotkeyStatus } from '../../app/hotkeyStatus';
import { subscribeNativeEvents } from '../../events/subscribe';
import { switchLanguage } from '../../i18n';
import type { FakeNative } from '../../native/fake';
import { useAppStore } from '../../stores/appStore';
import { freshPage } from '../../test/bridge';
import { HotkeyRecorder } from './HotkeyRecorder';

let fake: FakeNative;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const commandsSent = () =>
  fake.sent({ kind: 'invoke' }).map((m) => (m.kind === 'invoke' ? m.cmd : ''));
const button = () => screen.getByTestId('hotkey-button');

beforeEach(() => {
  fake = freshPage({});
  useAppStore.getState().mergeConfig({ hotkey: 'Ctrl+/' });
  switchLanguage('en');
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('hotkey recorder', () => {
  it('pauses the hotkey, previews modifiers, ignores bare letters and commits 1.5 s after the last press', async () => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    await advance(0);
    expect(commandsSent()).toEqual(['pause_hotkey']);
    expect(button().textContent).toBe('Press a key combination...');

    fireEvent.keyDown(window, { key: 'Control', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'Shift', ctrlKey: true, shiftKey: true });
    expect(button().textContent).toBe('Ctrl+Shift+...');
    fireEvent.keyUp(window, { key: 'Shift' });
    expect(button().textContent).toBe('Press a key combination...');

    fireEvent.keyDown(window, { key: 'a' });
    expect(button().textContent).toBe('Press a key combination...');

    fireEvent.keyDown(window, { key: 'j', ctrlKey: true });
    await advance(1000);
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true, altKey: true });
    expect(button().textContent).toBe('Ctrl+Alt+K');
    expect(screen.getByRole('status').textContent).toBe(
      'Saved by itself in 1.5 s. To choose another combination, press it now; to keep the old one, press Escape.',
    );

    await advance(1499);
    expect(commandsSent()).toEqual(['pause_hotkey']);
    await advance(1);
    expect(fake.sent({ cmd: 'update_hotkey' })).toEqual([
      { kind: 'invoke', cmd: 'update_hotkey', args: { hotkey: 'Ctrl+Alt+K' } },
    ]);
    expect(useAppStore.getState().config.hotkey).toBe('Ctrl+Alt+K');
    expect(button().textContent).toBe('Ctrl+Alt+K');
  });

  it.each([
    ['en', { key: 'a', code: 'KeyA' }, 'A alone cannot be the hotkey'],
    ['en', { key: 'A', code: 'KeyA', shiftKey: true }, 'Shift+A alone cannot be the hotkey'],
    ['ru', { key: 'ф', code: 'KeyA' }, 'Одна клавиша A не годится'],
    ['en', { key: 'Delete', code: 'Delete' }, 'Delete alone cannot be the hotkey'],
  ])(
    '%s: a bare key is refused with a reason, then a real combination clears it',
    async (lang, press, text) => {
      switchLanguage(lang);
      render(<HotkeyRecorder />);
      fireEvent.click(button());
      fireEvent.keyDown(window, press);
      expect(screen.getByTestId('hotkey-refused').textContent).toContain(text);
      await advance(2000);
      expect(commandsSent()).toEqual(['pause_hotkey']); // nothing was taken
      fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
      expect(screen.queryByTestId('hotkey-refused')).toBeNull();
      expect(button().textContent).toBe('Ctrl+K');
    },
  );

  it('says nothing about a key it cannot name at all, nor after listening stops', async () => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.keyDown(window, { key: 'MediaPlayPause', code: 'MediaPlayPause' });
    expect(screen.queryByTestId('hotkey-refused')).toBeNull();
    fireEvent.keyDown(window, { key: 'a', code: 'KeyA' });
    expect(screen.getByTestId('hotkey-refused')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(screen.queryByTestId('hotkey-refused')).toBeNull();
  });

  it.each([
    ['nothing recorded gives the old hotkey back', null, ['pause_hotkey', 'resume_hotkey']],
    ['a pending combination is taken', 'F7', ['pause_hotkey', 'update_hotkey']],
  ])('when the window goes to the tray mid-recording %s', async (_name, key, sent) => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    if (key) fireEvent.keyDown(window, { key });
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    fireEvent(document, new Event('visibilitychange'));
    await advance(0);
    visibility.mockRestore();
    expect(commandsSent()).toEqual(sent);
    expect(button().textContent).not.toBe('Press a key combination...');
  });

  it('takes key presses before other handlers and suppresses their default action', async () => {
    const other = vi.fn();
    document.addEventListener('keydown', other);
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    const notCancelled = fireEvent.keyDown(window, { key: 'F5' });
    expect(notCancelled).toBe(false);
    expect(other).not.toHaveBeenCalled();
    document.removeEventListener('keydown', other);
  });

  it('commits at once when the button is pressed with a combination pending', async () => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.keyDown(window, { key: 'F5' });
    fireEvent.click(button());
    await advance(0);
    expect(fake.sent({ cmd: 'update_hotkey' })).toHaveLength(1);
    expect(useAppStore.getState().config.hotkey).toBe('F5');
    await advance(3000);
    expect(fake.sent({ cmd: 'update_hotkey' })).toHaveLength(1);
  });

  it('stops listening and resumes the old hotkey when pressed with nothing pending', async () => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.click(button());
    await advance(0);
    expect(commandsSent()).toEqual(['pause_hotkey', 'resume_hotkey']);
    expect(button().textContent).toBe('Ctrl+/');
  });

  it('shows a rejection under the button and resumes the previous hotkey', async () => {
    fake.fail('update_hotkey', 'Hotkey Ctrl+Space is already registered');
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.keyDown(window, { key: ' ', ctrlKey: true });
    await advance(1500);
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not set the hotkey: Hotkey Ctrl+Space is already registered',
    );
    expect(commandsSent()).toEqual(['pause_hotkey', 'update_hotkey', 'resume_hotkey']);
    expect(useAppStore.getState().config.hotkey).toBe('Ctrl+/');
    expect(button().textContent).toBe('Ctrl+/');
  });

  // The native side answers in English; the user reads what failed in their own language,
  // and the sentence follows a later switch of the language.
  it('a rejection says in Russian what failed, with the reason after it', async () => {
    switchLanguage('ru');
    fake.fail('update_hotkey', 'Invalid hotkey: Ctrl+Q');
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.keyDown(window, { key: 'й', code: 'KeyQ', ctrlKey: true });
    fireEvent.click(button());
    await advance(0);
    expect(screen.getByRole('alert').textContent).toBe(
      'Не удалось назначить горячую клавишу: Invalid hotkey: Ctrl+Q',
    );
    await act(() => switchLanguage('en'));
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not set the hotkey: Invalid hotkey: Ctrl+Q',
    );
  });

  it('a committed hotkey is part of the saved configuration too', async () => {
    useAppStore.getState().setSavedConfig(useAppStore.getState().config);
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.keyDown(window, { key: 'й', code: 'KeyQ', ctrlKey: true });
    fireEvent.click(button());
    await advance(0);
    const { config, savedConfig } = useAppStore.getState();
    expect(config.hotkey).toBe('Ctrl+Q');
    expect(savedConfig?.hotkey).toBe('Ctrl+Q');
  });

  it.each<[string, { key: string; code: string }, string[], string]>([
    [
      'Escape cancels',
      { key: 'Escape', code: 'Escape' },
      ['pause_hotkey', 'resume_hotkey'],
      'Ctrl+/',
    ],
    [
      'Enter with nothing recorded stops listening',
      { key: 'Enter', code: 'Enter' },
      ['pause_hotkey', 'resume_hotkey'],
      'Ctrl+/',
    ],
    [
      'Tab with nothing recorded stops listening',
      { key: 'Tab', code: 'Tab' },
      ['pause_hotkey', 'resume_hotkey'],
      'Ctrl+/',
    ],
  ])('%s and records nothing', async (_name, key, sent, shown) => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.keyDown(window, key);
    await advance(2000);
    expect(commandsSent()).toEqual(sent);
    expect(button().textContent).toBe(shown);
  });

  it('Tab lets the focus move on; Enter and Escape are kept from other handlers', () => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    expect(fireEvent.keyDown(window, { key: 'Tab', code: 'Tab' })).toBe(true);
    fireEvent.click(button());
    expect(fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' })).toBe(false);
  });

  it.each([
    ['Enter', { key: 'Enter', code: 'Enter' }],
    ['Tab', { key: 'Tab', code: 'Tab' }],
  ])('%s with a combination recorded commits it', async (_name, key) => {
    render(<HotkeyRecorder />);
    fireEvent.click(button());
    fireEvent.keyDown(window, { key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(window, key);
    await advance(0);
    expect(fake.sent({ cmd: 'update_hotkey' })).toEqual([
      { kind: 'invoke', cmd: 'update_hotkey', args: { hotkey: 'Ctrl+Shift+1' } },
    ]);
  });

  // The answer to a committed combination can come after the user has already started recording
  // another one: it must not touch the new recording.
  it.each<[string, string | null]>([
    ['stored', null],
    ['refused', 'Hotkey Ctrl+K is already registered'],
  ])(
    'a late answer (%s) to the last combination leaves the next recording alone',
    async (_name, refusal) => {
      if (refusal !== null) fake.fail('update_hotkey', refusal);
      render(<HotkeyRecorder />);
      fireEvent.click(button());
      fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
      fake.hold('update_hotkey');
      fireEvent.click(button()); // confirm Ctrl+K; its answer is on its way
      await advance(0);
      fireEvent.click(button()); // and record again at once
      await advance(0);
      fireEvent.keyDown(window, { key: 'l', code: 'KeyL', ctrlKey: true });
      expect(button().textContent).toBe('Ctrl+L');

      fake.succeed('update_hotkey');
      fake.release('update_hotkey');
      await advance(0);
      // Still recording, with the hotkey paused and Ctrl+L waiting to be confirmed.
      expect(button().textContent).toBe('Ctrl+L');
      expect(fake.hotkeyPaused).toBe(true);

      fireEvent.keyDown(window, { key: 'Enter', code: 'Enter' });
      await advance(0);
      expect(fake.sent({ cmd: 'update_hotkey' }).map((m) => m.kind === 'invoke' && m.args)).toEqual(
        [{ hotkey: 'Ctrl+K' }, { hotkey: 'Ctrl+L' }],
      );
      expect(fake.config.hotkey).toBe('Ctrl+L');
      expect(useAppStore.getState().config.hotkey).toBe('Ctrl+L');
      expect(fake.hotkeyPaused).toBe(false);
    },
  );
});

describe('a shortcut another program holds', () => {
  let unsubscribe: () => void;

  beforeEach(async () => {
    fake = freshPage({ takenHotkeys: ['Ctrl+/', 'Ctrl+Alt+J'] });
    useAppStore.getState().mergeConfig({ hotkey: 'Ctrl+/' });
    unsubscribe = subscribeNativeEvents();
    await readHotkeyStatus();
  });

  afterEach(() => unsubscribe());

  const problem = () => screen.queryByTestId('hotkey-problem')?.textContent ?? null;

  it.each([
    ['en', 'Ctrl+/ is taken by another program. Click the button and press another combination.'],
    ['ru', 'Сочетание Ctrl+/ занято другой программой. Нажмите на кнопку и задайте другое.'],
  ])('says so in %s until another combination is registered', async (language, text) => {
    switchLanguage(language);
    render(<HotkeyRecorder />);
    expect(problem()).toBe(text);

    // While recording a new one, the word is out of the way; a refused one says why instead.
    fireEvent.click(button());
    await advance(0);
    expect(problem()).toBeNull();
    fireEvent.keyDown(window, { key: 'j', ctrlKey: true, altKey: true });
    await advance(1500);
    expect(screen.getByRole('alert').textContent).toContain(
      'Ctrl+Alt+J is already taken by another program',
    );
    expect(problem()).toBeNull();
    expect(useAppStore.getState().config.hotkey).toBe('Ctrl+/');

    fireEvent.click(button());
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true, altKey: true });
    await advance(1500);
    expect(useAppStore.getState().hotkeyStatus).toMatchObject({
      shortcut: 'Ctrl+Alt+K',
      active: true,
    });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button().textContent).toBe('Ctrl+Alt+K');
  });

  it('starts listening at once when the home screen sent the user here to choose another', async () => {
    useAppStore.getState().set({ hotkeyRecordRequested: true });
    render(<HotkeyRecorder />);
    await advance(0);
    expect(commandsSent()).toContain('pause_hotkey');
    expect(button().textContent).toBe('Press a key combination...');
    expect(useAppStore.getState().hotkeyRecordRequested).toBe(false);
  });
});
