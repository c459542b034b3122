import { describe, expect, it } from 'vitest';
import {
  capsuleBox,
  capsuleVisible,
  capsuleWindowSize,
  initialPosition,
  keptPosition,
  type CapsuleSituation,
} from './geometry';

const base: CapsuleSituation = {
  pipelineState: 'idle',
  hasError: false,
  menuOpen: false,
  autoHide: true,
};

describe('capsule box and window size', () => {
  it.each<[string, Partial<CapsuleSituation>, [number, number], [number, number]]>([
    [
      'menu open (wins over everything)',
      { menuOpen: true, hasError: true, pipelineState: 'recording' },
      [220, 220],
      [244, 244],
    ],
    [
      'error shown (wins over the state)',
      { hasError: true, pipelineState: 'transcribing' },
      [200, 36],
      [224, 60],
    ],
    ['idle', {}, [36, 36], [60, 60]],
    ['recording', { pipelineState: 'recording' }, [200, 36], [224, 60]],
    ['transcribing', { pipelineState: 'transcribing' }, [220, 36], [244, 60]],
    ['polishing', { pipelineState: 'polishing' }, [220, 36], [244, 60]],
    ['outputting', { pipelineState: 'outputting' }, [120, 36], [144, 60]],
    [
      'text copied to the clipboard (wide enough for the Russian notice)',
      { copied: true, pipelineState: 'idle' },
      [300, 36],
      [324, 60],
    ],
    [
      'an error wins over the clipboard notice',
      { copied: true, hasError: true },
      [200, 36],
      [224, 60],
    ],
    ['any other state', { pipelineState: 'warming-up' }, [36, 36], [60, 60]],
  ])('%s', (_name, situation, [bw, bh], [ww, wh]) => {
    const s = { ...base, ...situation };
    expect(capsuleBox(s)).toEqual({ width: bw, height: bh });
    expect(capsuleWindowSize(s)).toEqual({ width: ww, height: wh });
  });
});

describe('capsule visibility', () => {
  it.each<[Partial<CapsuleSituation>, boolean]>([
    [{ autoHide: true }, false],
    [{ autoHide: false }, true],
    [{ autoHide: true, menuOpen: true }, true],
    [{ autoHide: true, hasError: true }, true],
    [{ autoHide: true, pipelineState: 'recording' }, true],
    [{ autoHide: true, pipelineState: 'outputting' }, true],
    [{ autoHide: true, copied: true }, true],
    [{ autoHide: true, pipelineState: 'something' }, true],
  ])('%j -> %s', (situation, visible) => {
    expect(capsuleVisible({ ...base, ...situation })).toBe(visible);
  });
});

describe('placement', () => {
  it('first placement centres the window 80 px above the monitor bottom, in logical pixels', () => {
    expect(
      initialPosition({ width: 1920, height: 1080, scaleFactor: 1 }, { width: 60, height: 60 }),
    ).toEqual({
      x: 930,
      y: 940,
    });
    // 2560x1440 at 1.5 is 1706.67 x 960 logical
    expect(
      initialPosition({ width: 2560, height: 1440, scaleFactor: 1.5 }, { width: 224, height: 60 }),
    ).toEqual({
      x: 741,
      y: 820,
    });
  });

  it('later updates keep the left edge and the vertical centre', () => {
    // idle 60x60 at logical (930, 940) -> recording 224x60: same place
    expect(keptPosition({ x: 930, y: 940 }, 1, 60, 60)).toEqual({ x: 930, y: 940 });
    // -> menu 244x244: grows by 92 up and down around the same centre
    expect(keptPosition({ x: 930, y: 940 }, 1, 60, 244)).toEqual({ x: 930, y: 848 });
    // back from the menu
    expect(keptPosition({ x: 930, y: 848 }, 1, 244, 60)).toEqual({ x: 930, y: 940 });
    // physical position on a scaled monitor
    expect(keptPosition({ x: 300, y: 150 }, 2, 60, 244)).toEqual({ x: 150, y: -17 });
  });
});
