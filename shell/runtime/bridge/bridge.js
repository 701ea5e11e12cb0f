// Page side of the shell, installed before the page's own scripts in the top document only.
// Gives the page `dialog` at once and `astilectron` once the document is parsed
// (DOM event "astilectron-ready"). Page -> core goes through the binding __toviSend as
// {id, cb, message}; core -> page comes back through __toviDeliver.
(function () {
  'use strict';
  var send = window.__toviSend;
  var sendLayout = window.__toviLayout;
  try { delete window.__toviSend; } catch (e) { /* not configurable: leave it */ }
  try { delete window.__toviLayout; } catch (e) { /* not configurable: leave it */ }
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

  // The window has no title bar: the page's drag area (CSS app-region: drag, cut by no-drag)
  // moves it. Reported whenever the layout changes: each element whose region differs from its
  // parent's, in document order.
  var lastLayout = '';
  var layoutPending = false;

  function appRegion(element) {
    var style = getComputedStyle(element);
    return style.getPropertyValue('app-region') || style.getPropertyValue('-webkit-app-region');
  }

  function reportLayout() {
    layoutPending = false;
    var regions = [];
    (function walk(element, parentRegion) {
      var region = appRegion(element);
      if ((region === 'drag' || region === 'no-drag') && region !== parentRegion) {
        var r = element.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) regions.push([r.left, r.top, r.width, r.height, region === 'drag']);
      }
      for (var child = element.firstElementChild; child; child = child.nextElementSibling) walk(child, region);
    })(document.documentElement, 'none');
    var layout = JSON.stringify({ scale: window.devicePixelRatio || 1, height: window.innerHeight, regions: regions });
    if (layout !== lastLayout) {
      lastLayout = layout;
      sendLayout(layout);
    }
  }

  function layoutChanged() {
    if (layoutPending) return;
    layoutPending = true;
    setTimeout(reportLayout, 50);
  }

  function watchLayout() {
    if (typeof sendLayout !== 'function') return;
    new MutationObserver(layoutChanged).observe(document.documentElement,
      { subtree: true, childList: true, attributes: true });
    window.addEventListener('resize', layoutChanged);
    window.addEventListener('load', layoutChanged);
    layoutChanged();
  }

  function ready() {
    watchLayout();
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
