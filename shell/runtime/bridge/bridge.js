// Page side of the shell, installed before the page's own scripts in the top document only.
// Gives the page `dialog` at once and `astilectron` once the document is parsed
// (DOM event "astilectron-ready"). Page -> core goes through the binding __toviSend as
// {id, cb, message}; core -> page comes back through __toviDeliver.
(function () {
  'use strict';
  var send = window.__toviSend;
  try { delete window.__toviSend; } catch (e) { /* not configurable: leave it */ }
  if (window.top !== window || location.origin !== 'http://tovi.invalid' || typeof send !== 'function') {
    return; // frames and pages from elsewhere get nothing
  }

  var nextId = 1;
  var pending = {}; // id -> function(answer)

  function post(envelope, answer) {
    if (answer) {
      envelope.id = nextId++;
      envelope.cb = true;
      pending[envelope.id] = answer;
    } else {
      envelope.id = 0;
      envelope.cb = false;
    }
    send(JSON.stringify(envelope));
  }

  // The core pushes from the moment the window exists ("AppReady" among the first), before
  // the page had a chance to listen: pushes are held until it does, then handed over in order.
  // The first ones matter most (what comes later the page asks for anew), so once the queue is
  // full further pushes are dropped.
  var MAX_HELD = 1000;
  var listener = null;
  var held = [];
  var handingOver = false;

  function handOver() {
    while (held.length) {
      var message = held.shift();
      try {
        listener(message);
      } catch (e) {
        setTimeout(function () { throw e; }); // reported like any page error; the rest still come
      }
    }
    handingOver = false;
  }

  function push(message) {
    if (listener && !handingOver) {
      listener(message);
    } else if (held.length < MAX_HELD) {
      held.push(message);
    }
  }

  Object.defineProperty(window, '__toviDeliver', {
    value: function (delivery) {
      if (delivery.kind === 'answer') {
        var answer = pending[delivery.id];
        delete pending[delivery.id];
        if (answer) answer(delivery.message);
      } else if (delivery.kind === 'message') {
        push(delivery.message);
      }
    },
    writable: false,
    configurable: false,
  });

  function fileDialog(kind, args) {
    // Accepts (options) or (window, options), like the desktop kit's dialog module.
    var options = args.length > 1 && args[1] && typeof args[1] === 'object' ? args[1] : (args[0] || {});
    return new Promise(function (resolve, reject) {
      post({ dialog: kind, options: { title: options.title, filters: options.filters,
                                      defaultPath: options.defaultPath } },
           function (result) {
             // No dialog could be shown at all: a failure, as the desktop kit's module has it.
             if (result && typeof result.error === 'string') reject(new Error(result.error));
             else resolve(result);
           });
    });
  }

  window.dialog = {
    showOpenDialog: function () { return fileDialog('open', arguments); },
    showSaveDialog: function () { return fileDialog('save', arguments); },
  };

  function ready() {
    var listening = false;
    window.astilectron = {
      sendMessage: function (message, callback) {
        post({ message: message }, typeof callback === 'function' ? callback : null);
      },
      onMessage: function (callback) {
        if (listening) return;
        listening = true;
        listener = callback;
        // After the caller's own set-up has run, not in the middle of it.
        if (held.length) {
          handingOver = true;
          setTimeout(handOver, 0);
        }
      },
    };
    document.dispatchEvent(new Event('astilectron-ready'));
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();
