/*
 * No-device page: the empty-state picture, or, within 3000 ms of a device reset
 * (App.reset), the reconnect notice. Uses the shell page's App and Quibra.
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
  show(resetting);
  if (resetting) setTimeout(function () { show(false); }, RESET_WAIT_MS);
});

$(document).on('keydown', function (e) {
  'use strict';
  if (e.originalEvent.code === 'Escape' && !e.originalEvent.repeat && Quibra) Quibra.closeApp();
});
