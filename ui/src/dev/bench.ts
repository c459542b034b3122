// Development bench: both windows in frames over one in-memory native side, with controls to
// send any event. Open /dev.html from `npm run dev`; it is not part of the production build.
import { FakeNative, type FakeWindowState } from '../native/fake';
import './bench.css';

const fake = new FakeNative({
  store: { onboarding_completed: true },
  config: { ui_language: 'en', capsule_auto_hide: false },
  monitor: { width: 960, height: 540, scaleFactor: 1 },
  simulateDictation: true,
  history: [
    {
      id: 1,
      raw_text: 'first dictation',
      polished_text: 'First dictation.',
      app_name: 'Editor',
      created_at: '2025-01-01T09:30:00',
    },
  ],
});
window.__sayoFake = fake;

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Record<string, unknown> = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  Object.assign(node, props);
  node.append(...children);
  return node;
}

const desktop = el('div', { className: 'desktop' });
const capsuleFrame = el('iframe', {
  src: 'index.html#capsule',
  title: 'capsule',
  className: 'capsule-frame',
});
capsuleFrame.setAttribute('allowtransparency', 'true');
desktop.append(capsuleFrame);
const mainFrame = el('iframe', { src: 'index.html#/', title: 'main', className: 'main-frame' });
const log = el('pre', { className: 'log' });

fake.onWindowChange = (label: string, state: FakeWindowState) => {
  if (label !== 'capsule') return;
  Object.assign(capsuleFrame.style, {
    left: `${state.position.x}px`,
    top: `${state.position.y}px`,
    width: `${state.size.width}px`,
    height: `${state.size.height}px`,
    display: state.visible ? 'block' : 'none',
  });
  log.textContent = fake.windowLog('capsule').slice(-14).join('\n');
};

const emit = (name: string, payload?: unknown) => () => fake.emit(name, payload);
const button = (label: string, onclick: () => void) =>
  el('button', { type: 'button', onclick }, label);

const volume = el('input', { type: 'range', min: '0', max: '1', step: '0.01', value: '0.4' });
volume.oninput = () => fake.emit('audio:volume', Number(volume.value));

const partial = el('input', { type: 'text', value: 'hello wor', placeholder: 'stt:partial' });
const eventName = el('input', { type: 'text', value: 'pipeline:error', placeholder: 'event name' });
const eventPayload = el('textarea', {
  value: '{"code":"stt_timeout","details":null,"retry_count":0}',
});

const controls = el(
  'div',
  { className: 'controls' },
  el('h3', {}, 'pipeline:state'),
  ...['idle', 'recording', 'transcribing', 'polishing', 'outputting'].map((s) =>
    button(s, emit('pipeline:state', s)),
  ),
  el('h3', {}, 'audio:volume'),
  volume,
  el('h3', {}, 'stt:partial'),
  partial,
  button('send', () => fake.emit('stt:partial', partial.value)),
  el('h3', {}, 'errors and warnings'),
  button(
    'STT timeout',
    emit('pipeline:error', { code: 'stt_timeout', details: null, retry_count: 0 }),
  ),
  button('401 text', emit('pipeline:error', 'STT connection failed: API error 401: Unauthorized')),
  button('mic', emit('pipeline:error', 'Audio capture failed: No input device available')),
  button(
    'warning',
    emit('pipeline:warning', {
      code: 'output_fallback_clipboard',
      details: 'xdo failed',
      retry_count: 0,
    }),
  ),
  el('h3', {}, 'settings and tray'),
  button('auto-hide on', () => fake.emit('config:patch', { capsule_auto_hide: true })),
  button('auto-hide off', () => fake.emit('config:patch', { capsule_auto_hide: false })),
  button('English', emit('config:patch', { ui_language: 'en' })),
  button('Русский', emit('config:patch', { ui_language: 'ru' })),
  button('tray:settings', emit('tray:settings')),
  button('tray:history', emit('tray:history')),
  el('h3', {}, 'any event'),
  eventName,
  eventPayload,
  button('emit', () => {
    let payload: unknown = eventPayload.value;
    try {
      payload = JSON.parse(eventPayload.value);
    } catch {
      // Sent as plain text.
    }
    fake.emit(eventName.value, payload);
  }),
  el('h3', {}, 'capsule window calls'),
  log,
);

document.body.append(el('div', { className: 'bench' }, controls, desktop, mainFrame));
