import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  commands,
  currentWindow,
  emitTo,
  exitApp,
  listen,
  mainWindow,
  openUrl,
  settingsStore,
} from '.';
import type { BridgeMessage } from './protocol';

let sent: BridgeMessage[];
let reply: (message: BridgeMessage) => unknown;

beforeEach(() => {
  sent = [];
  reply = () => ({ ok: null });
  window.webkit = {
    messageHandlers: {
      sayo: {
        postMessage: (message) => {
          sent.push(message);
          return Promise.resolve(reply(message));
        },
      },
    },
  };
});

describe('messages sent to the native side', () => {
  const cases: [string, () => Promise<unknown>, BridgeMessage][] = [
    ['get_config', () => commands.getConfig(), { kind: 'invoke', cmd: 'get_config', args: {} }],
    [
      'get_history always asks for the newest 200',
      () => commands.getHistory(),
      { kind: 'invoke', cmd: 'get_history', args: { limit: 200, offset: 0 } },
    ],
    [
      'test_stt_connection with camel-case argument names',
      () =>
        commands.testSttConnection({
          apiKey: 'k',
          provider: 'custom-whisper',
          customBaseUrl: 'https://x/v1',
          customModel: 'm',
        }),
      {
        kind: 'invoke',
        cmd: 'test_stt_connection',
        args: {
          apiKey: 'k',
          provider: 'custom-whisper',
          customBaseUrl: 'https://x/v1',
          customModel: 'm',
        },
      },
    ],
    [
      'add_dictionary_entry keeps a null pronunciation',
      () => commands.addDictionaryEntry('Sayo', null),
      { kind: 'invoke', cmd: 'add_dictionary_entry', args: { word: 'Sayo', pronunciation: null } },
    ],
    [
      'set_capsule_auto_hide',
      () => commands.setCapsuleAutoHide(false),
      { kind: 'invoke', cmd: 'set_capsule_auto_hide', args: { enabled: false } },
    ],
    [
      'setSize',
      () => currentWindow.setSize({ width: 224, height: 60 }),
      { kind: 'window', op: 'setSize', args: { width: 224, height: 60 } },
    ],
    [
      'setPosition',
      () => currentWindow.setPosition({ x: 10, y: 20 }),
      { kind: 'window', op: 'setPosition', args: { x: 10, y: 20 } },
    ],
    [
      'setFocusable',
      () => currentWindow.setFocusable(false),
      { kind: 'window', op: 'setFocusable', args: { focusable: false } },
    ],
    [
      'startDragging',
      () => currentWindow.startDragging(),
      { kind: 'window', op: 'startDragging', args: {} },
    ],
    ['main window focus', () => mainWindow.setFocus(), { kind: 'main_window', op: 'setFocus' }],
    [
      'emit_to',
      () => emitTo('main', 'navigate', '#/history'),
      { kind: 'emit_to', window: 'main', event: 'navigate', payload: '#/history' },
    ],
    [
      'store_get',
      () => settingsStore.get('onboarding_completed'),
      { kind: 'store_get', key: 'onboarding_completed' },
    ],
    [
      'store_set',
      () => settingsStore.set('onboarding_completed', true),
      { kind: 'store_set', key: 'onboarding_completed', value: true },
    ],
    [
      'open_url',
      () => openUrl('https://example.org'),
      { kind: 'open_url', url: 'https://example.org' },
    ],
    ['exit', () => exitApp(0), { kind: 'exit', code: 0 }],
  ];

  it.each(cases)('%s', async (_name, call, expected) => {
    await call();
    expect(sent).toEqual([expected]);
  });
});

describe('replies', () => {
  it('resolves with the value of "ok", null included', async () => {
    reply = () => ({ ok: { x: 1, y: 2 } });
    await expect(currentWindow.outerPosition()).resolves.toEqual({ x: 1, y: 2 });
    reply = () => ({ ok: null });
    await expect(currentWindow.currentMonitor()).resolves.toBeNull();
  });

  it('rejects with the plain text of "err", not an Error object', async () => {
    reply = () => ({ err: 'Invalid hotkey: Ctrl+' });
    const failure = await commands.updateHotkey('Ctrl+').catch((e: unknown) => e);
    expect(failure).toBe('Invalid hotkey: Ctrl+');
  });

  it('turns a failed postMessage and a malformed reply into text rejections', async () => {
    window.webkit!.messageHandlers!.sayo!.postMessage = () => Promise.reject(new Error('gone'));
    await expect(commands.getConfig()).rejects.toBe('gone');
    window.webkit!.messageHandlers!.sayo!.postMessage = () => Promise.resolve(42);
    await expect(commands.getConfig()).rejects.toMatch(/Malformed reply/);
  });
});

describe('events from the native side', () => {
  it('fans each dispatched event out to its listeners until they unlisten', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    const unlistenA = await listen('pipeline:state', a);
    await listen('pipeline:state', b);
    await listen('audio:volume', other);

    window.__sayo_dispatch!('pipeline:state', 'recording');
    unlistenA();
    window.__sayo_dispatch!('pipeline:state', 'idle');

    expect(a.mock.calls).toEqual([['recording']]);
    expect(b.mock.calls).toEqual([['recording'], ['idle']]);
    expect(other).not.toHaveBeenCalled();
  });

  it('keeps delivering to the others when one listener throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    const off1 = await listen('stt:partial', () => {
      throw new Error('boom');
    });
    const off2 = await listen('stt:partial', after);
    window.__sayo_dispatch!('stt:partial', 'hello');
    off1();
    off2();
    expect(after).toHaveBeenCalledWith('hello');
    expect(error).toHaveBeenCalled();
  });

  it('holds what comes before the page has subscribed and gives it, in order, to the first listeners', async () => {
    // A page just loaded: the module is fresh and nothing listens yet.
    vi.resetModules();
    const events = await import('./events');
    const dispatch = window.__sayo_dispatch!;
    dispatch('pipeline:state', 'recording');
    dispatch('audio:volume', 0.5);
    dispatch('tray:settings', null);
    dispatch('config:patch', { theme: 'dark' });

    const seen: unknown[] = [];
    // Subscribed together, as the root view does when it mounts.
    for (const name of ['tray:settings', 'pipeline:state', 'audio:volume'])
      void events.listen(name, (payload) => seen.push([name, payload]));
    expect(seen).toEqual([]);
    await Promise.resolve();
    // A stale level reading is not replayed, an event nobody subscribed to is dropped.
    expect(seen).toEqual([
      ['pipeline:state', 'recording'],
      ['tray:settings', null],
    ]);
    // From now on events go straight to the listeners, and none is kept for later ones.
    dispatch('audio:volume', 0.25);
    dispatch('stt:partial', 'kept?');
    await events.listen('stt:partial', (payload) => seen.push(['stt:partial', payload]));
    await Promise.resolve();
    expect(seen.slice(2)).toEqual([['audio:volume', 0.25]]);
  });

  it('holds the latest events when more came before the page subscribed than it keeps', async () => {
    vi.resetModules();
    const events = await import('./events');
    const dispatch = window.__sayo_dispatch!;
    // A window that went without a page while dictations ran, then the tray's "Settings".
    for (let i = 0; i < events.MAX_EARLY_EVENTS + 20; i++) dispatch('pipeline:state', `state ${i}`);
    dispatch('tray:settings', null);
    const seen: unknown[] = [];
    for (const name of ['pipeline:state', 'tray:settings'])
      void events.listen(name, (payload) => seen.push([name, payload]));
    await Promise.resolve();
    expect(seen).toHaveLength(events.MAX_EARLY_EVENTS);
    expect(seen[0]).toEqual(['pipeline:state', 'state 21']);
    expect(seen.at(-1)).toEqual(['tray:settings', null]);
  });

  it('refuses a malformed event name', async () => {
    await expect(listen('not an event', () => {})).rejects.toMatch(/Invalid event name/);
  });
});
