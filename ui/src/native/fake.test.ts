import { describe, expect, it, vi } from 'vitest';
import { VENDOR_CLOUD_BASE_URL } from '../config/vendor';
import { FakeNative } from './fake';
import type { BridgeMessage } from './protocol';

function connected(setup: ConstructorParameters<typeof FakeNative>[0] = {}) {
  const fake = new FakeNative(setup);
  const events: [string, unknown][] = [];
  const handler = fake.connect('main', {
    dispatch: (name, payload) => events.push([name, payload]),
  });
  const send = (message: BridgeMessage) => handler.postMessage(message);
  const invoke = (cmd: string, args: Record<string, unknown> = {}) =>
    send({ kind: 'invoke', cmd, args });
  return { fake, events, send, invoke };
}

// The fake stands in for the desktop shell in every UI test, so it has to answer like it.
describe('in-memory native side', () => {
  it('replies {ok} or {err} with the plain text', async () => {
    const { invoke } = connected({ failures: { clear_history: 'database is locked' } });
    await expect(invoke('get_history', { limit: 1, offset: 0 })).resolves.toEqual({ ok: [] });
    await expect(invoke('clear_history')).resolves.toEqual({ err: 'database is locked' });
    await expect(invoke('get_configx')).resolves.toEqual({ err: 'Unknown command: get_configx' });
  });

  it('emits a configuration patch only for the keys the other window follows, and only when they change', async () => {
    const { fake, events, invoke } = connected({ config: { capsule_auto_hide: true } });
    await invoke('update_config', {
      config: { ...fake.config, theme: 'dark', polish_enabled: true },
    });
    expect(events).toEqual([]);
    expect(fake.config.polish_enabled).toBe(false);
    await invoke('update_config', {
      config: { ...fake.config, ui_language: 'en', max_recording_seconds: 60 },
    });
    expect(events).toEqual([['config:patch', { max_recording_seconds: 60, ui_language: 'en' }]]);
    await invoke('set_capsule_auto_hide', { enabled: true });
    expect(events).toHaveLength(1);
    await invoke('set_capsule_auto_hide', { enabled: false });
    expect(events.at(-1)).toEqual(['config:patch', { capsule_auto_hide: false }]);
  });

  it('keeps the seven pinned values only while the own-services switch is on', async () => {
    const { fake, invoke } = connected();
    const own = {
      ...fake.config,
      stt_provider: 'custom-whisper',
      stt_custom_preset: 'local',
      stt_custom_base_url: 'http://127.0.0.1:9000/v1',
      stt_custom_model: 'small',
      polish_enabled: true,
      translate_enabled: true,
      selected_text_enabled: true,
    };
    const pinned = {
      stt_provider: 'custom-whisper',
      stt_custom_preset: 'custom',
      stt_custom_base_url: VENDOR_CLOUD_BASE_URL,
      stt_custom_model: 'gigaam-v3',
      polish_enabled: false,
      translate_enabled: false,
      selected_text_enabled: false,
    };
    const stored = async () => ((await invoke('get_config')) as { ok: unknown }).ok;
    await expect(invoke('get_own_services')).resolves.toEqual({ ok: false });
    await invoke('update_config', { config: { ...own, stt_provider: 'deepgram' } });
    expect(await stored()).toMatchObject(pinned);

    await expect(invoke('set_own_services', { enabled: true })).resolves.toEqual({ ok: null });
    await expect(invoke('get_own_services')).resolves.toEqual({ ok: true });
    await invoke('update_config', { config: own });
    expect(await stored()).toMatchObject(own);
    await invoke('update_config', { config: { ...own, stt_provider: 'deepgram' } });
    expect(await stored()).toMatchObject({ stt_provider: 'deepgram' });

    await invoke('set_own_services', { enabled: false });
    expect(await stored()).toMatchObject(pinned);
    await expect(invoke('set_own_services', { enabled: 'yes' })).resolves.toHaveProperty('err');
    await expect(invoke('get_own_services')).resolves.toEqual({ ok: false });
  });

  it('probes a provider as the native side does: unknown ids and bad custom endpoints fail', async () => {
    const { invoke } = connected({ refusedKeys: ['bad'] });
    const probe = (cmd: string, args: Record<string, unknown>) =>
      invoke(cmd, { customBaseUrl: null, customModel: null, ...args });
    await expect(
      probe('test_stt_connection', { provider: 'deepgram', apiKey: 'k' }),
    ).resolves.toEqual({ ok: true });
    await expect(
      probe('test_stt_connection', { provider: 'deepgram', apiKey: '' }),
    ).resolves.toEqual({ ok: false });
    await expect(probe('bench_stt_connection', { provider: '', apiKey: '' })).resolves.toEqual({
      err: 'No provider specified',
    });
    await expect(
      probe('bench_stt_connection', { provider: 'assemblyai', apiKey: 'bad' }),
    ).resolves.toEqual({ err: 'HTTP 401' });
    await expect(
      probe('test_stt_connection', { provider: 'Deepgram', apiKey: 'k' }),
    ).resolves.toEqual({ err: 'Unknown STT provider: Deepgram' });
    await expect(
      probe('bench_stt_connection', {
        provider: 'custom-whisper',
        apiKey: 'k',
        customBaseUrl: 'http://x/v1',
      }),
    ).resolves.toEqual({ err: 'Model is required for Local / Custom Whisper' });
    await expect(
      probe('test_stt_connection', {
        provider: 'custom-whisper',
        apiKey: 'k',
        customBaseUrl: 'ftp://x',
        customModel: 'm',
      }),
    ).resolves.toEqual({ err: 'Base URL must start with http:// or https://' });
    await expect(
      probe('test_stt_connection', {
        provider: 'custom-whisper',
        apiKey: 'k',
        customBaseUrl: ' // ',
        customModel: 'm',
      }),
    ).resolves.toEqual({ err: 'Base URL is required for Local / Custom Whisper' });
  });

  it('validates dictionary entries and pages the history', async () => {
    const { fake, invoke } = connected({
      history: [1, 2, 3].map((id) => ({
        id,
        raw_text: '',
        polished_text: '',
        app_name: '',
        created_at: '',
      })),
    });
    await expect(
      invoke('add_dictionary_entry', { word: '  ', pronunciation: null }),
    ).resolves.toEqual({
      err: 'Word cannot be empty',
    });
    await invoke('add_dictionary_entry', { word: ' Sayo ', pronunciation: '  ' });
    expect(fake.dictionary).toEqual([{ id: 1, word: 'Sayo', pronunciation: null }]);
    const page = await invoke('get_history', { limit: 2, offset: 1 });
    expect((page as { ok: { id: number }[] }).ok.map((e) => e.id)).toEqual([2, 3]);
    await expect(invoke('get_history', { limit: -1, offset: 0 })).resolves.toHaveProperty('err');
  });

  it('keeps window geometry in logical pixels and reports the position in physical ones', async () => {
    const { fake, send } = connected({ monitor: { width: 2880, height: 1800, scaleFactor: 2 } });
    const changed = vi.fn();
    fake.onWindowChange = changed;
    await send({ kind: 'window', op: 'setPosition', args: { x: 100, y: 50 } });
    await expect(send({ kind: 'window', op: 'outerPosition', args: {} })).resolves.toEqual({
      ok: { x: 200, y: 100 },
    });
    await send({ kind: 'window', op: 'hide', args: {} });
    await expect(send({ kind: 'window', op: 'isVisible', args: {} })).resolves.toEqual({
      ok: false,
    });
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it('routes emit_to to the named window only and refuses non-web URLs', async () => {
    const { fake, events, send } = connected();
    const capsuleEvents: unknown[] = [];
    fake.connect('capsule', { dispatch: (name, payload) => capsuleEvents.push([name, payload]) });
    await send({ kind: 'emit_to', window: 'capsule', event: 'navigate', payload: '#/' });
    expect(capsuleEvents).toEqual([['navigate', '#/']]);
    expect(events).toEqual([]);
    await expect(send({ kind: 'open_url', url: 'file:///etc/passwd' })).resolves.toHaveProperty(
      'err',
    );
    await send({ kind: 'open_url', url: 'https://example.org' });
    expect(fake.openedUrls).toEqual(['https://example.org']);
  });
});
