/*
 * Mouse page: DPI panel. Level count, eight level rows (colour, resolution, slider), the
 * active level per mode, level colours and the two snipe resolutions. Resolutions and active
 * levels go out with "SetDPI"; colours and snipe steps in the configuration block with
 * "SetConfigData" (only once the block has been read).
 */
(function (window, $, MousePage) {
  'use strict';

  var ROWS = 8;
  var MODES = 4;
  var DEFAULT_COUNT = 6;
  var NOT_IN_USE = 0xFF;
  var SWATCHES = ['#aa0000', '#00ff00', '#0055ff', '#ff55ff', '#ffff00', '#00ffff', '#ffffff', '#ffa500'];
  var POPUP_WIDTH = 142;
  var POPUP_ABOVE = 92;
  var PICKER_ABOVE = 175;

  var colourRow = -1; // the row whose colour the pop-up edits

  // The sensor's steps: the model configuration's sensor, else the one the device reports.
  function steps() {
    var S = MousePage.modelConfig().SensorInfo;
    if (!S) {
      var info = MousePage.info();
      S = info ? info.SensorInfo : null;
    }
    return S && $.isArray(S.DPIs) ? S.DPIs : null;
  }

  function dpiRecord() {
    var record = MousePage.modelConfig().DPI;
    return record && typeof record === 'object' ? record : null;
  }

  function sensorRecord(info) {
    var map = MousePage.modelConfig().DPIs;
    var id = info ? Number(info.SensorID) : 0;
    if (!map || typeof map !== 'object' || $.isArray(map) || !id) return null;
    var record = map[String(id)];
    return record && typeof record === 'object' ? record : null;
  }

  function $row(i) {
    return $('#dpi_level_' + i);
  }

  function count() {
    return Number($('#dpi_setting_levels').val()) || 0;
  }

  // Shows rows below `n`, hides the others. Tracked apart from the choice, which may show no
  // option when the device holds more levels than the model offers.
  var shownRows = DEFAULT_COUNT;
  function showRows(n) {
    shownRows = n;
    for (var i = 0; i < ROWS; i++) $row(i).toggleClass('hidden', i >= n);
  }

  function setCountChoice(n) {
    $('#dpi_setting_levels').val(String(n));
  }

  function setCountOptions(max) {
    var $choice = $('#dpi_setting_levels').empty();
    for (var n = 1; n <= max; n++) $choice.append($('<option></option>').val(String(n)).text(String(n)));
  }

  // Row i shows step k.
  function setRowStep(i, k) {
    var list = steps();
    if (!list || !list[k]) return;
    $row(i).find('.dpi-value').text(String(list[k].DPI));
    MousePage.setSlider($row(i).find('.dpi-slider'), k);
  }

  function stepOfResolution(dpi) {
    var list = steps() || [];
    for (var k = 0; k < list.length; k++) if (Number(list[k].DPI) === Number(dpi)) return k;
    return -1;
  }

  function stepOfValue(value) {
    var list = steps() || [];
    for (var k = 0; k < list.length; k++) if (Number(list[k].Value) === Number(value)) return k;
    return -1;
  }

  function paintRow(i, colour) {
    var $square = $row(i).find('.dpi-color');
    $square.attr('data-colour', colour || '').css('background-color', colour || '');
  }

  function paintLEDs(leds) {
    if (!$.isArray(leds)) return;
    $.each(leds, function (_, entry) {
      if (!entry) return;
      var i = Number(entry.Index);
      if (i >= 0 && i < ROWS) paintRow(i, MousePage.colour(entry.Value));
    });
  }

  function markActiveRow(info) {
    var mode = MousePage.activeMode();
    $('#dpi_rows .dpi-value').removeClass('active');
    if (info && MousePage.holdsMode(info.DPILevels, mode)) {
      $row(Number(info.DPILevels[mode])).find('.dpi-value').addClass('active');
    }
  }

  // Only a level the device state holds is marked: the row shown active is the one sent.
  function setActiveLevel(level) {
    var info = MousePage.info();
    var mode = MousePage.activeMode();
    if (!info || !MousePage.holdsMode(info.DPILevels, mode)) return;
    info.DPILevels[mode] = level;
    markActiveRow(info);
  }

  // Default resolutions of a record onto the rows; rows shown by their number.
  function applyDefaults(record) {
    var list = record.DPIs;
    setCountChoice(list.length);
    for (var i = 0; i < list.length && i < ROWS; i++) {
      var k = stepOfResolution(list[i]);
      if (k >= 0) setRowStep(i, k);
    }
    showRows(list.length);
  }

  // ---- sending ----

  // The four active levels the device holds: the device state's, else those of the device's
  // record in the core's device list (taken into the state, so the panel shows and edits
  // them like any others). `then(levels)`, or then(null) when neither has them.
  function deviceLevels(then) {
    var info = MousePage.info();
    if (info && fourLevels(info.DPILevels)) {
      then(info.DPILevels);
      return;
    }
    var key = MousePage.deviceKey();
    MousePage.Quibra.getDeviceList(function (devices) {
      var device = devices && typeof devices === 'object' ? devices[key] : null;
      var levels = device && device.Info ? device.Info.DPILevels : null;
      var state = MousePage.info();
      if (!fourLevels(levels) || !state) {
        then(null);
        return;
      }
      if (!fourLevels(state.DPILevels)) state.DPILevels = levels.slice();
      then(state.DPILevels);
    });
  }

  // An active level past the levels sent would point the mouse at a level it no longer has:
  // such a mode takes the last one, on the page (the device state) and on the mouse.
  function inRange(levels, count) {
    if (count <= 0) return;
    var moved = false;
    for (var m = 0; m < levels.length; m++) {
      if (Number(levels[m]) >= count) {
        levels[m] = count - 1;
        moved = true;
      }
    }
    if (moved) markActiveRow(MousePage.info());
  }

  function fourLevels(list) {
    return $.isArray(list) && list.length === MODES;
  }

  // "SetDPI" with the rows' steps and the device's four levels. Without the levels nothing
  // is sent: any other list would be refused, or would change the levels of other modes.
  function setDPI() {
    var list = steps();
    if (!list) return;
    var dpis = [];
    for (var i = 0; i < shownRows && i < ROWS; i++) {
      var k = Number($row(i).find('.dpi-slider').val());
      if (list[k]) dpis.push({ Level: Number(list[k].Level), DPI: Number(list[k].DPI), Value: Number(list[k].Value) });
    }
    var key = MousePage.deviceKey();
    MousePage.send('device', 'SetDPI', function (done) {
      deviceLevels(function (levels) {
        if (!levels) {
          MousePage.logAnswer('SetDPI', false);
          done();
          return;
        }
        inRange(levels, dpis.length);
        MousePage.Quibra.setDPI(key, { DPIs: dpis, DPILevels: levels.slice() }, function (answer) {
          MousePage.logAnswer('SetDPI', answer);
          done();
        });
      });
    });
  }

  function setConfigData() {
    var block = MousePage.config.configData;
    if (!block) return;
    var list = steps();
    if (list) {
      var plus = list[Number($('#snipe_dpi_plus').val())];
      var sub = list[Number($('#snipe_dpi_sub').val())];
      if (plus) block.SnipeDPIPlus = MousePage.clone(plus);
      if (sub) block.SnipeDPISub = MousePage.clone(sub);
    }
    var read = {};
    $.each($.isArray(block.DPILEDs) ? block.DPILEDs : [], function (_, e) { if (e) read[Number(e.Index)] = e.Value; });
    var leds = [];
    for (var i = 0; i < ROWS; i++) {
      var colour = $row(i).find('.dpi-color').attr('data-colour');
      leds.push({ Index: i, Value: colour || (read[i] !== undefined ? read[i] : '') });
    }
    block.DPILEDs = leds;
    MousePage.sendDevice('SetConfigData', 'setConfigData', MousePage.clone(block));
  }

  // ---- colours ----

  function editable() {
    var record = dpiRecord();
    if (record && record.DPILEDEditable === false) return false;
    var sensor = sensorRecord(MousePage.info());
    if (sensor && sensor.DPILEDEditable === false) return false;
    return true;
  }

  function chooseColour(colour) {
    if (colourRow < 0) return;
    var current = $row(colourRow).find('.dpi-color').attr('data-colour') || '';
    if (colour.toLowerCase() === current.toLowerCase()) return;
    paintRow(colourRow, colour.toLowerCase());
    setConfigData();
  }

  function initColourPopup() {
    var $popup = $('#dpi_color_setting');
    var $list = $('#dpi_color_list').empty();
    $.each(SWATCHES, function (_, colour) {
      $list.append($('<li class="dpi-swatch"></li>').attr('data-colour', colour).css('background-color', colour));
    });
    $list.on('click', 'li', function () { chooseColour($(this).attr('data-colour')); });
    var $picker = $('#dpi_color_colorpicker');
    $picker.colpick({
      flat: true,
      layout: 'hex',
      color: 'ff0000',
      submitText: 'OK',
      onSubmit: function (hsb, hex) {
        chooseColour('#' + hex);
        $picker.addClass('hidden');
      },
    });
    $('#dpi_color_more').on('click', function () {
      var $more = $(this);
      var at = $more.offset();
      var base = $('#set_dpi').offset();
      $picker.removeClass('hidden').css({
        left: at.left - base.left + $more.outerWidth() / 2 - $picker.outerWidth() / 2,
        top: at.top - base.top - PICKER_ABOVE,
      });
      MousePage.hideOnOutsideClick($picker);
    });
    MousePage.hoverBox($('#dpi_rows'), $popup, '.dpi-color');
    $('#dpi_rows').on('click', '.dpi-color', function () {
      if (!editable()) return;
      var $square = $(this);
      colourRow = Number($square.closest('.dpi-level').attr('data-index'));
      var at = $square.offset();
      var base = $('#set_dpi').offset();
      clearTimeout(MousePage.config.hoverTimer);
      $popup.removeClass('hidden').css({
        left: at.left - base.left + $square.outerWidth() / 2 - POPUP_WIDTH / 2,
        top: at.top - base.top - POPUP_ABOVE,
      });
    });
  }

  // ---- rows ----

  function buildRows() {
    var $rows = $('#dpi_rows').empty();
    for (var i = 0; i < ROWS; i++) {
      $rows.append($('<div class="dpi-level"></div>').attr({ id: 'dpi_level_' + i, 'data-index': i })
        .append('<span class="dpi-index"></span>')
        .append('<span class="dpi-color"></span>')
        .append('<span class="dpi-value"></span>')
        .append('<span class="dpi-min"></span>')
        .append('<input type="range" class="dpi-slider" min="0" max="0" step="1" value="0">')
        .append('<span class="dpi-max"></span>'));
      $row(i).find('.dpi-index').text(String(i + 1));
    }
    $rows.find('.dpi-slider').each(function () {
      var i = Number($(this).closest('.dpi-level').attr('data-index'));
      MousePage.slider($(this), function (k) {
        var list = steps();
        if (!list) return;
        if (list[k]) $row(i).find('.dpi-value').text(String(list[k].DPI));
        setDPI();
      });
    });
    $rows.on('click', '.dpi-value', function () {
      if ($(this).hasClass('active')) return;
      setActiveLevel(Number($(this).closest('.dpi-level').attr('data-index')));
      setDPI();
    });
  }

  // Set-up of the panel; `atStart` false when a paired mouse came online (with its new state).
  function setUp(info, atStart) {
    var list = steps();
    if (list) {
      setCountOptions(Math.min(ROWS, list.length));
      $('#dpi_rows .dpi-slider').attr('max', Math.max(0, list.length - 1));
      if (list.length) {
        $('#dpi_rows .dpi-min').text(String(list[0].DPI));
        $('#dpi_rows .dpi-max').text(String(list[list.length - 1].DPI));
      }
      $('#snipe_dpi_plus, #snipe_dpi_sub').each(function () {
        var $choice = $(this).empty();
        $.each(list, function (k, step) { $choice.append($('<option></option>').val(String(k)).text(String(step.DPI))); });
      });
      if (atStart) for (var i = 0; i < ROWS; i++) setRowStep(i, 0);
    }
    setCountChoice(DEFAULT_COUNT);
    showRows(DEFAULT_COUNT);
    $.each([dpiRecord(), sensorRecord(info)], function (n, record) {
      if (!record) return;
      var perSensor = n === 1;
      if (record.MaxLevels) {
        setCountOptions(Number(record.MaxLevels));
        setCountChoice(Number(record.MaxLevels));
      }
      if ($.isArray(record.DPIs)) {
        setCountChoice(record.DPIs.length);
        if (!atStart || perSensor) applyDefaults(record);
      }
      paintLEDs(record.DPILEDs);
      if (perSensor && atStart) {
        var c = $.isArray(record.DPIs) ? record.DPIs.length : count();
        // Applied by the mode buttons' set-up, once the active mode is known.
        startLevel = record.DPILevel !== undefined && record.DPILevel !== null ? Number(record.DPILevel) : Math.floor(c / 2);
      }
    });
  }

  // The per-sensor default level for the active mode, chosen at start (-1: none).
  var startLevel = -1;

  // Once the mode buttons know the active mode: the device's levels (asked for when the
  // device state lacks them), then the per-sensor default level in the active mode.
  MousePage.applyStartLevel = function () {
    var level = startLevel;
    startLevel = -1;
    var info = MousePage.info();
    if (!info || (fourLevels(info.DPILevels) && level < 0)) return; // no state: a paired mouse offline
    deviceLevels(function (levels) {
      if (!levels) return;
      if (level >= 0) setActiveLevel(level);
      else markActiveRow(MousePage.info());
    });
  };

  function online(info) {
    var device = MousePage.device();
    if (!device || !device.RFDevice) return true;
    return !!(info && info.Mouse && info.Mouse.Online);
  }

  function getDPI() {
    MousePage.Quibra.getDPI(MousePage.deviceKey(), function (answer) {
      var list = steps();
      if (!$.isArray(answer) || !list) return;
      var i = 0;
      for (; i < ROWS && i < answer.length; i++) {
        var value = answer[i] ? Number(answer[i].Value) : NaN;
        if (value === NOT_IN_USE) break;
        var k = stepOfValue(value);
        if (k >= 0) setRowStep(i, k);
      }
      setCountChoice(i);
      showRows(i);
    });
  }

  MousePage.getConfigData = function () {
    MousePage.Quibra.getConfigData(MousePage.deviceKey(), function (answer) {
      var block = answer && typeof answer === 'object' && !$.isArray(answer) ? answer : null;
      MousePage.config.configData = block;
      if (!block) return;
      paintLEDs(block.DPILEDs);
      MousePage.showLEColors(block.LEColors);
      if (!steps()) return;
      var invalid = false;
      $.each([['SnipeDPIPlus', '#snipe_dpi_plus'], ['SnipeDPISub', '#snipe_dpi_sub']], function (_, pair) {
        var snipe = block[pair[0]];
        if (!snipe) return;
        var k = stepOfValue(snipe.Value);
        if (k < 0) {
          k = 0;
          invalid = true;
        }
        $(pair[1]).val(String(k));
      });
      if (invalid) setConfigData();
    });
  };

  MousePage.initDPISetting = function () {
    buildRows();
    initColourPopup();
    $('#dpi_setting_levels').on('change', function () {
      showRows(count());
      setDPI();
    });
    $('#snipe_dpi_plus, #snipe_dpi_sub').on('change', setConfigData);
    $('#dpi_setting_reset').on('click', resetDPI);
    var info = MousePage.info();
    setUp(info, true);
    if (online(info)) getDPI();
  };

  // A paired mouse came online: set up again from its new state and read it.
  MousePage.reloadDPISetting = function (info) {
    setUp(info, false);
    getDPI();
    MousePage.getConfigData();
  };

  // The active mode's level row from a device state.
  MousePage.markDPILevel = markActiveRow;

  function resetDPI() {
    var list = steps();
    if (!list) return;
    var record = dpiRecord();
    if (!(record && $.isArray(record.DPIs))) record = sensorRecord(MousePage.info());
    if (record && $.isArray(record.DPIs)) {
      applyDefaults(record);
      var c = record.DPIs.length;
      setActiveLevel(record.DPILevel !== undefined && record.DPILevel !== null ? Number(record.DPILevel) : Math.floor(c / 2));
      paintLEDs(record.DPILEDs);
    } else {
      setCountChoice(list.length);
      for (var i = 0; i < ROWS && i < list.length; i++) setRowStep(i, i);
      showRows(list.length);
      setActiveLevel(Math.floor(list.length / 2));
    }
    setDPI();
  }
})(window, jQuery, window.MousePage);
