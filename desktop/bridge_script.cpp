/*
 * Holds the page's half of the command bridge and builds the scripts that push events into it. A
 * command travels as JSON text through WebKit's message channel and settles a promise with the
 * answer; an event travels the other way, as a call that hands its payload to the listeners
 * registered under its name.
 */
#include "bridge_script.h"

#include <string>

#include "json/writer.h"

namespace vantrel::desktop {

// Listeners are kept by event name, then by a running number, so one handler registered twice is
// called twice and each registration is removed on its own. Delivery goes over a copy of the list,
// so a handler may unsubscribe during it, and one that throws does not stop the rest. Both window
// properties are fixed once defined; running the script again in the same document would throw.
const std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'vantrel:' || location.host !== 'app') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let next = 1;

  // Every answer is one JSON text: {"ok": value} or {"err": text}. A failed command rejects
  // with the text itself, as the interface expects.
  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message || error));
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });
  }

  function listen(event, handler) {
    const name = String(event);
    const id = next++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    });
  }

  function emit(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (error) { return; }
    for (const handler of Array.from(set.values())) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  }

  Object.defineProperty(window, '__VANTREL__', {
    value: Object.freeze({ desktop: true, invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__vantrelEmit', {
    value: emit, writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

std::string emit_script(std::string_view event, std::string_view payload_json) {
    // Both go in as JSON string literals, which are JavaScript string literals too.
    std::string script = "window.__vantrelEmit && window.__vantrelEmit(";
    json::append_quoted(script, event);
    script += ", ";
    // The payload is quoted as a whole: {"notice":5} goes in as "{\"notice\":5}", and the page
    // parses that text back into an object.
    json::append_quoted(script, payload_json);
    script += ");";
    return script;
}

}  // namespace vantrel::desktop
