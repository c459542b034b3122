// Plays the desktop shell for a page outside it: installs the in-memory native side as
// window.webkit.messageHandlers.sayo before the app's own scripts run. The dev server puts it
// in front of the page (vite.config.ts); the browser tests inject its build (vite.fake.config.ts)
// as an init script. The production bundle never contains it.
import { connectFakeShell } from '../native/fake';

if (!window.webkit?.messageHandlers?.sayo) {
  window.webkit = { messageHandlers: { sayo: connectFakeShell(window) } };
}
