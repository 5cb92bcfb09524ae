// The page's Notification API backed by the shell, installed at document
// start after the bridge script. While the permission is "default" (always,
// at the start of a page load) it asks the shell once whether the desktop
// shows notifications and sets the permission from the answer.
(function () {
  'use strict';
  var bridge = window.__VELMORA_BRIDGE__;
  if (!bridge) return;
  var permission = 'default';

  function fromAnswer(answer) {
    return answer === true ? 'granted' : answer === false ? 'denied' : 'default';
  }

  function fire(target, type) {
    var event = new Event(type);
    var handler = target['on' + type];
    if (typeof handler === 'function') handler.call(target, event);
    target.dispatchEvent(event);
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError("Failed to construct 'Notification': 1 argument required.");
      options = options || {};
      var fields = {
        title: String(title),
        body: options.body === undefined ? '' : String(options.body),
        icon: options.icon === undefined ? '' : String(options.icon),
        tag: options.tag === undefined ? '' : String(options.tag),
        lang: options.lang === undefined ? '' : String(options.lang),
        dir: options.dir === undefined ? 'auto' : String(options.dir),
        silent: options.silent === undefined ? null : !!options.silent,
        data: options.data === undefined ? null : options.data,
      };
      for (var key in fields) Object.defineProperty(this, key, { value: fields[key], enumerable: true });
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      var self = this;
      if (permission !== 'granted') {
        Promise.resolve().then(function () {
          fire(self, 'error');
        });
        return;
      }
      var sent = Object.assign({}, options, { title: fields.title });
      bridge.invoke('plugin:notification|notify', { options: sent }).then(
        function () {
          fire(self, 'show');
        },
        function (error) {
          console.error('[velmora] notification failed:', error);
          fire(self, 'error');
        },
      );
    }
    close() {}
    static get permission() {
      return permission;
    }
    static requestPermission(callback) {
      // Like the page's own, this never rejects: a refused request leaves the permission as it was.
      var asked = bridge.invoke('plugin:notification|request_permission').then(
        function (answer) {
          permission = typeof answer === 'string' ? answer : fromAnswer(answer);
          return permission;
        },
        function (error) {
          console.warn('[velmora] notification permission request failed:', error);
          return permission;
        },
      );
      if (typeof callback === 'function') asked.then(callback);
      return asked;
    }
  }

  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });

  if (permission === 'default') {
    bridge.invoke('plugin:notification|is_permission_granted').then(
      function (answer) {
        permission = fromAnswer(answer);
      },
      function (error) {
        console.warn('[velmora] notification permission query failed:', error);
      },
    );
  }
})();
