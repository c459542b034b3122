import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { switchLanguage } from '../../i18n';
import { useAppStore } from '../../stores/appStore';
import { freshPage, settle } from '../../test/bridge';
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

/** The events of one real dictation, in the order the native side sends them. */
type Sent = [string, unknown][];
const ownWindowDelivery = (words: string): Sent => [
  ['pipeline:state', 'recording'],
  ['audio:volume', 0.3],
  ['pipeline:state', 'transcribing'],
  ['stt:final', words],
  ['pipeline:state', 'outputting'],
  ['pipeline:warning', { code: 'output_own_window', details: null, retry_count: 0 }],
  ['pipeline:target_app', 'sayo'],
  ['pipeline:state', 'idle'],
];

describe('a real dictation on the step', () => {
  it.each<[string, Sent, string, string | null]>([
    // name, events, phase shown, words or failure shown
    [
      'words into Sayo’s own window',
      ownWindowDelivery('Проверка связи'),
      'Done!',
      'Проверка связи',
    ],
    [
      'polished words win over the transcript',
      [
        ['pipeline:state', 'recording'],
        ['pipeline:state', 'transcribing'],
        ['stt:final', 'hello there'],
        ['pipeline:state', 'polishing'],
        ['llm:chunk', 'Hello '],
        ['llm:chunk', 'there.'],
        ['pipeline:state', 'outputting'],
        ['pipeline:state', 'idle'],
      ],
      'Done!',
      'Hello there.',
    ],
    [
      'a failed polish still shows the words',
      [
        ['pipeline:state', 'recording'],
        ['pipeline:state', 'transcribing'],
        ['stt:final', 'as recognised'],
        ['pipeline:state', 'polishing'],
        ['pipeline:error', { code: 'llm_failed', details: 'HTTP 500', retry_count: 0 }],
        ['pipeline:state', 'outputting'],
        ['pipeline:state', 'idle'],
      ],
      'Done!',
      'as recognised',
    ],
    ...(
      ['llm_connection_refused', 'llm_server_error', 'llm_invalid_key', 'llm_timeout'] as const
    ).map((code): [string, Sent, string, string | null] => [
      `a polish that failed with ${code} still shows the words, which went out`,
      [
        ['pipeline:state', 'recording'],
        ['pipeline:state', 'transcribing'],
        ['stt:final', 'as recognised'],
        ['pipeline:state', 'polishing'],
        ['pipeline:error', { code, details: 'Failed to connect', retry_count: 0 }],
        ['pipeline:state', 'outputting'],
        ['pipeline:state', 'idle'],
      ],
      'Done!',
      'as recognised',
    ]),
    [
      'a polish that breaks off mid-answer shows the words as recognised, which went out',
      [
        ['pipeline:state', 'recording'],
        ['pipeline:state', 'transcribing'],
        ['stt:final', 'as recognised'],
        ['pipeline:state', 'polishing'],
        ['llm:chunk', 'As rec'],
        ['pipeline:error', { code: 'llm_failed', details: 'connection reset', retry_count: 0 }],
        ['pipeline:state', 'outputting'],
        ['pipeline:state', 'idle'],
      ],
      'Done!',
      'as recognised',
    ],
    [
      'no speech',
      [
        ['pipeline:state', 'recording'],
        ['pipeline:state', 'transcribing'],
        ['pipeline:error', { code: 'stt_no_speech_detected', details: null, retry_count: 0 }],
        ['pipeline:state', 'idle'],
      ],
      'It did not work',
      'Sayo heard no speech. Check the microphone and try again.',
    ],
    [
      'a refused connection',
      [
        ['pipeline:state', 'recording'],
        [
          'pipeline:error',
          { code: 'stt_timeout', details: 'Failed to connect to 127.0.0.1 port 9', retry_count: 0 },
        ],
        ['pipeline:state', 'transcribing'],
        ['pipeline:state', 'idle'],
      ],
      'It did not work',
      'Sayo could not reach the speech service. Check your internet connection and the server address.',
    ],
    [
      'still listening',
      [
        ['pipeline:state', 'recording'],
        ['stt:partial', 'one two'],
      ],
      'Listening… speak now',
      null,
    ],
    [
      'still transcribing',
      [
        ['pipeline:state', 'recording'],
        ['pipeline:state', 'transcribing'],
      ],
      'Transcribing...',
      null,
    ],
  ])('%s', async (_name, sent, shownPhase, shown) => {
    vi.useRealTimers();
    const fake = freshPage({});
    switchLanguage('en');
    render(<DemoStep />);
    await act(() => settle());
    act(() => {
      for (const [name, payload] of sent) fake.emit(name, payload);
    });
    expect(phase()).toBe(shownPhase);
    const result = screen.queryByTestId('live-result')?.textContent ?? null;
    const failure = screen.queryByTestId('live-failure')?.textContent ?? null;
    expect(result ?? failure).toBe(shown);
    if (failure !== null) expect(screen.getByRole('alert').textContent).toContain(failure);
  });

  it('the preview plays until the hotkey is pressed, a cancelled dictation brings it back, the next one starts afresh', async () => {
    vi.useRealTimers();
    const fake = freshPage({});
    switchLanguage('en');
    render(<DemoStep />);
    await act(() => settle());
    expect(screen.queryByTestId('live-dictation')).toBeNull();
    act(() => fake.emit('pipeline:state', 'recording'));
    expect(screen.getByTestId('live-dictation')).toBeTruthy();
    act(() => fake.emit('pipeline:state', 'idle')); // cancelled from the capsule: no words, no failure
    expect(screen.queryByTestId('live-dictation')).toBeNull();

    act(() => {
      for (const [name, payload] of ownWindowDelivery('first try')) fake.emit(name, payload);
    });
    expect(screen.getByTestId('live-result').textContent).toBe('first try');
    act(() => fake.emit('pipeline:state', 'recording'));
    expect(screen.queryByTestId('live-result')).toBeNull();
    expect(phase()).toBe('Listening… speak now');
    act(() => {
      for (const [name, payload] of ownWindowDelivery('second try').slice(1))
        fake.emit(name, payload);
    });
    expect(screen.getByTestId('live-result').textContent).toBe('second try');
  });
});
