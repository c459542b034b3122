import { describe, expect, it } from 'vitest';
import { barLook, formatElapsed } from './level';

describe('level meter bar', () => {
  it.each([
    // volume, bar, now (ms), height, opacity
    [0.5, 0, 0, 3 + 13 * 0.5, 0.5],
    [0, 0, 0, 3, 0.5],
    [1, 0, 0, 16, 1],
    [2.5, 3, 1234, 16, 1],
    [-1, 3, 1234, 3, 0.5],
    [0.5, 1, 0, 3 + 13 * (0.5 + Math.sin(0.9) * 0.15), 0.5 + Math.sin(0.9) * 0.15],
    [
      0.8,
      2,
      314.159,
      3 + 13 * (0.8 + Math.sin(314.159 / 200 + 1.8) * 0.15),
      0.8 + Math.sin(314.159 / 200 + 1.8) * 0.15,
    ],
    [0.1, 0, 100 * Math.PI, 3 + 13 * 0.25, 0.5],
  ])('volume %d, bar %d at %d ms', (volume, index, now, height, opacity) => {
    const look = barLook(volume, index, now);
    expect(look.height).toBeCloseTo(height, 9);
    expect(look.opacity).toBeCloseTo(opacity, 9);
  });

  it('stays within 3..16 px whatever the level', () => {
    for (const v of [-5, 0, 0.3, 0.99, 1, 7, Number.NaN]) {
      for (let d = 0; d < 7; d++) {
        const { height, opacity } = barLook(v, d, d * 77);
        expect(height).toBeGreaterThanOrEqual(3);
        expect(height).toBeLessThanOrEqual(16);
        expect(opacity).toBeGreaterThanOrEqual(0.5);
        expect(opacity).toBeLessThanOrEqual(1);
      }
    }
  });
});

it.each([
  [0, '00:00'],
  [9, '00:09'],
  [59, '00:59'],
  [60, '01:00'],
  [300, '05:00'],
  [3599, '59:59'],
  [6000, '100:00'],
])('%d seconds read %s', (seconds, text) => {
  expect(formatElapsed(seconds)).toBe(text);
});
