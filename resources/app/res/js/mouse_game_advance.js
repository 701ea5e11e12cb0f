/*
 * Mouse page: advanced panel. Report rates per mode, sleep times, lift-off distance and
 * switches of the device ("SetReportRate", "SetAdvanceSetting", from the device state), and
 * the operating system's mouse settings ("GetSystemConfig"/"SetSystemConfig").
 */
(function (window, $, MousePage) {
  'use strict';

  var RATES = ['125Hz', '250Hz', '500Hz', '1000Hz'];
  var PRIMARY_SLEEP = ['10s', '30s', '60s', '120s', '180s', '300s', '600s'];
  var DEEP_SLEEP = ['5min', '10min', '15min', '20min', '30min', '40min', '60min'];
  var ALTITUDES = ['1mm', '2mm', '3mm', '4mm'];
  var SLEEPS = [['WLPrimarySleep', '#wl_primary_sleep'], ['WLDeepSleep', '#wl_deep_sleep'],
    ['BLEPrimarySleep', '#ble_primary_sleep'], ['BLEDeepSleep', '#ble_deep_sleep']];
  var SWITCHES = [['UltraLowDelay', '#ultralow_delay'], ['UltraLowPower', '#ultralow_power'],
    ['RippleControl', '#ripple_control'], ['MoveWakeUp', '#move_wakeup']];
  var DOUBLE_CLICK_SLOW = 900;
  var DOUBLE_CLICK_FAST = 200;
  var DOUBLE_CLICK_STEP = 70;
  var WHEEL_ONE_PAGE = -1;
  var WHEEL_LINES_DEFAULT = 3;

  function choices($row, texts, cls) {
    $row.empty();
    $.each(texts, function (code, text) {
      $row.append($('<span></span>').addClass(cls).attr('data-code', code).text(text));
    });
  }

  function options($choice, texts) {
    $choice.empty();
    $.each(texts, function (code, text) { $choice.append($('<option></option>').val(String(code)).text(text)); });
  }

  function markChoice($row, code) {
    $row.children().removeClass('active');
    $row.children('[data-code="' + Number(code) + '"]').addClass('active');
  }

  // ---- device values ----

  MousePage.markReportRates = function (info) {
    var mode = MousePage.activeMode();
    if (!info) return;
    if (MousePage.holdsMode(info.USBReports, mode)) markChoice($('#usb_report_rate'), info.USBReports[mode]);
    if (MousePage.holdsMode(info.WLReports, mode)) markChoice($('#wl_report_rate'), info.WLReports[mode]);
  };

  MousePage.showAdvanceSetting = function (advance) {
    if (!advance) return;
    $.each(SLEEPS, function (_, s) { $(s[1]).val(String(Number(advance[s[0]]) || 0)); });
    markChoice($('#silent_altitude'), Number(advance.SilentAltitude) || 0);
    $.each(SWITCHES, function (_, s) { $(s[1]).prop('checked', !!advance[s[0]]); });
  };

  function setReportRate() {
    var info = MousePage.info();
    if (!info || !$.isArray(info.USBReports) || !$.isArray(info.WLReports)) return;
    MousePage.sendDevice('SetReportRate', 'setReportRate',
      { USBReports: info.USBReports.slice(), WLReports: info.WLReports.slice() });
  }

  function setAdvanceSetting(altitude) {
    var info = MousePage.info();
    var advance = info ? info.AdvanceSetting : null;
    if (!advance) return;
    if (altitude !== undefined) advance.SilentAltitude = altitude;
    $.each(SLEEPS, function (_, s) { advance[s[0]] = Number($(s[1]).val()) || 0; });
    $.each(SWITCHES, function (_, s) { advance[s[0]] = $(s[1]).prop('checked'); });
    MousePage.sendDevice('SetAdvanceSetting', 'setAdvanceSetting', MousePage.clone(advance));
  }

  function initDevice() {
    choices($('#usb_report_rate'), RATES, 'rate-choice');
    choices($('#wl_report_rate'), RATES, 'rate-choice');
    $.each([['#usb_report_rate', 'USBReports'], ['#wl_report_rate', 'WLReports']], function (_, row) {
      $(row[0]).on('click', '.rate-choice', function () {
        if ($(this).hasClass('active')) return;
        var code = Number($(this).attr('data-code'));
        $(this).addClass('active').siblings().removeClass('active');
        var info = MousePage.info();
        var mode = MousePage.activeMode();
        if (info && MousePage.holdsMode(info[row[1]], mode)) info[row[1]][mode] = code;
        setReportRate();
      });
    });
    options($('#wl_primary_sleep'), PRIMARY_SLEEP);
    options($('#ble_primary_sleep'), PRIMARY_SLEEP);
    options($('#wl_deep_sleep'), DEEP_SLEEP);
    options($('#ble_deep_sleep'), DEEP_SLEEP);
    choices($('#silent_altitude'), ALTITUDES, 'altitude-choice');
    $('#silent_altitude').on('click', '.altitude-choice', function () {
      var code = Number($(this).attr('data-code'));
      $(this).addClass('active').siblings().removeClass('active');
      setAdvanceSetting(code);
    });
    $('#wl_primary_sleep, #wl_deep_sleep, #ble_primary_sleep, #ble_deep_sleep').on('change', function () {
      setAdvanceSetting();
    });
    $('#ultralow_delay, #ultralow_power, #ripple_control, #move_wakeup').on('change', function () {
      setAdvanceSetting();
    });
    var info = MousePage.info();
    if (info && info.AdvanceSetting) MousePage.showAdvanceSetting(info.AdvanceSetting);
    var advance = MousePage.modelConfig().Advance;
    if (advance && typeof advance === 'object') {
      if ('SilentAltitude' in advance && advance.SilentAltitude === false) $('#silent_altitude_block').addClass('hidden');
      if ('UltralowDelay' in advance && advance.UltralowDelay === false) $('#ultralow_delay_block').addClass('hidden');
    }
  }

  // ---- system values ----

  function setSystemConfig() {
    var system = MousePage.config.systemConfig;
    if (!system) return;
    var payload = MousePage.clone(system);
    MousePage.send('system', 'SetSystemConfig', function (done) {
      MousePage.Quibra.setSystemConfig(payload, function (answer) {
        MousePage.logAnswer('SetSystemConfig', answer);
        if (answer === true) {
          done();
          return;
        }
        // The system kept some or none of it: the controls show what holds, read anew.
        MousePage.Quibra.getSystemConfig(function (held) {
          if (isRecord(held)) {
            MousePage.config.systemConfig = held;
            showSystemConfig(held);
          }
          if (MousePage.App && MousePage.App.warning) MousePage.App.warning(MousePage.T('system_config_failed'));
          done();
        });
      });
    });
  }

  function isRecord(value) {
    return !!value && typeof value === 'object' && !$.isArray(value);
  }

  function clamp(value, low, high) {
    return Math.min(high, Math.max(low, value));
  }

  function showSystemConfig(system) {
    MousePage.setSlider($('#mouse_move_speed'), Number(system.MouseSpeed));
    $('#pointer_accuracy').prop('checked', !!system.PointerAccuracy);
    if (Number(system.WheelScrollLines) === WHEEL_ONE_PAGE) {
      $('input[name="wheel_speed"][value="1"]').prop('checked', true);
      $('#wheel_scrolling').prop('disabled', true).val(String(WHEEL_LINES_DEFAULT));
    } else {
      $('input[name="wheel_speed"][value="0"]').prop('checked', true);
      $('#wheel_scrolling').prop('disabled', false).val(String(Number(system.WheelScrollLines)));
    }
    // A time outside the slider's range is limited here and sent so with the next change.
    system.DoubleClickTime = clamp(Number(system.DoubleClickTime) || 0, DOUBLE_CLICK_FAST, DOUBLE_CLICK_SLOW);
    MousePage.setSlider($('#double_click_speed'),
      clamp(Math.floor((DOUBLE_CLICK_SLOW - system.DoubleClickTime) / DOUBLE_CLICK_STEP), 0, 10));
  }

  function initSystem() {
    MousePage.slider($('#mouse_move_speed'), function (value) {
      var system = MousePage.config.systemConfig;
      if (!system) return;
      system.MouseSpeed = value;
      setSystemConfig();
    });
    $('#pointer_accuracy').on('change', function () {
      var system = MousePage.config.systemConfig;
      if (!system) return;
      system.PointerAccuracy = $(this).prop('checked');
      setSystemConfig();
    });
    $('input[name="wheel_speed"]').on('click', function () {
      var system = MousePage.config.systemConfig;
      if (!system) return;
      if ($(this).val() === '1') {
        system.WheelScrollLines = WHEEL_ONE_PAGE;
        $('#wheel_scrolling').prop('disabled', true);
      } else {
        var text = $('#wheel_scrolling').val();
        // An empty field has no number to send: the lines keep what they held.
        if (text !== '') system.WheelScrollLines = Number(text);
        else if (system.WheelScrollLines === WHEEL_ONE_PAGE) system.WheelScrollLines = WHEEL_LINES_DEFAULT;
        $('#wheel_scrolling').prop('disabled', false);
      }
      setSystemConfig();
    });
    $('#wheel_scrolling').on('input', function () {
      var text = $(this).val().replace(/[^0-9]/g, '');
      if (text === '') {
        $(this).val('');
        return;
      }
      var value = clamp(Number(text), 1, 100);
      $(this).val(String(value));
      var system = MousePage.config.systemConfig;
      if (!system || !$('input[name="wheel_speed"][value="0"]').prop('checked')) return;
      system.WheelScrollLines = value;
      setSystemConfig();
    });
    MousePage.slider($('#double_click_speed'), function (value) {
      var system = MousePage.config.systemConfig;
      if (!system) return;
      system.DoubleClickTime = DOUBLE_CLICK_SLOW - DOUBLE_CLICK_STEP * value;
      setSystemConfig();
    });
    MousePage.Quibra.getSystemConfig(function (answer) {
      if (!isRecord(answer)) return;
      MousePage.config.systemConfig = answer;
      showSystemConfig(answer);
    });
  }

  MousePage.initAdvanceSetting = function () {
    initDevice();
    initSystem();
  };
})(window, jQuery, window.MousePage);
