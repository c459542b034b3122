// Turning key presses into the hotkey text the native side parses ("Ctrl+Shift+K", "F5").
//
// The native hotkey is a physical key position, so keys are named from KeyboardEvent.code (the
// key's place on the keyboard), never from KeyboardEvent.key (the character the active layout
// gives it): with a Russian layout Ctrl+Q must record "Ctrl+Q", not "Ctrl+Й", and Ctrl+Shift+1
// must record "Ctrl+Shift+1", not "Ctrl+Shift+!".

export interface KeyPress {
  /** The character or key value; only used when the browser reports no code. */
  key: string;
  /** The physical key ("KeyQ", "Digit1", "Slash"); may be empty for synthetic events. */
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS']);
const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'MetaLeft',
  'MetaRight',
  'OSLeft',
  'OSRight',
]);

const NAMED_CODES: Record<string, string> = {
  Space: 'Space',
  Tab: 'Tab',
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Backspace: 'Backspace',
  Escape: 'Escape',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Slash: '/',
  Backslash: '\\',
  Comma: ',',
  Period: '.',
  Quote: "'",
  Semicolon: ';',
  Minus: '-',
  Equal: '=',
  Backquote: '`',
  BracketLeft: '[',
  BracketRight: ']',
};

/** Key values, for events without a code: only those that name the same key on every layout. */
const NAMED_KEYS: Record<string, string> = {
  ' ': 'Space',
  Tab: 'Tab',
  Enter: 'Enter',
  Backspace: 'Backspace',
  Escape: 'Escape',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

const FUNCTION_KEY = /^F([1-9]|1[0-2])$/;
const PUNCTUATION = new Set(Object.values(NAMED_CODES).filter((n) => n.length === 1));

/**
 * Keys that may serve as a hotkey on their own. A global hotkey takes its key away from every
 * program, so the keys people edit and move with (Backspace, Delete, the arrows, Home, End …)
 * never stand alone, and neither does anything typed with Shift: every other key needs Ctrl, Alt
 * or Meta.
 */
export const BARE_KEYS: ReadonlySet<string> = new Set(
  Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
);

export function isModifierKey(press: Pick<KeyPress, 'key' | 'code'>): boolean {
  return MODIFIER_KEYS.has(press.key) || MODIFIER_CODES.has(press.code ?? '');
}

/** The held modifiers, always in the order Ctrl, Alt, Shift, Meta, with the platform's names. */
export function modifierNames(
  press: Pick<KeyPress, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>,
  mac: boolean,
): string[] {
  const names: string[] = [];
  if (press.ctrlKey) names.push('Ctrl');
  if (press.altKey) names.push(mac ? 'Option' : 'Alt');
  if (press.shiftKey) names.push('Shift');
  if (press.metaKey) names.push(mac ? 'Cmd' : 'Meta');
  return names;
}

/**
 * The hotkey name of a non-modifier key, or null for a key the native hotkey cannot use (numpad
 * digits, Print Screen, media keys, a key only some layouts have).
 */
export function keyName(press: Pick<KeyPress, 'key' | 'code'>): string | null {
  const code = press.code ?? '';
  if (code !== '') {
    const position = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
    if (position) return position[1] ?? position[2] ?? null;
    if (FUNCTION_KEY.test(code)) return code;
    return NAMED_CODES[code] ?? null;
  }
  // No physical position reported: accept only what cannot depend on the layout, plus plain
  // ASCII letters, digits and punctuation from the hotkey grammar.
  const named = NAMED_KEYS[press.key];
  if (named) return named;
  if (FUNCTION_KEY.test(press.key)) return press.key;
  if (/^[a-zA-Z0-9]$/.test(press.key)) return press.key.toUpperCase();
  if (PUNCTUATION.has(press.key)) return press.key;
  return null;
}

/** What the recorder shows while only modifiers are held: "Ctrl+Shift+...", or nothing. */
export function modifierPreview(press: KeyPress, mac: boolean): string {
  const names = modifierNames(press, mac);
  return names.length > 0 ? `${names.join('+')}+...` : '';
}

/**
 * The combination a key press records, or null when it records nothing: a modifier alone waits
 * for the real key, a key the hotkey cannot name is ignored, and any key but F1-F12 is ignored
 * unless Ctrl, Alt or Meta is held (Shift alone would take a typed character or a text
 * selection from every program).
 */
export function combinationOf(press: KeyPress, mac: boolean): string | null {
  if (isModifierKey(press)) return null;
  const name = keyName(press);
  if (name === null) return null;
  const held = press.ctrlKey || press.altKey || press.metaKey;
  if (!held && !BARE_KEYS.has(name)) return null;
  return [...modifierNames(press, mac), name].join('+');
}

/**
 * A key press the recorder refuses although it names a key: a key that is not F1-F12, pressed
 * without Ctrl, Alt or Meta. Returns what was pressed ("A", "Shift+A"), or null when the press is
 * recorded, is a modifier, or names no key at all.
 */
export function refusedBareKey(press: KeyPress, mac: boolean): string | null {
  if (isModifierKey(press)) return null;
  const name = keyName(press);
  if (name === null || combinationOf(press, mac) !== null) return null;
  return [...modifierNames(press, mac), name].join('+');
}

/** What a key does to the recorder besides recording: the keys a keyboard user moves with. */
export type RecorderKeyAction = 'cancel' | 'leave' | 'activate' | 'record';

/**
 * Escape cancels; Tab and Shift+Tab move the focus on; bare Enter and Space press the recorder
 * button (confirm, or stop listening), as they would any button. With other modifiers these keys
 * are recorded like any other.
 */
export function recorderKeyAction(press: KeyPress): RecorderKeyAction {
  const name = keyName(press);
  const others = press.ctrlKey || press.altKey || press.metaKey;
  if (!others && name === 'Tab') return 'leave';
  if (others || press.shiftKey) return 'record';
  if (name === 'Escape') return 'cancel';
  if (name === 'Enter' || name === 'Space') return 'activate';
  return 'record';
}
