import { describe, expect, it } from 'vitest';
import { barLook, formatElapsed, meterFill } from './level';

describe('level meter bar', () => {
  // The level arrives as RMS, a fraction of full scale; the meter reads it in dBFS.
  const db = (dbfs: number) => 10 ** (dbfs / 20);

  it.each([
    // dBFS, fill
    [0, 1],
    [-6, 0.9],
    [-21, 0.65],
    [-30, 0.5],
    [-60, 0],
    [-80, 0],
  ])('a level of %d dBFS fills %d of the meter', (dbfs, fill) => {
    expect(meterFill(db(dbfs))).toBeCloseTo(fill, 9);
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])('a level of %d fills nothing', (v) => {
    expect(meterFill(v)).toBe(0);
  });

  it('clamps a level above full scale to a full meter', () => {
    expect(meterFill(2.5)).toBe(1);
  });

  it('speech at -21 dBFS raises the bars well above their rest (the level was drawn linearly)', () => {
    // A linear reading of RMS 0.089 left the bars at 3 + 13 * 0.089 = 4.2 px of 16.
    const { height } = barLook(db(-21), 0, 0);
    expect(height).toBeCloseTo(3 + 13 * 0.65, 9);
    expect(height).toBeGreaterThan(10);
  });

  it.each([
    // fill of the level, bar, now (ms), height, opacity
    [0.5, 0, 0, 3 + 13 * 0.5, 0.5],
    [0, 0, 0, 3, 0.5],
    [1, 0, 0, 16, 1],
    [0.5, 1, 0, 3 + 13 * (0.5 + Math.sin(0.9) * 0.15), 0.5 + Math.sin(0.9) * 0.15],
    [
      0.8,
      2,
      314.159,
      3 + 13 * (0.8 + Math.sin(314.159 / 200 + 1.8) * 0.15),
      0.8 + Math.sin(314.159 / 200 + 1.8) * 0.15,
    ],
    [0.1, 0, 100 * Math.PI, 3 + 13 * 0.25, 0.5],
  ])('fill %d, bar %d at %d ms', (fill, index, now, height, opacity) => {
    // The level whose fill is `fill`.
    const look = barLook(fill === 0 ? 0 : db(-60 + 60 * fill), index, now);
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
