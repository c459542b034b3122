// The page <-> native wire protocol. The desktop shell implements the other end; the fake in
// fake.ts plays it in tests and in a plain browser.

export type WindowOp =
  | 'setSize'
  | 'setPosition'
  | 'outerPosition'
  | 'currentMonitor'
  | 'show'
  | 'hide'
  | 'isVisible'
  | 'setFocusable'
  | 'startDragging';

export type BridgeMessage =
  | { kind: 'invoke'; cmd: string; args: Record<string, unknown> }
  | { kind: 'window'; op: WindowOp; args: Record<string, unknown> }
  | { kind: 'main_window'; op: 'show' | 'setFocus' }
  | { kind: 'emit_to'; window: string; event: string; payload: unknown }
  | { kind: 'store_get'; key: string }
  | { kind: 'store_set'; key: string; value: unknown }
  | { kind: 'open_url'; url: string }
  | { kind: 'exit'; code: number };

export type BridgeReply = { ok: unknown } | { err: string };

/** What `window.webkit.messageHandlers.sayo` offers. */
export interface MessageHandler {
  postMessage(message: BridgeMessage): Promise<unknown>;
}

/** The function the native side calls to deliver an event. */
export type DispatchFunction = (name: string, payload: unknown) => void;

export interface LogicalSize {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

export interface MonitorInfo {
  /** Physical pixels. */
  width: number;
  height: number;
  scaleFactor: number;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { sayo?: MessageHandler } };
    __sayo_dispatch?: DispatchFunction;
  }
}
