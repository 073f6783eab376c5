// Injected by the window shell into every page it hosts, at document start, before any
// script of the page. The handler is captured here so that a page script replacing
// `window.webkit` cannot intercept later calls. Only JSON text crosses to the shell; answers
// come back as JSON text as well, so values and error texts arrive exactly as the command
// produced them. Before the program quits, the shell runs `runQuitHandlers()` and waits a
// bounded moment for what it gives: the page's own handlers (`onQuit`) keep its work there.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__KELDRIN__")) return;
  const handler =
    window.webkit &&
    window.webkit.messageHandlers &&
    window.webkit.messageHandlers.keldrin_ipc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const callbacks = new Map();
  let nextId = 1;
  const quitHandlers = new Set();

  function encode(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view =
        args instanceof ArrayBuffer
          ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return JSON.stringify({ cmd: String(cmd), bytes: Array.from(view) });
    }
    return JSON.stringify({
      cmd: String(cmd),
      args: args === undefined ? {} : args,
    });
  }

  function invoke(cmd, args) {
    let text;
    try {
      text = encode(cmd, args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(text).then(function (reply) {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
      throw answer.err;
    });
  }

  function transformCallback(fn, once) {
    const id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(ids, event) {
    for (const id of ids) {
      const entry = callbacks.get(id);
      if (!entry) continue;
      if (entry.once) callbacks.delete(id);
      try {
        entry.fn(event);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // The handler stays registered until the answer is called.
  function onQuit(handler) {
    const entry = { handler: handler };
    quitHandlers.add(entry);
    return function () {
      quitHandlers.delete(entry);
    };
  }

  // Settles once every handler has; a handler that throws or rejects holds back no other.
  function runQuitHandlers() {
    const running = Array.from(quitHandlers, function (entry) {
      try {
        return Promise.resolve(entry.handler());
      } catch (e) {
        return Promise.reject(e);
      }
    });
    return Promise.allSettled(running).then(function (results) {
      for (const result of results) {
        if (result.status === "rejected") console.error(result.reason);
      }
      return null;
    });
  }

  Object.defineProperty(window, "__KELDRIN__", {
    value: Object.freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      deliver,
      onQuit,
      runQuitHandlers,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
