import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { switchLanguage } from '../../i18n';
import { useAppStore } from '../../stores/appStore';
import { freshPage } from '../../test/bridge';
import { DemoStep } from './DemoStep';

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const phase = () => screen.getByTestId('demo-phase').textContent;

beforeEach(() => {
  freshPage({});
  switchLanguage('en');
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('demonstration loop', () => {
  it('runs idle 2 s, recording 3 s, transcribing 2.2 s, done 2 s, and starts over from zero', () => {
    render(<DemoStep />);
    expect(phase()).toBe('Press and hold to record');
    advance(1999);
    expect(phase()).toBe('Press and hold to record');
    advance(1);
    expect(phase()).toBe('Recording...');
    advance(2000);
    expect(screen.getByText('0:02')).toBeTruthy();
    advance(1000);
    expect(phase()).toBe('Transcribing...');

    // "Hello, can you help me with this?" is 33 characters: one every 2200 / 37 ms.
    advance(Math.ceil((2200 / 37) * 5));
    expect(document.querySelector('.demo-text')?.textContent).toBe('TranscribingHello');
    advance(2200 - Math.ceil((2200 / 37) * 5));
    expect(phase()).toBe('Done!');
    expect(screen.getByText('Hello, can you help me with this?')).toBeTruthy();

    advance(2000);
    expect(phase()).toBe('Press and hold to record');
    advance(2000);
    expect(phase()).toBe('Recording...');
    expect(screen.getByText('0:00')).toBeTruthy();
    advance(1000);
    expect(screen.getByText('0:01')).toBeTruthy();
  });
});

describe('hint', () => {
  it.each([
    ['ru', 'hold', 'Удерживайте Ctrl+/, чтобы говорить', 'Нажмите и удерживайте для записи'],
    [
      'ru',
      'toggle',
      'Нажмите Ctrl+/, чтобы начать или закончить запись',
      'Нажмите, чтобы начать запись',
    ],
    ['en', 'hold', 'Hold Ctrl+/ to talk', 'Press and hold to record'],
    ['en', 'toggle', 'Press Ctrl+/ to start or stop recording', 'Press to start recording'],
  ])('%s, %s mode: "%s", idle "%s"', (lang, mode, chip, idle) => {
    switchLanguage(lang);
    useAppStore.getState().mergeConfig({ hotkey: 'Ctrl+/', hotkey_mode: mode });
    render(<DemoStep />);
    const hint = document.querySelector('.hint-chip');
    // The key cap stands where the sentence names the hotkey; the words read as one sentence.
    const words = Array.from(hint?.children ?? []).map((el) => el.textContent);
    expect(words.join(' ').replace(' ,', ',')).toBe(chip);
    expect(hint?.querySelector('kbd')?.textContent).toBe('Ctrl+/');
    expect(phase()).toBe(idle);
  });
});
