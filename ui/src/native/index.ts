// The only route from the page to the native side.
export {
  commands,
  invoke,
  COMMAND_NAMES,
  HISTORY_PAGE,
  HOTKEY_PAUSED,
  HOTKEY_TAKEN,
} from './commands';
export type {
  AppStatus,
  CommandName,
  CommandTable,
  HotkeyStatus,
  KeptLimits,
  KeptMainPage,
  KeyStorage,
  SttCheck,
  SttConnectionArgs,
} from './commands';
export { listen, listenerCount } from './events';
export type { EventHandler, Unlisten } from './events';
export { currentWindow, mainWindow, emitTo } from './window';
export type { WindowLabel } from './window';
export { settingsStore, openUrl, exitApp } from './app';
export type { LogicalSize, MonitorInfo, Position } from './protocol';
