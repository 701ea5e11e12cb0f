/*
 * Boot-loader page: the device shown is in its boot loader. It runs no firmware, so there is
 * nothing to configure; the page says that it waits for its firmware and whether the footer's
 * Update can write it (only when the model's image is there). While its firmware is being
 * written (App.upgrading()), it says that instead, and that the device must stay connected.
 * Uses the shell page's App and Quibra.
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

  if (!App || !Quibra) return;
  var upgrade = App.upgrading();
  var device = upgrade ? upgrade.device : App.devices[App.deviceID];
  var modelID = device && device.Model ? String(device.Model.ModelID) : '';
  // The model's own picture of the device, as its page draws it; nothing when there is none.
  $('#boot_loader_device').on('error', function () { $(this).addClass('hidden'); });
  if (modelID) $('#boot_loader_device').attr('src', 'device/' + encodeURIComponent(modelID) + '/img/device_panel.png');
  else $('#boot_loader_device').addClass('hidden');
  if (upgrade) {
    $('#boot_loader_title').attr('ovix-lang', 'boot_loader_writing');
    $('#boot_loader_next').attr('ovix-lang', 'boot_loader_keep_connected');
  }
  App.setLanguage();
  if (upgrade) return;
  Quibra.hasFirmware(modelID, function (there) {
    var key = there ? 'boot_loader_update' : 'upgrade_error_firmware_file';
    $('#boot_loader_next').attr('ovix-lang', key).text(App.getLanguage(key) || '');
  });
});

$(document).on('keydown', function (e) {
  'use strict';
  if (e.originalEvent.code === 'Escape' && !e.originalEvent.repeat && Quibra) Quibra.closeApp();
});
