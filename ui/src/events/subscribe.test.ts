import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeNative } from '../native/fake';
import { i18n, switchLanguage } from '../i18n';
import { listenerCount } from '../native';
import { useAppStore } from '../stores/appStore';
import { useToastStore } from '../stores/toastStore';
import { freshPage, settle } from '../test/bridge';
import { EVENT_HANDLERS, subscribeNativeEvents } from './subscribe';

const s = () => useAppStore.getState();
const entry = (id: number) => ({
  id,
  raw_text: `raw ${id}`,
  polished_text: `text ${id}`,
  app_name: 'Editor',
  created_at: '2025-01-01T10:00:00',
});

let fake: FakeNative;
let unsubscribe: () => void;

beforeEach(async () => {
  fake = freshPage({ history: [entry(1), entry(2)] });
  switchLanguage('en');
  window.location.hash = '';
  unsubscribe = subscribeNativeEvents();
  await settle();
});

afterEach(() => unsubscribe());

describe('pipeline events', () => {
  it('write level and texts into the store', () => {
    fake.emit('audio:volume', 0.42);
    fake.emit('stt:partial', 'hel');
    fake.emit('stt:final', 'hello ');
    // The final result took in the partial one it ends.
    expect(s().partialTranscript).toBe('');
    fake.emit('stt:partial', 'hel');
    fake.emit('llm:chunk', 'Hel');
    fake.emit('llm:chunk', 'lo.');
    fake.emit('pipeline:target_app', 'Code');
    expect(s()).toMatchObject({
      audioVolume: 0.42,
      partialTranscript: 'hel',
      finalTranscript: 'hello ',
      polishedText: 'Hello.',
      targetApp: 'Code',
    });
  });

  it('"recording" clears the error; "idle" reloads the history', async () => {
    s().set({ pipelineError: 'Error' });
    fake.emit('pipeline:state', 'recording');
    expect(s()).toMatchObject({ pipelineState: 'recording', pipelineError: null });
    expect(s().history).toEqual([]);

    fake.emit('pipeline:state', 'idle');
    await settle();
    expect(s().history.map((e) => e.id)).toEqual([1, 2]);
    expect(fake.sent({ cmd: 'get_history' })).toEqual([
      { kind: 'invoke', cmd: 'get_history', args: { limit: 200, offset: 0 } },
    ]);
  });

  it('a failed history reload keeps the old list and is logged', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    s().set({ history: [entry(9)] });
    fake.fail('get_history', 'database is locked');
    fake.emit('pipeline:state', 'idle');
    await settle();
    expect(s().history.map((e) => e.id)).toEqual([9]);
    expect(log).toHaveBeenCalledWith('Failed to refresh history:', 'database is locked');
  });

  it.each([
    [{ code: 'stt_timeout', details: null, retry_count: 0 }, 'No answer in time'],
    [{ code: 'stt_api_key_missing', details: null, retry_count: 0 }, 'Enter your key'],
    [{ code: 'stt_key_expired', details: null, retry_count: 0 }, 'Error'],
    ['STT connection failed: API error 401: Unauthorized', 'Key refused'],
    ['Audio capture failed: No input device available', 'Microphone failed'],
  ])('"pipeline:error" %j is shown as %j', (payload, text) => {
    fake.emit('pipeline:error', payload);
    expect(s().pipelineError).toBe(text);
    expect(s().accessibilityTrusted).toBe(true);
  });

  it('an accessibility error also marks the permission as missing, in the page language', () => {
    switchLanguage('ru');
    fake.emit('pipeline:error', 'ACCESSIBILITY_REQUIRED');
    expect(s()).toMatchObject({ pipelineError: 'Нужен доступ', accessibilityTrusted: false });
  });

  it('each error counts, even with the same text', () => {
    fake.emit('pipeline:error', 'stt died');
    const first = s().pipelineErrorSerial;
    fake.emit('pipeline:error', 'stt died');
    expect(s().pipelineErrorSerial).toBe(first + 1);
  });

  it.each([
    [
      { code: 'output_fallback_clipboard', details: 'xdo: no display', retry_count: 0 },
      'The text could not be typed, so it was copied to the clipboard. Paste it with Ctrl+V.',
      'xdo: no display',
    ],
    [
      { code: 'output_fallback_clipboard', details: null, retry_count: 0 },
      'The text could not be typed, so it was copied to the clipboard. Paste it with Ctrl+V.',
      undefined,
    ],
    [
      { code: 'output_wayland_unsupported' },
      'This desktop offers no way to type into other programs. The result was copied to the clipboard: press Ctrl+V to paste it.',
      undefined,
    ],
  ])('"pipeline:warning" %j shows an info toast, the detail apart', (payload, text, details) => {
    fake.emit('pipeline:warning', payload);
    const [shown, ...more] = useToastStore.getState().toasts;
    expect(more).toEqual([]);
    expect(shown).toMatchObject({ kind: 'info', text });
    expect(shown?.details).toBe(details);
  });

  it.each([
    // onboarding done, a screen shows the dictation, notices
    [
      true,
      false,
      [
        {
          kind: 'info',
          text: 'The text was not typed because Sayo’s own window was active. It is kept in the history.',
          details: 'Привет, мир',
        },
      ],
    ],
    [false, false, []],
    [false, true, []],
  ])(
    "Sayo's own window in front (onboarding done: %s, words on screen: %s): a notice with the words only after onboarding",
    (completed, onScreen, toasts) => {
      s().set({
        onboardingCompleted: completed,
        dictationOnScreen: onScreen,
        polishedText: 'An earlier polished text.',
      });
      fake.emit('pipeline:state', 'recording');
      fake.emit('stt:final', 'Привет, мир');
      fake.emit('pipeline:state', 'outputting');
      fake.emit('pipeline:warning', { code: 'output_own_window', details: null, retry_count: 0 });
      expect(useToastStore.getState().toasts).toMatchObject(toasts);
      expect(useToastStore.getState().toasts).toHaveLength(toasts.length);
      expect(s().clipboardNotice).toBe(false);
    },
  );

  it("Sayo's own window in front after a polish broke off: the notice's words are the transcript that went out", () => {
    s().set({ onboardingCompleted: true, dictationOnScreen: false });
    fake.emit('pipeline:state', 'recording');
    fake.emit('stt:final', 'Привет, мир');
    fake.emit('pipeline:state', 'polishing');
    fake.emit('llm:chunk', 'Прив');
    fake.emit('pipeline:error', {
      code: 'llm_failed',
      details: 'connection reset',
      retry_count: 0,
    });
    fake.emit('pipeline:state', 'outputting');
    fake.emit('pipeline:warning', { code: 'output_own_window', details: null, retry_count: 0 });
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({
      kind: 'info',
      details: 'Привет, мир',
    });
  });

  it("a failure the screen already shows gets no notice, the capsule's label still", () => {
    s().set({ dictationOnScreen: true });
    fake.emit('pipeline:error', { code: 'stt_no_speech_detected', details: null, retry_count: 0 });
    expect(useToastStore.getState().toasts).toEqual([]);
    expect(s().pipelineError).toBe('No speech');
  });

  it.each([
    // payload, sentence, details
    [
      { code: 'stt_failed', details: 'HTTP 500', retry_count: 0 },
      'The speech service is having trouble on its side. Try again later.',
      'HTTP 500',
    ],
    [
      { code: 'stt_failed', details: 'HTTP 429', retry_count: 0 },
      'The speech service has too many requests right now. Try again in a minute.',
      'HTTP 429',
    ],
    [
      { code: 'stt_timeout', details: null, retry_count: 0 },
      'The speech service did not answer in time. Try again.',
      undefined,
    ],
    [
      {
        code: 'stt_timeout',
        details: "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
        retry_count: 0,
      },
      'Sayo could not reach the speech service. Check your internet connection and the server address.',
      "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
    ],
    [
      { code: 'stt_invalid_key', details: null, retry_count: 0 },
      'The speech service refused the key. Check the key on the Home page.',
      undefined,
    ],
    [
      'Model is required for Local / Custom Whisper',
      'Speech recognition is not set up. Check the address, model and key in the settings.',
      'Model is required for Local / Custom Whisper',
    ],
  ])(
    '"pipeline:error" %j tells the main window in a sentence that stays',
    (payload, text, details) => {
      fake.emit('pipeline:error', payload);
      expect(useToastStore.getState().toasts).toMatchObject([
        { kind: 'error', text, sticky: true },
      ]);
      expect(useToastStore.getState().toasts[0]?.details).toBe(details);
      expect(text).not.toContain(details ?? '\u0000'); // the raw detail is never in the sentence
      fake.emit('pipeline:state', 'recording'); // the next dictation takes it away
      expect(useToastStore.getState().toasts).toEqual([]);
    },
  );
});

describe('configuration patches', () => {
  it('merge into both copies, pinned switches off', () => {
    s().setSavedConfig(s().config);
    fake.emit('config:patch', {
      capsule_auto_hide: false,
      max_recording_seconds: 60,
      polish_enabled: true,
    });
    for (const copy of [s().config, s().savedConfig]) {
      expect(copy).toMatchObject({
        capsule_auto_hide: false,
        max_recording_seconds: 60,
        polish_enabled: false,
      });
    }
  });

  it('switch the language and remember it locally when they carry ui_language', () => {
    fake.emit('config:patch', { ui_language: 'ru' });
    expect(i18n.language).toBe('ru');
    expect(localStorage.getItem('ui_language')).toBe('ru');
    fake.emit('config:patch', { max_recording_seconds: 40 });
    expect(i18n.language).toBe('ru');
  });
});

describe('navigation events', () => {
  it.each([
    ['tray:settings', undefined, '#/settings'],
    ['tray:about', undefined, '#/settings'],
    ['tray:history', undefined, '#/history'],
    ['navigate', '#/history', '#/history'],
    ['navigate', '#/', '#/'],
  ])('%s %j sets the fragment %s', (name, payload, hash) => {
    window.location.hash = '#/elsewhere';
    fake.emit(name, payload);
    expect(window.location.hash).toBe(hash);
  });
});

describe('subscription lifetime', () => {
  it('covers every event and is removed on cleanup', () => {
    const names = Object.keys(EVENT_HANDLERS);
    expect(names.sort()).toEqual(
      [
        'audio:volume',
        'capsule:show_words',
        'config:patch',
        'hotkey:status',
        'llm:chunk',
        'navigate',
        'pipeline:error',
        'pipeline:recording_kept',
        'pipeline:state',
        'pipeline:target_app',
        'pipeline:warning',
        'stt:final',
        'stt:partial',
        'tray:about',
        'tray:history',
        'tray:settings',
      ].sort(),
    );
    for (const name of names) expect(listenerCount(name)).toBe(1);
    unsubscribe();
    for (const name of names) expect(listenerCount(name)).toBe(0);
  });

  it('removes listeners whose registration completes after cleanup', async () => {
    unsubscribe();
    const stop = subscribeNativeEvents();
    stop(); // before any registration has completed
    await settle();
    expect(listenerCount('pipeline:state')).toBe(0);
    fake.emit('pipeline:state', 'recording');
    expect(s().pipelineState).toBe('idle');
  });
});
