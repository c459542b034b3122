import { describe, expect, it } from 'vitest';
import {
  capsuleBox,
  capsuleVisible,
  capsuleWindowSize,
  centredPosition,
  centreOf,
  initialPosition,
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
    // Words while speaking: 152 px of the recording row beside them, in steps of 24 px.
    ['recording, a word', { pipelineState: 'recording', words: 30 }, [200, 36], [224, 60]],
    ['recording, a few words', { pipelineState: 'recording', words: 60 }, [216, 36], [240, 60]],
    ['recording, one more letter', { pipelineState: 'recording', words: 64 }, [216, 36], [240, 60]],
    ['recording, past a step', { pipelineState: 'recording', words: 65 }, [240, 36], [264, 60]],
    ['recording, a long tail', { pipelineState: 'recording', words: 5000 }, [440, 36], [464, 60]],
    [
      'transcribing, words that fit',
      { pipelineState: 'transcribing', words: 90 },
      [220, 36],
      [244, 60],
    ],
    [
      'transcribing, more words',
      { pipelineState: 'transcribing', words: 200 },
      [288, 36],
      [312, 60],
    ],
    [
      'transcribing, a long tail',
      { pipelineState: 'transcribing', words: 900 },
      [440, 36],
      [464, 60],
    ],
    ['polishing keeps its width', { pipelineState: 'polishing', words: 900 }, [220, 36], [244, 60]],
    [
      'an error wins over words',
      { pipelineState: 'recording', hasError: true, words: 900 },
      [200, 36],
      [224, 60],
    ],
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

  it.each<[string, [number, number], number, [number, number], [number, number], [number, number]]>(
    [
      // [name, window at, scale, size before, size after, window then at]
      ['idle to recording grows on both sides', [930, 940], 1, [60, 60], [224, 60], [848, 940]],
      ['recording back to idle', [848, 940], 1, [224, 60], [60, 60], [930, 940]],
      [
        'the menu grows up and down around the centre',
        [930, 940],
        1,
        [60, 60],
        [244, 244],
        [838, 848],
      ],
      ['a long tail of words', [848, 940], 1, [224, 60], [464, 60], [728, 940]],
      ['physical position on a scaled monitor', [300, 150], 2, [60, 60], [244, 244], [58, 0]],
      ['at the left edge it grows to the right only', [0, 700], 1, [60, 60], [224, 60], [0, 700]],
      ['a monitor left of the origin', [-1000, 700], 1, [60, 60], [224, 60], [-1082, 700]],
    ],
  )('%s', (_name, [ox, oy], scale, [pw, ph], [nw, nh], [x, y]) => {
    const centre = centreOf({ x: ox, y: oy }, scale, { width: pw, height: ph });
    expect(centredPosition(centre, { width: nw, height: nh })).toEqual({ x, y });
  });
});
