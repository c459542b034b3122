import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { subscribeNativeEvents } from '../events/subscribe';
import { switchLanguage } from '../i18n';
import type { FakeNative, FakeSetup } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { freshPage, settle } from '../test/bridge';
import { resetMediaQueries, setMediaQuery } from '../test/matchMedia';
import { CapsuleView } from './CapsuleView';

const s = () => useAppStore.getState();
let fake: FakeNative;
let unsubscribe: () => void;

async function mount(setup: FakeSetup = {}) {
  fake = freshPage(setup, 'capsule');
  s().setConfig(fake.config);
  s().set({ capsuleShowWords: fake.capsuleShowWords });
  unsubscribe = subscribeNativeEvents();
  render(<CapsuleView />);
  await flush();
}

/** Lets bridge replies and window updates complete. */
async function flush() {
  await act(async () => {
    await settle(40);
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function emit(name: string, payload?: unknown) {
  await act(async () => {
    fake.emit(name, payload);
    await settle(40);
  });
}

const pill = () => screen.getByTestId('capsule-pill');
/** Recording commands sent (the history reload that follows "idle" is not one). */
const commandsSent = () =>
  fake
    .sent({ kind: 'invoke' })
    .map((m) => (m.kind === 'invoke' ? m.cmd : ''))
    .filter((cmd) => cmd !== 'get_history');

async function click(target: Element = pill(), from = { x: 10, y: 10 }, to = from) {
  fireEvent.pointerDown(target, { button: 0, screenX: from.x, screenY: from.y, pointerId: 1 });
  fireEvent.pointerMove(target, { button: 0, screenX: to.x, screenY: to.y, pointerId: 1 });
  fireEvent.pointerUp(target, { button: 0, screenX: to.x, screenY: to.y, pointerId: 1 });
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  switchLanguage('en');
});

afterEach(() => {
  unsubscribe();
  vi.useRealTimers();
  resetMediaQueries();
});

describe('display states', () => {
  it.each([
    ['idle', undefined, 36, '', []],
    ['recording', undefined, 200, '00:00', ['Cancel recording']],
    ['transcribing', undefined, 220, 'Transcribing...', ['Cancel processing']],
    ['polishing', undefined, 220, 'Thinking...', ['Cancel polishing']],
    ['outputting', undefined, 120, 'Done', []],
    ['recording', 'stt timed out', 200, 'No answer in time', []],
    ['warming', undefined, 36, '', []],
  ])('%s (error %j): %d px pill reading %j', async (state, error, width, text, buttons) => {
    await mount();
    await emit('pipeline:state', state);
    if (error) await emit('pipeline:error', error);
    expect(pill().style.width).toBe(`${width}px`);
    await advance(150); // the previous content has faded out
    expect(pill().textContent).toBe(text);
    expect(screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(
      buttons,
    );
  });

  it('draws the idle microphone only while idle', async () => {
    await mount();
    expect(screen.getByTestId('capsule-idle').querySelector('svg')).toBeTruthy();
    await emit('pipeline:state', 'recording');
    expect(screen.getByTestId('capsule-idle').closest('.leaving')).not.toBeNull(); // fading out
    await advance(150);
    expect(screen.queryByTestId('capsule-idle')).toBeNull();
  });

  it('shows the partial transcript of a streaming provider while transcribing', async () => {
    await mount({ ownServices: true, config: { stt_provider: 'deepgram' } });
    await emit('pipeline:state', 'transcribing');
    await emit('stt:partial', 'hello wor');
    expect(pill().textContent).toContain('hello wor');
  });
});

describe('words while speaking', () => {
  const words = () => screen.getByTestId('capsule-content').querySelector('[aria-live]');

  it('a streaming dictation shows what was heard so far, the finished part first, in one live region', async () => {
    await mount({ ownServices: true, config: { stt_provider: 'deepgram' } });
    await emit('pipeline:state', 'recording');
    await advance(150);
    expect(words()?.textContent).toBe('');
    // Partial results arrive faster than the page draws: each one replaces the last.
    await act(async () => {
      for (const p of ['в', 'встре', 'встреча в', 'встреча в пят']) fake.emit('stt:partial', p);
      await settle(40);
    });
    expect(words()?.textContent).toBe('встреча в пят');
    await emit('stt:final', 'Встреча в пятницу. ');
    expect(words()?.textContent).toBe('Встреча в пятницу.');
    await emit('stt:partial', 'в десять');
    expect(words()?.textContent).toBe('Встреча в пятницу. в десять');
    expect(words()?.getAttribute('aria-live')).toBe('polite');
    // The timer and the cancel button stay beside the words.
    expect(screen.getByTestId('capsule-timer').textContent).toBe('00:00');
    expect(screen.getByRole('button', { name: 'Cancel recording' })).toBeTruthy();
    // After the release the words stay in place of "Transcribing...".
    await emit('pipeline:state', 'transcribing');
    await advance(150);
    expect(words()?.textContent).toBe('Встреча в пятницу. в десять');
    expect(pill().textContent).not.toContain('Transcribing');
  });

  it('the next dictation starts with no words of the last one', async () => {
    await mount({ ownServices: true, config: { stt_provider: 'assemblyai' } });
    await emit('pipeline:state', 'recording');
    await emit('stt:final', 'first dictation ');
    await emit('pipeline:state', 'transcribing');
    await emit('pipeline:state', 'recording');
    await advance(150);
    expect(words()?.textContent).toBe('');
  });

  it('with the setting off the capsule stays as it was', async () => {
    await mount({
      ownServices: true,
      config: { stt_provider: 'deepgram' },
      capsuleShowWords: false,
    });
    await emit('pipeline:state', 'recording');
    await emit('stt:final', 'hello there ');
    await emit('stt:partial', 'how are');
    await advance(150);
    expect(pill().textContent).toBe('00:00');
    expect(pill().style.width).toBe('200px');
    await emit('pipeline:state', 'transcribing');
    await advance(150);
    expect(pill().textContent).toBe('Transcribing...');
  });

  it('turning the setting off from the settings hides the words at once', async () => {
    await mount({ ownServices: true, config: { stt_provider: 'deepgram' } });
    await emit('pipeline:state', 'recording');
    await emit('stt:partial', 'hello');
    await advance(150);
    expect(words()?.textContent).toBe('hello');
    // What the main window's switch makes the native side say to both windows.
    await emit('capsule:show_words', { enabled: false });
    expect(pill().textContent).toBe('00:00');
    await emit('capsule:show_words', { enabled: 'yes' });
    expect(pill().textContent).toBe('00:00');
    await emit('capsule:show_words', { enabled: true });
    expect(words()?.textContent).toBe('hello');
  });
});

describe('recording timer and length limit', () => {
  it('counts seconds and stops the recording exactly once at the limit', async () => {
    await mount({ config: { max_recording_seconds: 10 } });
    await emit('pipeline:state', 'recording'); // the fake's own state stays idle: stop changes nothing
    await advance(9999);
    expect(screen.getByTestId('capsule-timer').textContent).toBe('00:09');
    expect(commandsSent()).not.toContain('stop_recording');
    await advance(1);
    expect(screen.getByTestId('capsule-timer').textContent).toBe('00:10');
    await advance(5000);
    expect(commandsSent().filter((c) => c === 'stop_recording')).toHaveLength(1);

    // A new recording starts from zero with a fresh guard.
    await emit('pipeline:state', 'transcribing');
    await emit('pipeline:state', 'recording');
    expect(screen.getByTestId('capsule-timer').textContent).toBe('00:00');
    await advance(10000);
    expect(commandsSent().filter((c) => c === 'stop_recording')).toHaveLength(2);
  });

  it('logs a failed auto-stop', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount({ config: { max_recording_seconds: 10 }, failures: { stop_recording: 'busy' } });
    await emit('pipeline:state', 'recording');
    await advance(10000);
    expect(log).toHaveBeenCalledWith('Failed to auto-stop recording at max duration:', 'busy');
  });
});

describe('done and error timers', () => {
  it('"done" returns to idle after 1200 ms with the recording view reset', async () => {
    await mount();
    await emit('pipeline:state', 'outputting');
    s().set({ partialTranscript: 'x', audioVolume: 0.5 });
    await advance(1199);
    expect(s().pipelineState).toBe('outputting');
    await advance(1);
    expect(s()).toMatchObject({ pipelineState: 'idle', partialTranscript: '', audioVolume: 0 });
  });

  it('an error is cleared after 2500 ms, and a second error restarts the wait', async () => {
    await mount();
    await emit('pipeline:error', 'stt died');
    await advance(2000);
    await emit('pipeline:error', 'stt died');
    await advance(2499);
    expect(s().pipelineError).toBe('Not transcribed');
    await advance(1);
    expect(s().pipelineError).toBeNull();
  });

  it('a changed error text restarts the wait; clearing while idle resets the recording view', async () => {
    await mount();
    await emit('pipeline:error', { code: 'stt_timeout' });
    await advance(1500);
    await emit('pipeline:error', { code: 'llm_failed' });
    s().set({ partialTranscript: 'left over' });
    await advance(1500);
    expect(s().pipelineError).toBe('Not polished');
    await advance(1000);
    expect(s()).toMatchObject({ pipelineError: null, partialTranscript: '' });
  });
});

describe('a silent microphone', () => {
  it.each([
    ['en', 'The microphone is silent — check that it is not muted'],
    ['ru', 'Микрофон молчит — проверьте, не выключен ли он'],
  ])('%s: the capsule says the microphone is silent', async (language, text) => {
    switchLanguage(language);
    await mount();
    await emit('pipeline:state', 'transcribing');
    await emit('pipeline:error', { code: 'audio_silent', details: null, retry_count: 0 });
    await emit('pipeline:state', 'idle');
    await advance(150);
    expect(pill().textContent).toBe(text);
    expect(s().pipelineError).toBe(text);
  });
});

describe('a failure whose recording was kept', () => {
  const record = { id: '20250301-090000-000-aaaaaa', reason: 'API error 503: busy' };

  it.each([
    ['en', 'Not transcribed · recording kept'],
    ['ru', 'Не распознано · запись сохранена'],
  ])('%s: the error says the recording was kept, in a wider pill', async (language, text) => {
    switchLanguage(language);
    await mount();
    await emit('pipeline:state', 'transcribing');
    await emit('pipeline:error', { code: 'stt_failed', details: 'HTTP 503', retry_count: 0 });
    await emit('pipeline:recording_kept', record);
    await emit('pipeline:state', 'idle');
    expect(pill().style.width).toBe('360px');
    await advance(150);
    expect(pill().textContent).toBe(text);
    expect(fake.windowLog('capsule').at(-2)).toBe('setSize 384x60');
    await advance(2500);
    expect(s().pipelineError).toBeNull();
    expect(pill().style.width).toBe('36px');
  });

  it('a failure told early in a long recording is told again, with the recording kept, at its end', async () => {
    await mount();
    await emit('pipeline:state', 'recording');
    await emit('pipeline:error', {
      code: 'stt_failed',
      details: 'session expired',
      retry_count: 0,
    });
    await advance(2500); // the label has gone; the user goes on speaking
    expect(s().pipelineError).toBeNull();
    await emit('pipeline:state', 'transcribing');
    await emit('pipeline:recording_kept', record);
    await emit('pipeline:state', 'idle');
    await advance(150);
    expect(pill().textContent).toBe('Not transcribed · recording kept');
  });

  it('the next recording starts without the note', async () => {
    await mount();
    await emit('pipeline:error', { code: 'stt_invalid_key', details: null, retry_count: 0 });
    await emit('pipeline:recording_kept', record);
    await emit('pipeline:state', 'recording');
    await emit('pipeline:error', { code: 'stt_timeout', details: null, retry_count: 0 });
    await advance(150);
    expect(pill().textContent).toBe('No answer in time');
    expect(pill().style.width).toBe('200px');
  });
});

describe('pointer on the pill', () => {
  it('a click while idle resets the view and starts; while recording stops', async () => {
    await mount();
    s().set({ partialTranscript: 'old' });
    await click();
    expect(commandsSent()).toEqual(['start_recording']);
    expect(s().partialTranscript).toBe('');
    expect(s().pipelineState).toBe('recording'); // the fake reported it
    await click();
    expect(commandsSent()).toEqual(['start_recording', 'stop_recording']);
  });

  it.each(['transcribing', 'polishing', 'outputting', 'error'])(
    'a click while %s does nothing',
    async (state) => {
      await mount();
      if (state === 'error') await emit('pipeline:error', 'x');
      else await emit('pipeline:state', state);
      await click(pill().querySelector('.capsule-content') ?? pill());
      expect(commandsSent()).toEqual([]);
    },
  );

  it('a move of 5 px is a click; 6 px drags the window instead', async () => {
    await mount();
    await click(pill(), { x: 100, y: 100 }, { x: 105, y: 105 });
    expect(commandsSent()).toEqual(['start_recording']);
    await emit('pipeline:state', 'idle');
    await click(pill(), { x: 100, y: 100 }, { x: 100, y: 106 });
    expect(commandsSent()).toEqual(['start_recording']);
    expect(fake.sent({ window: 'capsule', op: 'startDragging' })).toHaveLength(1);
  });

  it('ignores buttons other than the primary one', async () => {
    await mount();
    fireEvent.pointerDown(pill(), { button: 1 });
    fireEvent.pointerUp(pill(), { button: 1 });
    await flush();
    expect(commandsSent()).toEqual([]);
  });

  it.each([
    ['recording', 'Cancel recording'],
    ['transcribing', 'Cancel processing'],
    ['polishing', 'Cancel polishing'],
  ])('the cancel button while %s aborts without the pill click', async (state, label) => {
    await mount();
    await emit('pipeline:state', state);
    const button = screen.getByRole('button', { name: label });
    await click(button, { x: 0, y: 0 }, { x: 30, y: 0 });
    fireEvent.click(button);
    await flush();
    expect(commandsSent()).toEqual(['abort_recording']);
    expect(fake.sent({ op: 'startDragging' })).toEqual([]);
  });
});

describe('context menu', () => {
  async function openMenu() {
    fireEvent.contextMenu(screen.getByTestId('capsule-pill').parentElement!);
    await flush();
  }
  const items = () => screen.getAllByRole('menuitem').map((b) => b.textContent);

  it('opens only after the window has grown, with its items in order', async () => {
    await mount();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    pill().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(s()).toMatchObject({ contextMenuOpen: true, contextMenuReady: false });
    expect(screen.queryByRole('menu')).toBeNull();
    await flush();
    expect(fake.windows.get('capsule')).toMatchObject({
      size: { width: 244, height: 244 },
      visible: true,
    });
    expect(items()).toEqual([
      'Open main window',
      'Keep capsule visible',
      'Settings',
      'History',
      'Exit',
    ]);
  });

  it('the auto-hide item asks for the negation and its label follows the patch', async () => {
    await mount();
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Keep capsule visible' }));
    await flush();
    expect(fake.sent({ cmd: 'set_capsule_auto_hide' })).toEqual([
      { kind: 'invoke', cmd: 'set_capsule_auto_hide', args: { enabled: false } },
    ]);
    expect(screen.queryByRole('menu')).toBeNull();
    await openMenu();
    expect(items()).toContain('Hide capsule when idle');
  });

  it('the label stays when no patch arrives', async () => {
    await mount({ failures: { set_capsule_auto_hide: 'disk full' } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Keep capsule visible' }));
    await flush();
    await openMenu();
    expect(items()).toContain('Keep capsule visible');
  });

  it.each([
    ['Open main window', '#/'],
    ['Settings', '#/settings'],
    ['History', '#/history'],
  ])('"%s" shows and focuses the main window and sends it to %s', async (label, fragment) => {
    await mount();
    fake.connect('main', { dispatch: () => {} });
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: label }));
    expect(s()).toMatchObject({ contextMenuOpen: false, contextMenuReady: false });
    await flush();
    expect(
      fake
        .sent({ window: 'capsule' })
        .filter((m) => m.kind === 'main_window' || m.kind === 'emit_to'),
    ).toEqual([
      { kind: 'main_window', op: 'show' },
      { kind: 'main_window', op: 'setFocus' },
      { kind: 'emit_to', window: 'main', event: 'navigate', payload: fragment },
    ]);
  });

  it('still navigates when the main window cannot be shown', async () => {
    await mount({ failures: { 'main_window:show': 'gone', 'main_window:setFocus': 'gone' } });
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'History' }));
    await flush();
    expect(fake.sent({ kind: 'emit_to' })).toHaveLength(1);
  });

  it('"Exit" ends the application with code 0', async () => {
    await mount();
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Exit' }));
    await flush();
    expect(fake.exitCode).toBe(0);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the window losing the input', () => fireEvent.blur(window)],
  ])('%s closes the open menu, which alone made the window take input', async (_name, close) => {
    await mount();
    await openMenu();
    expect(fake.windows.get('capsule')).toMatchObject({ focusable: true });
    // The keyboard is in the menu: its first item, then down and round the ends.
    expect(document.activeElement?.textContent).toBe('Open main window');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('Exit');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Open main window');
    close();
    await flush();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(fake.windows.get('capsule')).toMatchObject({
      focusable: false,
      size: { width: 60, height: 60 },
    });
    expect(commandsSent()).toEqual([]);
  });

  // The open menu holds the keyboard: left open into a dictation, the words would go out with
  // the capsule focused and be refused as typed into Sayo's own window.
  it('a dictation starting closes the open menu and gives the input back', async () => {
    await mount();
    await openMenu();
    expect(fake.windows.get('capsule')).toMatchObject({ focusable: true });
    await emit('pipeline:state', 'recording');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(s()).toMatchObject({ contextMenuOpen: false, contextMenuReady: false });
    expect(fake.windows.get('capsule')).toMatchObject({ focusable: false });
  });

  it.each([
    ['recording', 'transcribing'],
    ['transcribing', 'polishing'],
    ['polishing', 'outputting'],
    ['outputting', 'idle'],
  ])(
    'a menu opened while %s leaves the keyboard with the window in use, until %s',
    async (state, next) => {
      await mount();
      await emit('pipeline:state', state);
      await openMenu();
      expect(items()).toContain('Settings');
      expect(fake.windows.get('capsule')).toMatchObject({ focusable: false });
      await emit('pipeline:state', next);
      // Back at rest the menu stays open and now takes the keyboard like any popup menu.
      expect(screen.queryByRole('menu') === null).toBe(next !== 'idle');
      expect(fake.windows.get('capsule')).toMatchObject({ focusable: next === 'idle' });
    },
  );

  it('a click outside the menu closes it and the window shrinks back', async () => {
    await mount({ config: { capsule_auto_hide: true } });
    await openMenu();
    fireEvent.click(screen.getByTestId('capsule-menu-layer'));
    await flush();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(fake.windows.get('capsule')).toMatchObject({
      size: { width: 60, height: 60 },
      visible: false,
    });
  });
});

describe('reduced motion', () => {
  it('holds the level bars still and runs no frame loop', async () => {
    setMediaQuery('(prefers-reduced-motion: reduce)', true);
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    await mount();
    await emit('pipeline:state', 'recording');
    const bars = [...document.querySelectorAll<HTMLElement>('.level-bar')];
    expect(bars).toHaveLength(7);
    expect(bars.map((b) => [b.style.height, b.style.opacity])).toEqual(
      Array(7).fill(['9.5px', '0.7']),
    );
    expect(frames).not.toHaveBeenCalled();
    expect(document.querySelector('.capsule-root')?.classList.contains('reduced-motion')).toBe(
      true,
    );
  });

  it('otherwise animates the bars from the level', async () => {
    await mount();
    await emit('pipeline:state', 'recording');
    await emit('audio:volume', 1);
    await advance(50);
    const heights = [...document.querySelectorAll<HTMLElement>('.level-bar')].map((b) =>
      parseFloat(b.style.height),
    );
    expect(Math.min(...heights)).toBeGreaterThan(9.5);
  });
});

it('settles the main test helpers', async () => {
  await mount();
  await settle();
  expect(fake.windowLog('capsule')[0]).toBe('setFocusable false');
});
