/*
 * No-device page: the empty-state picture, or, within 3000 ms of a device reset
 * (App.reset), the reconnect notice. Uses the shell page's App and Quibra.
 *
 * As the frame's first page it is up before the core has said which devices there are, and may
 * even be up before the shell page's own script has run (App not there yet); the picture waits
 * for the list either way (App.listed, else the shell calls onNoDevice), so a user whose mouse
 * is plugged in never sees "no device" before the mouse's page.
 *
 * A device that restarts is back within a few seconds, and then the shell shows its page; a
 * notice still up after RESET_WAIT_MS would promise a device that is not coming, so the page
 * then shows that there is none.
 */
var App;
var Quibra;
var RESET_WAIT_MS = 10000;

$(function () {
  'use strict';
  var shell = window.parent !== window ? window.parent : null;
  App = shell && shell.App;
  Quibra = shell && shell.Quibra;

  // No back navigation inside the frame.
  history.pushState(null, '', location.href);
  window.addEventListener('popstate', function () {
    history.pushState(null, '', location.href);
  });

  if (App) App.setLanguage();

  function show(resetting) {
    $('#device_reset').toggleClass('hidden', !resetting);
    $('#no_device').toggleClass('hidden', resetting);
  }
  var resetting = !!(App && App.reset);
  if (resetting) {
    show(true);
    setTimeout(function () { show(false); }, RESET_WAIT_MS);
  } else if (!shell || (App && App.listed)) {
    show(false);
  } else {
    window.onNoDevice = function () {
      window.onNoDevice = null;
      App = shell.App;
      Quibra = shell.Quibra;
      show(false);
    };
  }
});

$(document).on('keydown', function (e) {
  'use strict';
  var quibra = Quibra || (window.parent !== window && window.parent.Quibra);
  if (e.originalEvent.code === 'Escape' && !e.originalEvent.repeat && quibra) quibra.closeApp();
});
