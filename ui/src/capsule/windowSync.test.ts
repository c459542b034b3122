import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeNative, FakeSetup } from '../native/fake';
import { freshPage } from '../test/bridge';
import type { CapsuleSituation } from './geometry';
import { CapsuleWindowSync } from './windowSync';

const idle: CapsuleSituation = {
  pipelineState: 'idle',
  hasError: false,
  menuOpen: false,
  autoHide: true,
};
const at = (s: Partial<CapsuleSituation>): CapsuleSituation => ({ ...idle, ...s });

let fake: FakeNative;
let menuReady: ReturnType<typeof vi.fn<() => void>>;
let sync: CapsuleWindowSync;

function start(setup: FakeSetup = {}) {
  fake = freshPage(setup, 'capsule');
  menuReady = vi.fn<() => void>();
  sync = new CapsuleWindowSync(menuReady);
}

const win = () => fake.windows.get('capsule')!;

beforeEach(() => start());

describe('first update', () => {
  it('sizes, places above the bottom centre and hides an idle capsule with auto-hide', async () => {
    await sync.update(idle);
    expect(fake.windowLog('capsule')).toEqual([
      'setFocusable false',
      'setSize 60x60',
      'currentMonitor',
      'setPosition 930,940',
      'hide',
    ]);
    expect(win()).toMatchObject({ visible: false, focusable: false });
  });

  it('without monitor information skips the placement but applies size and visibility', async () => {
    start({ monitor: null, config: { capsule_auto_hide: false }, initialPosition: { x: 5, y: 6 } });
    await sync.update(at({ autoHide: false }));
    expect(fake.windowLog('capsule')).toEqual([
      'setFocusable false',
      'setSize 60x60',
      'currentMonitor',
      'show',
    ]);
    expect(win()).toMatchObject({ position: { x: 5, y: 6 }, visible: true });
  });
});

describe('later updates', () => {
  it('idle -> recording -> idle keeps the centre, shows then hides', async () => {
    await sync.update(idle);
    await sync.update(at({ pipelineState: 'recording' }));
    await sync.update(idle);
    expect(fake.windowLog('capsule').slice(5)).toEqual([
      'setFocusable false',
      'outerPosition',
      'currentMonitor',
      'setPosition 848,940',
      'setSize 224x60',
      'show',
      'setFocusable false',
      'outerPosition',
      'currentMonitor',
      'setPosition 930,940',
      'setSize 60x60',
      'hide',
    ]);
  });

  it('after a drag to the top-left corner the capsule grows away from the edges and comes back', async () => {
    start({ monitor: { width: 3840, height: 2160, scaleFactor: 2 } });
    await sync.update(idle);
    fake.moveWindow('capsule', { x: 0, y: 0 });
    await sync.update(at({ menuOpen: true }));
    expect(win()).toMatchObject({ position: { x: 0, y: 0 }, size: { width: 244, height: 244 } });
    await sync.update(at({ pipelineState: 'transcribing' }));
    expect(win()).toMatchObject({ position: { x: 0, y: 0 }, size: { width: 244, height: 60 } });
    await sync.update(idle);
    expect(win()).toMatchObject({ position: { x: 0, y: 0 }, size: { width: 60, height: 60 } });
  });

  it('growing for words and shrinking back leaves the capsule where the user dragged it', async () => {
    await sync.update(idle);
    fake.moveWindow('capsule', { x: 400, y: 300 }); // centre 430,330
    for (const words of [0, 40, 120, 260, 900]) {
      await sync.update(at({ pipelineState: 'recording', words }));
      const { position, size } = win();
      expect(position.x + size.width / 2).toBe(430);
      expect(position.y + size.height / 2).toBe(330);
    }
    await sync.update(idle);
    expect(win()).toMatchObject({ position: { x: 400, y: 300 }, size: { width: 60, height: 60 } });
    // A drag while it is wide moves the centre it keeps.
    await sync.update(at({ pipelineState: 'recording', words: 900 }));
    fake.moveWindow('capsule', { x: 100, y: 500 });
    await sync.update(idle);
    // 464 px wide at x 100: centre 332, so the idle capsule sits at 302.
    expect(win()).toMatchObject({ position: { x: 302, y: 500 }, size: { width: 60, height: 60 } });
  });

  it('with auto-hide off an idle capsule stays visible at 60x60', async () => {
    await sync.update(at({ autoHide: false }));
    await sync.update(at({ autoHide: false, pipelineState: 'recording' }));
    await sync.update(at({ autoHide: false }));
    expect(win()).toMatchObject({ visible: true, size: { width: 60, height: 60 } });
  });

  it('an error while idle shows the capsule at the error size', async () => {
    await sync.update(idle);
    await sync.update(at({ hasError: true }));
    expect(win()).toMatchObject({ visible: true, size: { width: 224, height: 60 } });
  });

  it('when the position cannot be read only the size is set', async () => {
    await sync.update(idle);
    fake.fail('window:outerPosition', 'no window');
    await sync.update(at({ pipelineState: 'outputting' }));
    expect(fake.windowLog('capsule').slice(5)).toEqual([
      'setFocusable false',
      'outerPosition',
      'setSize 144x60',
      'show',
    ]);
  });

  it('ignores failing window calls and still completes the update', async () => {
    fake.fail('window:setFocusable', 'x');
    fake.fail('window:currentMonitor', 'x');
    fake.fail('window:show', 'x');
    await expect(sync.update(at({ pipelineState: 'recording' }))).resolves.toBeUndefined();
    expect(win().size).toEqual({ width: 224, height: 60 });
  });
});

describe('menu and ordering', () => {
  it('marks the menu ready only after the window has grown', async () => {
    await sync.update(idle);
    menuReady.mockImplementation(() => {
      expect(win().size).toEqual({ width: 244, height: 244 });
    });
    await sync.update(at({ menuOpen: true }));
    expect(menuReady).toHaveBeenCalledTimes(1);
    await sync.update(idle);
    expect(menuReady).toHaveBeenCalledTimes(1);
  });

  it('rapid changes are applied one at a time and end in the latest geometry', async () => {
    void sync.update(idle);
    void sync.update(at({ pipelineState: 'recording' }));
    void sync.update(at({ pipelineState: 'transcribing' }));
    void sync.update(at({ pipelineState: 'outputting' }));
    await sync.update(idle);
    const sizes = fake.windowLog('capsule').filter((l) => l.startsWith('setSize'));
    expect(sizes[0]).toBe('setSize 60x60');
    expect(sizes.at(-1)).toBe('setSize 60x60');
    expect(sizes.length).toBeLessThan(5); // coalesced
    expect(win()).toMatchObject({
      visible: false,
      size: { width: 60, height: 60 },
      position: { x: 930, y: 940 },
    });
  });
});
