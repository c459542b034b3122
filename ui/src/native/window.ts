import type { LogicalSize, MonitorInfo, Position } from './protocol';
import { send } from './transport';

/** Operations on the window this page runs in. */
export const currentWindow = {
  setSize: (size: LogicalSize) => send<null>({ kind: 'window', op: 'setSize', args: { ...size } }),
  setPosition: (position: Position) =>
    send<null>({ kind: 'window', op: 'setPosition', args: { ...position } }),
  /** Physical pixels. */
  outerPosition: () => send<Position>({ kind: 'window', op: 'outerPosition', args: {} }),
  currentMonitor: () =>
    send<MonitorInfo | null>({ kind: 'window', op: 'currentMonitor', args: {} }),
  show: () => send<null>({ kind: 'window', op: 'show', args: {} }),
  hide: () => send<null>({ kind: 'window', op: 'hide', args: {} }),
  isVisible: () => send<boolean>({ kind: 'window', op: 'isVisible', args: {} }),
  setFocusable: (focusable: boolean) =>
    send<null>({ kind: 'window', op: 'setFocusable', args: { focusable } }),
  startDragging: () => send<null>({ kind: 'window', op: 'startDragging', args: {} }),
};

/** The window "main", reachable from the capsule. */
export const mainWindow = {
  show: () => send<null>({ kind: 'main_window', op: 'show' }),
  setFocus: () => send<null>({ kind: 'main_window', op: 'setFocus' }),
};

export type WindowLabel = 'main' | 'capsule';

/** Sends an event to one window. */
export function emitTo(window: WindowLabel, event: string, payload: unknown): Promise<null> {
  return send<null>({ kind: 'emit_to', window, event, payload });
}
