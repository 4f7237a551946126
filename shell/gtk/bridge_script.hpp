#pragma once

// The page's side of the bridge, injected at document start in the top frame of
// the app's own page only.
//
//   window.__VELMORA__.invoke(cmd, args)  -> Promise: fulfilled with the JSON answer,
//                                            rejected with the reason (a text for errors)
//   window.__VELMORA__.listen(name, fn)   -> Promise<unlisten>; fn(payload) for each event
//   window.__VELMORA__.__answer(id, ok, value), __emit(name, payload): called by the shell
//
// Requests go to the one message handler as {id, cmd, args}. Ids start at a random
// number on each page load, so an answer meant for a page that reloaded never
// settles a call of the new page.

namespace velmora::shell::gtk {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__VELMORA__) return;
  const channel = window.webkit.messageHandlers.velmora;
  const pending = new Map();
  const listeners = new Map();
  let nextId = crypto.getRandomValues(new Uint32Array(1))[0];
  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage({ id, cmd, args });
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  const listen = async (name, handler) => {
    const id = await invoke("event.listen", { event: name });
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return async () => {
      const handlers = listeners.get(name);
      if (!handlers || !handlers.delete(id)) return;
      if (handlers.size === 0) listeners.delete(name);
      await invoke("event.unlisten", { event: name, id });
    };
  };
  const __answer = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
  };
  const __emit = (name, payload) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  window.__VELMORA__ = { invoke, listen, __answer, __emit };
})();)JS";

}  // namespace velmora::shell::gtk
