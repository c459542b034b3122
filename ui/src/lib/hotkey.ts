// Turning key presses into the hotkey text the native side parses ("Ctrl+Shift+K", "F5").

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS']);

const KEPT_NAMES = new Set([
  'Tab',
  'Enter',
  'Backspace',
  'Escape',
  'Delete',
  'Insert',
  'Home',
  'End',
  'PageUp',
  'PageDown',
]);

const ARROWS: Record<string, string> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

const FUNCTION_KEYS = Array.from({ length: 12 }, (_, i) => `F${i + 1}`);

/** Keys that may serve as a hotkey on their own; any other key needs a modifier. */
export const BARE_KEYS: ReadonlySet<string> = new Set([
  'Space',
  ...KEPT_NAMES,
  'Up',
  'Down',
  'Left',
  'Right',
  ...FUNCTION_KEYS,
]);

export function isModifierKey(key: string): boolean {
  return MODIFIER_KEYS.has(key);
}

/** The held modifiers, always in the order Ctrl, Alt, Shift, Meta, with the platform's names. */
export function modifierNames(press: Omit<KeyPress, 'key'>, mac: boolean): string[] {
  const names: string[] = [];
  if (press.ctrlKey) names.push('Ctrl');
  if (press.altKey) names.push(mac ? 'Option' : 'Alt');
  if (press.shiftKey) names.push('Shift');
  if (press.metaKey) names.push(mac ? 'Cmd' : 'Meta');
  return names;
}

/** The hotkey name of a non-modifier key. */
export function keyName(key: string): string {
  if (key === ' ') return 'Space';
  if (KEPT_NAMES.has(key)) return key;
  const arrow = ARROWS[key];
  if (arrow) return arrow;
  return key.length === 1 ? key.toUpperCase() : key;
}

/** What the recorder shows while only modifiers are held: "Ctrl+Shift+...", or nothing. */
export function modifierPreview(press: KeyPress, mac: boolean): string {
  const names = modifierNames(press, mac);
  return names.length > 0 ? `${names.join('+')}+...` : '';
}

/**
 * The combination a key press records, or null when it records nothing: a modifier alone waits
 * for the real key, and a bare key outside the allowed set is ignored.
 */
export function combinationOf(press: KeyPress, mac: boolean): string | null {
  if (isModifierKey(press.key)) return null;
  const name = keyName(press.key);
  const modifiers = modifierNames(press, mac);
  if (modifiers.length === 0 && !BARE_KEYS.has(name)) return null;
  return [...modifiers, name].join('+');
}
