/*
 * Mouse configuration page (framed in the shell page's `main`): start-up, the mode buttons,
 * the settings tabs, the device's own reports and Escape. The panels live in
 * mouse_game_light.js, mouse_game_dpi.js, mouse_game_advance.js and mouse_game_keys.js;
 * their shared state and helpers in mouse_game_common.js.
 *
 * The page keeps nothing between loads; the device state it edits is the shell's
 * `App.devices[App.deviceID].Info`, which the shell replaces at every report of the device.
 */
(function (window, $, MousePage) {
  'use strict';

  var MouseConfig = MousePage.config;

  function markModeValues(info) {
    MousePage.markDPILevel(info);
    MousePage.markReportRates(info);
  }

  // Each tab is set up with its click handler in its first call, and before the window's
  // "load" (which may come before the document-ready handlers run): the UI kit's automatic
  // set-up at "load" would otherwise create it without one and ask for its disabled
  // picture, which the artwork does not have.
  function initSetTab() {
    var $tabs = $('.set_tab');
    $tabs.each(function () {
      var $tab = $(this);
      $tab.ximagebutton({
        onClick: function () {
          if ($tab.hasClass('active')) return;
          $tabs.not($tab).ximagebutton('inactive');
          $tab.ximagebutton('active');
          $('.set-panel').addClass('hidden');
          $('#' + $tab.attr('data-panel')).removeClass('hidden');
        },
      });
    });
    $('#set_tab_dpi').ximagebutton('active');
    $('#set_dpi').removeClass('hidden');
    $('#set_advance').addClass('hidden');
  }

  function initModeProcess() {
    var info = MousePage.info();
    var $buttons = $('.key_layer');
    var start = info && info.Mode !== undefined && info.Mode !== null ? Number(info.Mode) : 0;
    $buttons.removeClass('active').filter('[data-mode="' + start + '"]').addClass('active');
    if (!$buttons.filter('.active').length) $buttons.first().addClass('active');
    MousePage.applyStartLevel();
    markModeValues(info);
    $buttons.on('click', function () {
      var $button = $(this);
      if ($button.hasClass('active')) return;
      $buttons.removeClass('active');
      $button.addClass('active');
      var mode = Number($button.attr('data-mode'));
      // The shell's copy of the device takes the mode, as it takes the per-mode values the panels
      // change: the mouse reports no mode it was told to take, and the page loaded next (after
      // the macro manager, say) starts from that copy.
      var info = MousePage.info();
      if (info) info.Mode = mode;
      MousePage.showKeys(mode);
      MousePage.fillDefaultMap(mode);
      MousePage.sendDevice('SetMode', 'setMode', mode);
      markModeValues(MousePage.info());
    });
    MousePage.getConfigData();
  }

  function initUI() {
    MousePage.initDevice();
    MousePage.initLEColor();
    MousePage.initLEList();
    MousePage.initLESetting();
    MousePage.initDPISetting();
    MousePage.initAdvanceSetting();
    MousePage.initKeyFunction();
    MousePage.initKeyProcess();
    MousePage.initKeyDefine();
    MousePage.initMacro();
    initModeProcess();
  }

  function pairedOffline(info) {
    var device = MousePage.device();
    return !!(device && device.RFDevice && !(info && info.Mouse && info.Mouse.Online));
  }

  // A report of the device shown, with its new state; the shell still holds the old one.
  window.onDeviceChanged = function (deviceKey, info) {
    if (!info) return;
    var device = MousePage.device();
    if (device && device.RFDevice) {
      if (!(info.Mouse && info.Mouse.Online)) {
        $('#offline_mask').removeClass('hidden');
        return;
      }
      $('#offline_mask').addClass('hidden');
      var old = device.Info;
      if (!old || !old.Mouse || !old.Mouse.Online) MousePage.reloadDPISetting(info);
    }
    if (info.LEDEffect) MousePage.showLEDEffect(info.LEDEffect);
    markModeValues(info);
    if (info.AdvanceSetting) MousePage.showAdvanceSetting(info.AdvanceSetting);
  };

  function blockBackNavigation() {
    window.history.pushState(null, '', window.location.href);
    $(window).on('popstate', function () {
      window.history.pushState(null, '', window.location.href);
    });
  }

  initSetTab(); // the tabs are above this script in the document

  $(function () {
    MousePage.App = window.parent.App;
    MousePage.Quibra = window.parent.Quibra;
    window.App = MousePage.App;
    window.Quibra = MousePage.Quibra;
    blockBackNavigation();
    $('img, input[type="image"]').attr('draggable', 'false');
    initUI();
    if (pairedOffline(MousePage.info())) $('#offline_mask').removeClass('hidden');
    MousePage.App.setLanguage();
  });

  $(window.document).on('keydown', function (e) {
    var event = e.originalEvent;
    if (!event || event.repeat) return;
    if (MousePage.comboShown()) {
      e.preventDefault();
      MousePage.captureKey(event);
      return;
    }
    if (event.code === 'Escape' && MousePage.Quibra) MousePage.Quibra.closeApp();
  });

  window.MouseConfig = MouseConfig;
})(window, jQuery, window.MousePage);
