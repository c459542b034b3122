// The page side of the WebView2 bridge (src/platform/windows/webview2_transport.js) in Node, with
// window.chrome.webview played here: requests become {id, message} posts, each Promise resolves
// with the reply carrying its id (whatever the order), events reach window.__sayo_dispatch.
//   node transport_test.mjs webview2_transport.js
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const script = readFileSync(process.argv[2], 'utf8');
const posted = [];
const listeners = [];
const window = {
  chrome: {
    webview: {
      postMessage: (m) => posted.push(structuredClone(m)),
      addEventListener: (type, f) => type === 'message' && listeners.push(f),
    },
  },
};
window.window = window;
vm.runInNewContext(script, window);
const deliver = (data) => listeners.forEach((f) => f({ data }));

const sayo = window.webkit?.messageHandlers?.sayo;
assert.equal(typeof sayo?.postMessage, 'function', 'the page has the WebKit transport');
assert.throws(() => {
  'use strict';
  window.webkit = {};
}, 'the transport cannot be replaced by a page script');

const first = sayo.postMessage({ kind: 'invoke', cmd: 'get_config', args: {} });
const second = sayo.postMessage({ kind: 'store_get', key: 'x' });
assert.equal(posted.length, 2);
assert.deepEqual(posted[0].message, { kind: 'invoke', cmd: 'get_config', args: {} });
assert.notEqual(posted[0].id, posted[1].id);

// Replies out of order, one for nobody, one that is not a reply at all.
deliver({ reply_to: 9999, reply: { ok: 'stray' } });
deliver({ reply_to: posted[1].id, reply: { ok: null } });
deliver('not an object');
deliver({ reply_to: posted[0].id, reply: { err: 'нет' } });
assert.deepEqual(await second, { ok: null });
assert.deepEqual(await first, { err: 'нет' });

// A reply is used once: a duplicate does not resolve a later request.
const third = sayo.postMessage({ kind: 'exit', code: 0 });
deliver({ reply_to: posted[0].id, reply: { ok: 'duplicate' } });
deliver({ reply_to: posted[2].id, reply: { ok: 3 } });
assert.deepEqual(await third, { ok: 3 });

const events = [];
deliver({ event: 'stt:partial', payload: 'до' }); // before the page installed its dispatcher: dropped
window.__sayo_dispatch = (name, payload) => events.push([name, payload]);
deliver({ event: 'stt:partial', payload: 'привет' });
deliver({ event: 42 });
assert.deepEqual(events, [['stt:partial', 'привет']]);
console.log('ok');
