// Page side of the shell, installed before the page's own scripts. Every document of the app
// (its frames too) keeps the browser's own keys, menu and zoom from the user; the top document
// alone gets `dialog` at once and `astilectron` once it is parsed (DOM event
// "astilectron-ready"). Page -> core goes through the binding __toviSend as {id, cb, message}
// (id and cb first, so they can be read even from a message that cannot be); core -> page comes
// back through __toviDeliver.
(function () {
  'use strict';
  var APP_ORIGIN = 'http://tovi.invalid';
  var send = window.__toviSend;
  var sendLayout = window.__toviLayout;
  try { delete window.__toviSend; } catch (e) { /* not configurable: leave it */ }
  try { delete window.__toviLayout; } catch (e) { /* not configurable: leave it */ }
  if (location.origin !== APP_ORIGIN) return; // pages from elsewhere get nothing

  // In an application window the browser hands every key to the page first and acts only on
  // what the page leaves alone. The page's own handlers still see every event; only the
  // browser's default goes.
  var EDIT_KEYS = { 65: 1, 67: 1, 86: 1, 88: 1, 89: 1, 90: 1 }; // A C V X Y Z: select, copy, paste, cut, undo, redo
  function isBrowserKey(e) {
    var key = e.key || '';
    if (e.getModifierState && e.getModifierState('AltGraph')) return false; // typing a character
    if (/^F\d+$/.test(key) || key.indexOf('Browser') === 0) return true; // help, find, reload, caret, full screen...
    if (key === 'Escape') return e.shiftKey; // Shift+Esc: the task manager; Escape itself is the page's
    if (!e.ctrlKey && !e.altKey && !e.metaKey) return false;
    if (/^(Control|Alt|Shift|Meta|OS)$/.test(key)) return false; // a modifier on its own
    if (e.ctrlKey && !e.altKey && !e.metaKey) {
      // Editing in text fields: the usual keys, paste as plain text, redo, moving by words.
      if (EDIT_KEYS[e.keyCode] && (!e.shiftKey || e.keyCode === 86 || e.keyCode === 90)) return false;
      if (/^(Arrow(Left|Right|Up|Down)|Home|End|Backspace|Insert)$/.test(key)) return false;
      if (key === 'Delete' && !e.shiftKey) return false;
    }
    return true; // zoom, print, save, find, tabs, windows, history, developer tools...
  }
  function inLink(target) {
    return !!(target && target.closest && target.closest('a[href], area[href]'));
  }
  window.addEventListener('keydown', function (e) {
    if (isBrowserKey(e)) e.preventDefault();
  }, true);
  window.addEventListener('wheel', function (e) {
    if (e.ctrlKey) e.preventDefault(); // zoom (a touchpad's pinch comes as this too)
  }, { capture: true, passive: false });
  window.addEventListener('contextmenu', function (e) {
    e.preventDefault(); // the browser's menu: back, reload, save, print, inspect...
  }, true);
  // A link opened in a new tab or window, or saved.
  window.addEventListener('click', function (e) {
    if ((e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) && inLink(e.target)) e.preventDefault();
  }, true);
  window.addEventListener('auxclick', function (e) {
    if (inLink(e.target)) e.preventDefault();
  }, true);

  if (window.top !== window || typeof send !== 'function') return; // frames get nothing more

  // Each document numbers its requests from a random start: answers are evaluated in whatever
  // document is current, so one still on its way when the page reloads reaches the new
  // document, where it must not match a request of its own. Below 2^52, so every id stays an
  // exact integer.
  var nextId = 1 + Math.floor(Math.random() * 4503599627370496);
  var pending = {}; // id -> function(answer)

  function post(envelope, answer) {
    var head = { id: 0, cb: false };
    if (answer) {
      head.id = nextId++;
      head.cb = true;
      pending[head.id] = answer;
    }
    for (var key in envelope) head[key] = envelope[key];
    send(JSON.stringify(head));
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
