/*
 * No-device page: the empty-state picture, or, within 3000 ms of a device reset
 * (App.reset), the reconnect notice. Uses the shell page's App and Quibra.
 */
var App;
var Quibra;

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

  var resetting = !!(App && App.reset);
  $('#device_reset').toggleClass('hidden', !resetting);
  $('#no_device').toggleClass('hidden', resetting);
});

$(document).on('keydown', function (e) {
  'use strict';
  if (e.originalEvent.code === 'Escape' && !e.originalEvent.repeat && Quibra) Quibra.closeApp();
});
