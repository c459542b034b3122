import { describe, expect, it } from 'vitest';
import { combinationOf, keyName, modifierPreview, type KeyPress } from './hotkey';

const press = (key: string, mods: Partial<Omit<KeyPress, 'key'>> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('key names', () => {
  it.each([
    [' ', 'Space'],
    ['ArrowUp', 'Up'],
    ['ArrowDown', 'Down'],
    ['ArrowLeft', 'Left'],
    ['ArrowRight', 'Right'],
    ['PageDown', 'PageDown'],
    ['Escape', 'Escape'],
    ['a', 'A'],
    ['/', '/'],
    ['ß', 'SS'],
    ['F11', 'F11'],
    ['MediaPlayPause', 'MediaPlayPause'],
  ])('%j is named %j', (key, name) => {
    expect(keyName(key)).toBe(name);
  });
});

describe('recorded combinations', () => {
  it.each<[string, KeyPress, string | null]>([
    ['F5 alone', press('F5'), 'F5'],
    ['F12 alone', press('F12'), 'F12'],
    ['F13 alone is not an allowed bare key', press('F13'), null],
    ['a letter alone is ignored', press('a'), null],
    ['a digit alone is ignored', press('7'), null],
    ['space alone', press(' '), 'Space'],
    ['an arrow alone', press('ArrowLeft'), 'Left'],
    ['Ctrl with a', press('a', { ctrlKey: true }), 'Ctrl+A'],
    [
      'modifiers in fixed order',
      press('k', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }),
      'Ctrl+Alt+Shift+Meta+K',
    ],
    ['Ctrl with slash', press('/', { ctrlKey: true }), 'Ctrl+/'],
    ['Shift with a function key', press('F2', { shiftKey: true }), 'Shift+F2'],
    ['a modifier alone records nothing', press('Control', { ctrlKey: true }), null],
    ['Shift pressed while Ctrl is held', press('Shift', { ctrlKey: true, shiftKey: true }), null],
  ])('%s', (_name, keyPress, expected) => {
    expect(combinationOf(keyPress, false)).toBe(expected);
  });

  it('uses the macOS names for Alt and Meta there', () => {
    expect(combinationOf(press('/', { altKey: true }), true)).toBe('Option+/');
    expect(combinationOf(press('k', { metaKey: true, ctrlKey: true }), true)).toBe('Ctrl+Cmd+K');
    expect(combinationOf(press('k', { metaKey: true }), false)).toBe('Meta+K');
  });
});

describe('modifier preview', () => {
  it.each<[string, KeyPress, string]>([
    ['Ctrl then Shift held', press('Shift', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+...'],
    ['Alt alone', press('Alt', { altKey: true }), 'Alt+...'],
    ['no modifier reported', press('Meta'), ''],
  ])('%s', (_name, keyPress, expected) => {
    expect(modifierPreview(keyPress, false)).toBe(expected);
  });
});
