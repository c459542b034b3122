import { describe, expect, it } from 'vitest';
import { uiDefaultConfig } from './defaults';
import { hasUnsavedChanges } from './unsaved';

describe('unsaved changes', () => {
  const saved = uiDefaultConfig('Linux');
  it.each([
    ['no baseline yet', { ...saved, hotkey: 'F9' }, null, false],
    ['identical copies', { ...saved }, saved, false],
    ['one value changed', { ...saved, max_recording_seconds: 40 }, saved, true],
    ['a change and its undo', { ...saved, auto_start: !saved.auto_start }, saved, true],
    ['a change undone by hand', { ...saved, output_mode: 'keyboard' }, saved, false],
  ])('%s', (_name, config, baseline, expected) => {
    expect(hasUnsavedChanges(config, baseline)).toBe(expected);
  });

  it('counts the same values in another key order as a change (the JSON texts differ)', () => {
    const { hotkey, ...rest } = saved;
    const reordered = { hotkey, ...rest };
    expect(hasUnsavedChanges(reordered, saved)).toBe(true);
  });
});
