// Runs in every document of the WebView2 views before the page's own scripts: gives the page the
// transport it has on WebKitGTK. window.webkit.messageHandlers.sayo.postMessage(message) posts
// {id, message} to the native side and returns a Promise of the reply that comes back as
// {reply_to: id, reply}; events come as {event, payload} and go to window.__sayo_dispatch.
(() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.webkit) return;
  let next = 1;
  const waiting = new Map();
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (m === null || typeof m !== 'object') return;
    if (typeof m.reply_to === 'number') {
      const resolve = waiting.get(m.reply_to);
      if (resolve) {
        waiting.delete(m.reply_to);
        resolve(m.reply);
      }
    } else if (typeof m.event === 'string') {
      if (typeof window.__sayo_dispatch === 'function') window.__sayo_dispatch(m.event, m.payload);
    }
  });
  const sayo = Object.freeze({
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, resolve);
        try {
          webview.postMessage({ id, message });
        } catch (error) {
          waiting.delete(id);
          reject(error);
        }
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ sayo }) }),
    configurable: false,
    writable: false,
  });
})();
