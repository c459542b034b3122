import { describe, expect, it } from 'vitest';
import {
  combinationOf,
  keyName,
  modifierPreview,
  recorderKeyAction,
  type KeyPress,
  type RecorderKeyAction,
} from './hotkey';

const press = (key: string, mods: Partial<Omit<KeyPress, 'key'>> = {}): KeyPress => ({
  key,
  code: '',
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('key names come from the physical key, whatever the layout', () => {
  it.each<[string, string, string, string | null]>([
    // code, key (the character the layout gives), expected name
    ['Russian Q position', 'KeyQ', 'й', 'Q'],
    ['Russian slash position (the period key)', 'Slash', '.', '/'],
    ['Russian comma position', 'Comma', 'б', ','],
    ['Russian backquote position', 'Backquote', 'ё', '`'],
    ['Russian brackets', 'BracketLeft', 'х', '['],
    ['Russian quote', 'Quote', 'э', "'"],
    ['Russian semicolon', 'Semicolon', 'ж', ';'],
    ['shifted digit', 'Digit1', '!', '1'],
    ['German Z position', 'KeyY', 'z', 'Y'],
    ['backslash', 'Backslash', '\\', '\\'],
    ['minus and equal', 'Minus', '-', '-'],
    ['space bar', 'Space', ' ', 'Space'],
    ['arrow', 'ArrowUp', 'ArrowUp', 'Up'],
    ['numpad enter', 'NumpadEnter', 'Enter', 'Enter'],
    ['page down', 'PageDown', 'PageDown', 'PageDown'],
    ['F11', 'F11', 'F11', 'F11'],
    ['F13 has no hotkey name', 'F13', 'F13', null],
    ['numpad digits have no hotkey name', 'Numpad1', '1', null],
    ['Print Screen has no hotkey name', 'PrintScreen', 'PrintScreen', null],
    ['the extra key of ISO keyboards has no name', 'IntlBackslash', '<', null],
    ['a media key has no name', 'MediaPlayPause', 'MediaPlayPause', null],
    ['no code: an ASCII letter', '', 'a', 'A'],
    ['no code: a Cyrillic letter cannot be placed', '', 'й', null],
    ['no code: a shifted symbol cannot be placed', '', '!', null],
    ['no code: the space bar', '', ' ', 'Space'],
  ])('%s', (_name, code, key, name) => {
    expect(keyName({ code, key })).toBe(name);
  });
});

describe('recorded combinations', () => {
  it.each<[string, KeyPress, string | null]>([
    ['F5 alone', press('F5'), 'F5'],
    ['F12 alone', press('F12'), 'F12'],
    ['F13 alone is not an allowed bare key', press('F13'), null],
    ['a letter alone is ignored', press('a'), null],
    ['a digit alone is ignored', press('7'), null],
    ['space alone is not a hotkey', press(' '), null],
    ['Enter alone is not a hotkey', press('Enter'), null],
    ['Tab alone is not a hotkey', press('Tab'), null],
    ['Escape alone is not a hotkey', press('Escape'), null],
    ['Ctrl with space', press(' ', { ctrlKey: true }), 'Ctrl+Space'],
    ['Ctrl+Q on a Russian layout', press('й', { code: 'KeyQ', ctrlKey: true }), 'Ctrl+Q'],
    [
      'Ctrl+Shift+1 on any layout',
      press('!', { code: 'Digit1', ctrlKey: true, shiftKey: true }),
      'Ctrl+Shift+1',
    ],
    ['Ctrl with a key that has no name', press('1', { code: 'Numpad1', ctrlKey: true }), null],
    [
      'a modifier reported by its code only',
      press('', { code: 'ShiftLeft', shiftKey: true }),
      null,
    ],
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

  // A global hotkey takes its key away from every program. Keys people edit and move with, and
  // anything typed with Shift, would vanish system-wide: only F1-F12 stand alone, and every
  // other key needs Ctrl, Alt or Meta besides any Shift.
  it.each<[string, KeyPress]>([
    ['Backspace alone', press('Backspace', { code: 'Backspace' })],
    ['Delete alone', press('Delete', { code: 'Delete' })],
    ['Insert alone', press('Insert', { code: 'Insert' })],
    ['Home alone', press('Home', { code: 'Home' })],
    ['End alone', press('End', { code: 'End' })],
    ['Page Up alone', press('PageUp', { code: 'PageUp' })],
    ['Page Down alone', press('PageDown', { code: 'PageDown' })],
    ['an arrow alone', press('ArrowLeft', { code: 'ArrowLeft' })],
    ['Shift with a letter (a capital letter)', press('A', { code: 'KeyA', shiftKey: true })],
    ['Shift with a digit (!)', press('!', { code: 'Digit1', shiftKey: true })],
    ['Shift with slash (?)', press('?', { code: 'Slash', shiftKey: true })],
    [
      'Shift with an arrow (selecting text)',
      press('ArrowLeft', { code: 'ArrowLeft', shiftKey: true }),
    ],
    ['Shift with Home (selecting text)', press('Home', { code: 'Home', shiftKey: true })],
    ['Shift with Insert (paste)', press('Insert', { code: 'Insert', shiftKey: true })],
    ['Shift with Delete (cut)', press('Delete', { code: 'Delete', shiftKey: true })],
    ['Shift with Enter', press('Enter', { code: 'Enter', shiftKey: true })],
    ['Shift with the space bar', press(' ', { code: 'Space', shiftKey: true })],
    ['Shift with Escape', press('Escape', { code: 'Escape', shiftKey: true })],
  ])('%s is no hotkey: it would be taken from every program', (_name, keyPress) => {
    expect(combinationOf(keyPress, false)).toBeNull();
    expect(combinationOf(keyPress, true)).toBeNull();
  });

  it.each<[string, KeyPress, string]>([
    ['Ctrl with Delete', press('Delete', { code: 'Delete', ctrlKey: true }), 'Ctrl+Delete'],
    ['Alt with an arrow', press('ArrowUp', { code: 'ArrowUp', altKey: true }), 'Alt+Up'],
    [
      'Meta with Backspace',
      press('Backspace', { code: 'Backspace', metaKey: true }),
      'Meta+Backspace',
    ],
    [
      'Ctrl+Shift with a letter',
      press('K', { code: 'KeyK', ctrlKey: true, shiftKey: true }),
      'Ctrl+Shift+K',
    ],
    ['Shift with a function key', press('F9', { code: 'F9', shiftKey: true }), 'Shift+F9'],
  ])('%s still records', (_name, keyPress, expected) => {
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

describe('keys a keyboard user moves with', () => {
  it.each<[string, KeyPress, RecorderKeyAction]>([
    ['Escape cancels', press('Escape', { code: 'Escape' }), 'cancel'],
    ['Tab moves on', press('Tab', { code: 'Tab' }), 'leave'],
    ['Shift+Tab moves back', press('Tab', { code: 'Tab', shiftKey: true }), 'leave'],
    ['Enter presses the button', press('Enter', { code: 'Enter' }), 'activate'],
    ['Space presses the button', press(' ', { code: 'Space' }), 'activate'],
    ['Ctrl+Space is recorded', press(' ', { code: 'Space', ctrlKey: true }), 'record'],
    ['Ctrl+Tab is recorded', press('Tab', { code: 'Tab', ctrlKey: true }), 'record'],
    ['Shift+Escape is recorded', press('Escape', { code: 'Escape', shiftKey: true }), 'record'],
    ['a letter is recorded', press('a', { code: 'KeyA' }), 'record'],
  ])('%s', (_name, keyPress, action) => {
    expect(recorderKeyAction(keyPress)).toBe(action);
  });
});
