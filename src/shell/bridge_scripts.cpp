/*
 * Holds the page side of the command bridge. The page script turns calls into "quillory:call" DOM
 * events and waits for "quillory:reply" and "quillory:event"; a second script, one for WebKit and
 * one for WebView2, carries these to and from the shell. The event details are JSON strings, so
 * the page script works the same over either channel.
 */
#include "shell/bridge_scripts.h"

namespace quillory::shell {

// Each call gets the next number and is stored in pending before its event goes out, so even an
// immediate reply finds it. Arguments that cannot be serialised reject before anything is stored,
// and a second reply to the same id is ignored. A listener is keyed by the id the shell returns,
// so events arriving before that answer do not reach it. The drag attribute is read from the
// clicked element alone, so a button inside a drag region still works; a double click (detail 2)
// toggles maximising instead of dragging.
const char* const kPageBridgeScript = R"JS((() => {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__QUILLORY__')) return;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let lastCall = 0;

  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = ++lastCall;
    let detail;
    try {
      detail = JSON.stringify({ id, cmd: String(command), args: args === undefined ? null : args });
    } catch (error) {
      reject(error);
      return;
    }
    pending.set(id, { resolve, reject });
    doc.dispatchEvent(new CustomEvent('quillory:call', { detail }));
  });

  doc.addEventListener('quillory:reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok === true) call.resolve(reply.value);
    else call.reject(new Error(String(reply.error)));
  });

  doc.addEventListener('quillory:event', (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    for (const [id, entry] of listeners) {
      if (entry.event !== message.event) continue;
      try {
        entry.handler({ event: message.event, id, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const id = await invoke('event_listen', { event });
    listeners.set(id, { event, handler });
    return () => {
      listeners.delete(id);
      return invoke('event_unlisten', { event, id });
    };
  };

  doc.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-quillory-drag-region')) return;
    event.preventDefault();
    invoke(event.detail === 2 ? 'window_toggle_maximize' : 'window_start_dragging').catch(() => {});
  });

  Object.defineProperty(window, '__QUILLORY__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";

// Here postMessage returns a promise for the shell's answer. Unreadable text or a rejected promise
// becomes an ok:false reply, so the page's call fails instead of waiting forever. The id is spread
// in last and overrides any id within the answer. Delivery compares origins at the moment it runs:
// if the page has since moved elsewhere, the event is withheld and the result is false.
const char* const kPrivilegedBridgeScript = R"JS((() => {
  'use strict';
  const doc = document;
  const channel = window.webkit.messageHandlers.quillory;
  const answer = (id, reply) => {
    doc.dispatchEvent(new CustomEvent('quillory:reply', { detail: JSON.stringify({ ...reply, id }) }));
  };

  doc.addEventListener('quillory:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try { id = JSON.parse(event.detail).id; } catch { return; }
    channel.postMessage(event.detail).then(
      (text) => {
        let reply;
        try { reply = JSON.parse(text); } catch { reply = { ok: false, error: 'malformed answer from the shell' }; }
        answer(id, reply);
      },
      (error) => answer(id, { ok: false, error: String((error && error.message) || error) }));
  });

  const origin = () => location.protocol + '//' + location.host;
  Object.defineProperty(globalThis, '__quilloryDeliver', {
    value: (detail, expected) => {
      if (origin() !== expected) return false;
      doc.dispatchEvent(new CustomEvent('quillory:event', { detail }));
      return true;
    },
  });
})();
)JS";

// Here postMessage returns nothing, so replies arrive as separate messages and are matched by the
// id in their envelope. The answer inside is parsed a second time, while an event's detail is
// passed on as text for the page script to parse. An event for another origin is dropped without a
// report.
const char* const kWebView2ChannelScript = R"JS((() => {
  'use strict';
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const doc = document;
  const channel = window.chrome.webview;
  doc.addEventListener('quillory:call', (event) => {
    if (typeof event.detail === 'string') channel.postMessage(event.detail);
  });
  const origin = () => location.protocol + '//' + location.host;
  channel.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    if (message.kind === 'reply') {
      let answer;
      try { answer = JSON.parse(message.answer); } catch { answer = { ok: false, error: 'malformed answer from the shell' }; }
      doc.dispatchEvent(new CustomEvent('quillory:reply', { detail: JSON.stringify({ ...answer, id: message.id }) }));
    } else if (message.kind === 'event' && message.origin === origin()) {
      doc.dispatchEvent(new CustomEvent('quillory:event', { detail: message.detail }));
    }
  });
})();
)JS";

// Has to run as a function body, with detail and origin as its parameters. The typeof test gives
// false, not a ReferenceError, where the privileged script has not run.
const char* const kDeliverEventBody =
    "return typeof __quilloryDeliver === 'function' ? __quilloryDeliver(detail, origin) : false;";

}  // namespace quillory::shell
