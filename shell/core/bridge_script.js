// The page side of the command bridge, installed at document start before any
// page script. The shell puts this run's invocation key in place of the token
// below (a JS string literal).
//
// window.__VELMORA_BRIDGE__ = { invoke, transformCallback, unregisterCallback, runCallback }
//
// A call is a POST to velmora-ipc://localhost/<percent-encoded command> carrying
// the two callback ids and the key in headers; the reply's Velmora-Outcome
// header says "ok" or "error" and its content type says how to read the body.
// When the web view blocks the command scheme, every later call goes through
// the "velmora" script-message handler instead, and the shell answers by
// calling runCallback.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELMORA_BRIDGE__')) return;

  var INVOKE_KEY = __VELMORA_INVOKE_KEY__;
  var SERIALIZE_HOOK = '__VELMORA_TO_IPC__';
  var CHANNEL_DATA_KEY = '__velmoraChannelData';
  var CHANNEL_FETCH = 'plugin:__channel__|fetch';
  var COMMAND_BASE = 'velmora-ipc://localhost/';

  var callbacks = new Map();
  var schemeBlocked = false;

  function randomId() {
    var a = new Uint32Array(1);
    window.crypto.getRandomValues(a);
    return a[0];
  }

  function transformCallback(fn, once) {
    var id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(id, { fn: typeof fn === 'function' ? fn : function () {}, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function isChannelData(data) {
    return (
      data !== null &&
      typeof data === 'object' &&
      !Array.isArray(data) &&
      Object.prototype.hasOwnProperty.call(data, CHANNEL_DATA_KEY) &&
      Object.keys(data).length === 1
    );
  }

  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) {
      console.warn(
        '[velmora] no callback with id ' + id + ' (the page was probably reloaded while a call was running)',
      );
      return;
    }
    if (entry.once) callbacks.delete(id);
    if (isChannelData(data)) {
      // A large channel message: the shell keeps it until the page fetches it.
      invoke(CHANNEL_FETCH, { id: data[CHANNEL_DATA_KEY] }).then(
        function (payload) {
          entry.fn(payload);
        },
        function (error) {
          console.error('[velmora] could not fetch channel data:', error);
        },
      );
      return;
    }
    entry.fn(data);
  }

  function isRawBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
  }

  function toBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return Uint8Array.from(value);
  }

  // JSON with the bridge's replacements applied at every level.
  function replacer(_key, value) {
    if (value === null || typeof value !== 'object') return value;
    if (typeof value[SERIALIZE_HOOK] === 'function') return value[SERIALIZE_HOOK]();
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value instanceof Uint8Array) return Array.from(value);
    return value;
  }

  function encodeJson(args) {
    var text = JSON.stringify(args, replacer);
    return text === undefined ? 'null' : text;
  }

  function plainHeaders(headers) {
    var out = {};
    if (headers)
      new Headers(headers).forEach(function (v, k) {
        out[k] = v;
      });
    return out;
  }

  function postMessageCall(cmd, callback, error, args, options) {
    // Script messages carry no ArrayBuffer: raw bytes travel as an array of numbers.
    var payload = isRawBytes(args) ? Array.from(toBytes(args)) : JSON.parse(encodeJson(args));
    var message = {
      cmd: cmd,
      callback: callback,
      error: error,
      payload: payload,
      options: Object.assign({}, options, { headers: plainHeaders(options.headers), customProtocolIpcBlocked: true }),
      invokeKey: INVOKE_KEY,
    };
    window.webkit.messageHandlers.velmora.postMessage(message);
  }

  function readBody(response) {
    var type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  function schemeCall(cmd, callback, error, args, options) {
    var headers = new Headers(options.headers || undefined);
    var body;
    if (isRawBytes(args)) {
      body = toBytes(args);
      headers.set('Content-Type', 'application/octet-stream');
    } else {
      body = encodeJson(args);
      headers.set('Content-Type', 'application/json');
    }
    headers.set('Velmora-Callback', String(callback));
    headers.set('Velmora-Error', String(error));
    headers.set('Velmora-Invoke-Key', INVOKE_KEY);

    fetch(COMMAND_BASE + encodeURIComponent(cmd), { method: 'POST', body: body, headers: headers }).then(
      function (response) {
        var outcome = response.headers.get('Velmora-Outcome');
        if (outcome !== 'ok' && outcome !== 'error') {
          // Not an answer of the shell's: the call stays pending.
          console.warn('[velmora] reply to ' + cmd + ' carries no outcome');
          return;
        }
        return readBody(response).then(
          function (data) {
            runCallback(outcome === 'ok' ? callback : error, data);
          },
          function (e) {
            runCallback(error, 'could not read the reply to ' + cmd + ': ' + String(e));
          },
        );
      },
      function () {
        // The web view refused the command scheme: use script messages from now on.
        schemeBlocked = true;
        sendCall(cmd, callback, error, args, options);
      },
    );
  }

  function sendCall(cmd, callback, error, args, options) {
    if (schemeBlocked) postMessageCall(cmd, callback, error, args, options);
    else schemeCall(cmd, callback, error, args, options);
  }

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    if (options === undefined || options === null) options = {};
    return new Promise(function (resolve, reject) {
      var callback = transformCallback(function (value) {
        unregisterCallback(error);
        resolve(value);
      }, true);
      var error = transformCallback(function (value) {
        unregisterCallback(callback);
        reject(value);
      }, true);
      try {
        sendCall(cmd, callback, error, args, options);
      } catch (e) {
        unregisterCallback(callback);
        unregisterCallback(error);
        reject(e instanceof Error ? e.message : String(e));
      }
    });
  }

  Object.defineProperty(window, '__VELMORA_BRIDGE__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
