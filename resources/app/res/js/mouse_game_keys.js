/*
 * Mouse page: device picture and key list, the key-function box (catalogue, keyboard
 * combination, disable), macro binding from the library, and the key profile "profile.kpf"
 * (apply, reset, refresh, delete, import, export).
 *
 * Key sets are lists of four key lists (one per mode) of `KeyDefine`; `keyDefault`,
 * `keySaved` and `keyCurrent` are always copied whole, never shared.
 */
(function (window, $, MousePage) {
  'use strict';

  var config = MousePage.config;
  var LEFT_CLICK = '0x4181';
  var MACRO = '0x8000';
  var PROFILE_FILTERS = [{ name: 'Key Profile Files', extensions: ['kpf'] }];
  // Opening, a file kept under another name can be picked too.
  var PROFILE_OPEN_FILTERS = PROFILE_FILTERS.concat([{ name: 'All Files', extensions: ['*'] }]);
  var PULSE_CLASS = 'pulse';
  var PLAY_COUNT = '0'; // the play choice "Number of cycles"
  var MAX_CYCLES = 255;

  function entry(name, value, lang) {
    return { Name: name, Show: name, Value: value, Lang: lang };
  }

  var CATALOGUE = {
    key_function_set_mouse: [
      entry('Left Click', '0x4181', 'mouse_kf_mouse_left'),
      entry('Right Click', '0x4182', 'mouse_kf_mouse_right'),
      entry('Middle Click', '0x4184', 'mouse_kf_mouse_middle'),
      entry('Advance', '0x4190', 'mouse_kf_mouse_advance'),
      entry('Back', '0x4188', 'mouse_kf_mouse_back'),
      entry('Wheel Up', '0x4201', 'mouse_kf_mouse_wheel_up'),
      entry('Wheel Down', '0x42FF', 'mouse_kf_mouse_wheel_down'),
    ],
    key_function_set_dpi: [
      entry('DPI Loop', '0x4802', 'mouse_kf_dpi_loop'),
      entry('DPI+', '0x4801', 'mouse_kf_dpi_plus'),
      entry('DPI-', '0x4800', 'mouse_kf_dpi_sub'),
    ],
    key_function_set_media: [
      entry('Volume+', '0x50E9', 'mouse_kf_media_volume_plus'),
      entry('Volume-', '0x50EA', 'mouse_kf_media_volume_sub'),
      entry('Mute', '0x50E2', 'mouse_kf_media_mute'),
      entry('Media', '0x5183', 'mouse_kf_media_media'),
      entry('Play/Pause', '0x50CD', 'mouse_kf_media_play_pause'),
      entry('Previous', '0x50B6', 'mouse_kf_media_previous'),
      entry('Next', '0x50B5', 'mouse_kf_media_next'),
      entry('Stop', '0x50B7', 'mouse_kf_media_stop'),
    ],
    key_function_set_advance: [
      entry('Snipe DPI-', '0x480B', 'mouse_kf_advance_snipe_dpi_sub'),
      entry('Snipe DPI+', '0x480A', 'mouse_kf_advance_snipe_dpi_plus'),
    ],
    key_function_set_shortcut: [
      entry('Bright+', '0x506F', 'mouse_kf_shortcut_brightness_plus'),
      entry('Bright-', '0x5070', 'mouse_kf_shortcut_brightness_sub'),
      entry('Calculator', '0x5192', 'mouse_kf_shortcut_calculator'),
      entry('Computer', '0x5194', 'mouse_kf_shortcut_computer'),
      entry('HomePage', '0x5223', 'mouse_kf_shortcut_homepage'),
      entry('Mail', '0x518A', 'mouse_kf_shortcut_mail'),
    ],
  };
  var DISABLE_KEY = entry('Disable Key', '0xFFFF', 'mouse_kfs_disable');

  // Keyboard usages of the key codes a combination may capture (modifiers left out).
  var KEY_USAGES = (function () {
    var map = {};
    var i;
    var letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
    for (i = 0; i < 26; i++) map['Key' + letters[i]] = 0x04 + i;
    for (i = 1; i <= 9; i++) map['Digit' + i] = 0x1E + i - 1;
    map.Digit0 = 0x27;
    $.each(['Enter', 'Escape', 'Backspace', 'Tab', 'Space', 'Minus', 'Equal', 'BracketLeft', 'BracketRight',
      'Backslash'], function (n, name) { map[name] = 0x28 + n; });
    $.each(['Semicolon', 'Quote', 'Backquote', 'Comma', 'Period', 'Slash', 'CapsLock'],
      function (n, name) { map[name] = 0x33 + n; });
    for (i = 1; i <= 12; i++) map['F' + i] = 0x3A + i - 1;
    $.each(['PrintScreen', 'ScrollLock', 'Pause', 'Insert', 'Home', 'PageUp', 'Delete', 'End', 'PageDown',
      'ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp'], function (n, name) { map[name] = 0x46 + n; });
    $.each(['NumLock', 'NumpadDivide', 'NumpadMultiply', 'NumpadSubtract', 'NumpadAdd', 'NumpadEnter'],
      function (n, name) { map[name] = 0x53 + n; });
    for (i = 1; i <= 9; i++) map['Numpad' + i] = 0x59 + i - 1;
    map.Numpad0 = 0x62;
    map.NumpadDecimal = 0x63;
    map.ContextMenu = 0x65;
    return map;
  })();

  var SIDE_NAMES = {
    ShiftLeft: 'Left Shift', ShiftRight: 'Right Shift', ControlLeft: 'Left Ctrl', ControlRight: 'Right Ctrl',
    AltLeft: 'Left Alt', AltRight: 'Right Alt', MetaLeft: 'Left Win', MetaRight: 'Right Win',
  };

  var T = MousePage.T;

  // ---- key list ----

  function $items() {
    return $('#key_function_list > li');
  }

  function $itemOf(logicCode) {
    return $items().filter(function () { return Number($(this).attr('data-logiccode')) === Number(logicCode); });
  }

  function chosen() {
    var $item = $items().filter('.chosen');
    return $item.length ? $item.first() : null;
  }

  // What a key shows: the translation of its language key, else its own text.
  function showValue($item, key) {
    var $value = $item.find('.key-value');
    if (key.Lang) {
      $value.attr('ovix-lang', key.Lang).text(T(key.Lang));
    } else {
      $value.removeAttr('ovix-lang').text(String(key.Show == null ? '' : key.Show));
    }
    if ($item.hasClass('chosen')) showFunctionLists();
  }

  // Each catalogue list shows the chosen key's function when it is one of its entries, and
  // nothing otherwise: whatever entry the user then picks is a change, and so applies.
  function showFunctionLists() {
    var found = chosenKey();
    var value = found ? found.key.Value : null;
    $.each(CATALOGUE, function (id, list) {
      var index = -1;
      $.each(list, function (i, fn) { if (fn.Value === value) index = i; });
      var select = document.getElementById(id);
      if (select) select.selectedIndex = index;
    });
  }

  function showMode(mode) {
    var list = config.keyCurrent[mode];
    if (!$.isArray(list)) return;
    $.each(list, function (_, key) {
      if (!key) return;
      var $item = $itemOf(key.Index);
      if ($item.length) showValue($item, key);
    });
    showFunctionLists();
  }
  MousePage.showKeys = showMode;

  MousePage.fillDefaultMap = function (mode) {
    config.keyDefaultMap = {};
    var list = config.keyDefault[mode];
    if (!$.isArray(list)) return;
    $.each(list, function (_, key) { if (key) config.keyDefaultMap[Number(key.Index)] = key; });
  };

  function setApply(pending) {
    config.keyApply = pending;
    $('#key_apply').toggleClass(PULSE_CLASS, pending);
  }

  // Whether the model has saved keys (a current profile was read or saved): without any, the
  // mouse has nothing to take.
  var profileSaved = false;

  // Keys saved in this session wait for the mouse shown until it has taken them: the profile is
  // the model's, but another mouse of the model may have taken it, or an Apply was cut short (a
  // failed answer, or the mouse gone while it was written). The shell knows which mice took
  // them, this one by cable or through its receiver alike, also when the page loads anew. Keys
  // saved before wait for no mouse: nothing edited them since, and a mouse keeps its keys.
  function savedKeysWait() {
    var App = MousePage.App;
    return profileSaved && !App.savedKeysOn(MousePage.modelID(), MousePage.deviceKey(), MousePage.device());
  }

  // The keys just saved are on no mouse yet. `modelID` as it was when they were saved: the
  // answers may come once another device shows.
  function keysSaved(modelID) {
    profileSaved = true;
    MousePage.App.savedKeysSaved(modelID);
  }

  function labelsOn() {
    var define = MousePage.modelConfig().KeyDefine;
    return !(define && define.KeyLabelEanble === false);
  }

  function hideBoxes() {
    $('#key_function_set, #combination_key_function').addClass('hidden');
    $('#device .device-keylight').addClass('hidden');
  }

  MousePage.initDevice = function () {
    var modelID = MousePage.modelID();
    var base = 'device/' + encodeURIComponent(modelID) + '/img/';
    var $device = $('#device');
    $device.find('.device-outline').attr('src', base + 'device_outline.png');
    $device.find('.device-panel').attr('src', base + 'device_panel.png');
    $device.find('.device-keycap').attr('src', base + 'device_keycap.png');
    var ratio = MousePage.modelConfig().AspectRatio;
    $device.device({ width: 540, aspectratio: ratio ? String(ratio) : '83.33%' });
    $('#key_function_set').addClass('hidden');
    MousePage.Quibra.getModelKeyMap(modelID, function (rows) {
      if (!$.isArray(rows)) return;
      config.keymap = rows.filter(function (row) { return row && Number(row.LocationCode) !== -1; });
      $device.device({
        keymap: config.keymap,
        onSingleSelect: function (key) { $itemOf(key.LogicCode).trigger('click'); },
      });
      var $list = $('#key_function_list').empty();
      $.each(rows, function (i, row) {
        if (!row) return;
        var $item = $('<li class="key-item"></li>')
          .attr({ 'data-logiccode': Number(row.LogicCode), 'data-locationcode': Number(row.LocationCode) })
          .append($('<span class="key-name"></span>').attr('ovix-lang', String(row.KeyName)).text(T(row.KeyName)))
          .append($('<span class="key-value"></span>').text(String(row.Show == null ? '' : row.Show)));
        $list.append($item);
        if (Number(row.LocationCode) === -1) return;
        $device.find('.device-keystate[data-logicCode="' + Number(row.LogicCode) + '"]')
          .css('background-image', 'url("res/img/mouse/' + (i + 1) + '_1.png")');
        $device.find('.device-keylight[data-locationcode="' + Number(row.LocationCode) + '"]')
          .css('background-image', 'url("res/img/mouse/' + (i + 1) + '_5.png")');
      });
      if (labelsOn()) {
        $device.find('.device-keystate').removeClass('hidden');
        $device.find('.device-keylight').addClass('hidden');
      } else {
        $device.find('.device-keystate, .device-keylight').addClass('hidden');
      }
      // The key sets may have been read before the list existed.
      showMode(MousePage.activeMode());
    });
  };

  // ---- choosing a key and applying a function ----

  function chooseKey($item) {
    if ($item.hasClass('chosen')) {
      $item.removeClass('chosen');
      hideBoxes();
      return;
    }
    $items().removeClass('chosen');
    $item.addClass('chosen');
    var $name = $item.find('.key-name');
    $('#key_function_set_name').attr('ovix-lang', $name.attr('ovix-lang')).text($name.text());
    showFunctionLists();
    $('#key_function_set').removeClass('hidden');
    if (labelsOn()) {
      $('#device .device-keylight').addClass('hidden')
        .filter('[data-locationcode="' + Number($item.attr('data-locationcode')) + '"]').removeClass('hidden');
    }
  }

  // The key of the active mode belonging to the chosen item, or null.
  function chosenKey() {
    var $item = chosen();
    var list = config.keyCurrent[MousePage.activeMode()];
    if (!$item || !$.isArray(list)) return null;
    var index = Number($item.attr('data-logiccode'));
    for (var i = 0; i < list.length; i++) if (list[i] && Number(list[i].Index) === index) return { key: list[i], $item: $item, list: list };
    return null;
  }

  // A notification in the shell page: what the user asked for did not happen.
  function tell(key) {
    if (MousePage.App && MousePage.App.warning) MousePage.App.warning(T(key));
  }

  function leftClickAlert() {
    var $modal = MousePage.App.getModelWindow();
    var doc = $modal[0].ownerDocument;
    function el(tag, cls, text) {
      var node = doc.createElement(tag);
      node.className = cls;
      if (text !== undefined) node.textContent = text;
      return node;
    }
    var box = el('div', 'modal-content');
    box.appendChild(el('div', 'modal-title', T('mouse_setkey_left_title')));
    box.appendChild(el('div', 'modal-text', T('mouse_setkey_left_info')));
    var buttons = el('div', 'btn-list');
    var confirm = el('button', 'btn btn-default', T('mouse_setkey_left_confirm'));
    confirm.id = 'mouse_setkey_left_confirm';
    confirm.addEventListener('click', function () {
      $modal.addClass('hidden').empty();
    });
    buttons.appendChild(confirm);
    box.appendChild(buttons);
    $modal.empty().append(box).removeClass('hidden');
  }

  function setKey(fn) {
    var found = chosenKey();
    if (!found) return;
    var key = found.key;
    if (key.Value === fn.Value) return;
    if (key.Value === LEFT_CLICK) {
      var lefts = found.list.filter(function (k) { return k && k.Value === LEFT_CLICK; }).length;
      if (lefts <= 1) {
        showFunctionLists(); // the list picked from goes back to the key's own function
        leftClickAlert();
        return;
      }
    }
    setApply(true);
    key.Value = fn.Value;
    if (fn.Lang) {
      key.Lang = fn.Lang;
      key.Show = T(fn.Lang);
    } else {
      key.Lang = '';
      key.Show = fn.Show;
    }
    showValue(found.$item, key);
  }
  MousePage.setKey = setKey;

  // ---- keyboard combination ----

  var combination = { text: '', code: 0 };

  function showCaptured() {
    $('#combination_key').text(combination.text).attr('data-code', combination.code);
  }

  function comboShown() {
    return !$('#combination_key_function').hasClass('hidden');
  }
  MousePage.comboShown = comboShown;

  function getKeyName(e) {
    if (SIDE_NAMES[e.code]) return SIDE_NAMES[e.code];
    return e.key === undefined || e.key === null ? '' : String(e.key);
  }

  function getKeyCode(e) {
    return Object.prototype.hasOwnProperty.call(KEY_USAGES, e.code) ? KEY_USAGES[e.code] : 0;
  }

  // A key press while the combination box is shown: captured when it names a known key.
  MousePage.captureKey = function (e) {
    var name = getKeyName(e);
    var code = getKeyCode(e);
    if (!name || !code) return;
    combination = { text: name, code: code };
    showCaptured();
  };

  function initCombination() {
    var $box = $('#combination_key_function');
    var $opener = $('#key_function_set_combination');
    $opener.on('click', function () {
      if (comboShown()) return;
      var at = $opener.offset();
      var area = $('#device_area').offset();
      $box.css({ left: at.left - area.left - 491, top: at.top - area.top - 25 });
      combination = { text: T('mouse_combination_key_filter'), code: 0 };
      showCaptured();
      combination.text = '';
      $('.combination-toggle').removeClass('on');
      $box.removeClass('hidden');
    });
    MousePage.hoverBox($opener, $box);
    $box.on('click', '.combination-toggle', function () { $(this).toggleClass('on'); });
    $('#combination_key_save').on('click', function () {
      function on(mod) { return $('.combination-toggle[data-mod="' + mod + '"]').hasClass('on'); }
      var code = combination.code || 0;
      var text = '';
      if (on('ctrl')) { code |= 0x1100; text += 'Ctrl+'; }
      if (on('shift')) { code |= 0x1200; text += 'Shift+'; }
      if (on('alt')) { code |= 0x1400; text += 'Alt+'; }
      if (on('win')) { code |= 0x1800; text += 'Win+'; }
      code |= 0x2000;
      if (combination.code) text += combination.text;
      setKey({ Name: text, Show: text, Value: '0x' + MousePage.Quibra.decToHex(code, 4) });
      $box.addClass('hidden');
    });
  }

  MousePage.initKeyFunction = function () {
    $.each(CATALOGUE, function (id, list) {
      var $list = $('#' + id).empty();
      $.each(list, function (_, fn) {
        $list.append($('<option></option>').val(fn.Value).attr('ovix-lang', fn.Lang).text(fn.Name));
      });
      // Choosing an entry applies it. The list shows the chosen key's own function or nothing,
      // so every entry the user can pick to make a change fires "change".
      $list.on('change', function () {
        var value = $(this).val();
        $.each(list, function (_, fn) { if (fn.Value === value) setKey(fn); });
      });
    });
    $('#key_function_set_disable').on('click', function () { setKey(DISABLE_KEY); });
    initCombination();
  };

  // ---- key list buttons ----

  MousePage.initKeyProcess = function () {
    $('#key_function_list').on('click', 'li', function () { chooseKey($(this)); });
    $('#key_function_set_reset').on('click', function () {
      var found = chosenKey();
      var mode = MousePage.activeMode();
      if (!found || !$.isArray(config.keyDefault[mode])) return;
      var def = config.keyDefaultMap[Number(found.key.Index)];
      if (!def || found.key.Value === def.Value) return;
      var copy = MousePage.clone(def);
      found.list[found.list.indexOf(found.key)] = copy;
      setApply(true);
      showValue(found.$item, copy);
    });
    $('#key_function_reset').on('click', function () {
      var mode = MousePage.activeMode();
      if (!$.isArray(config.keyCurrent[mode]) || !$.isArray(config.keyDefault[mode])) return;
      config.keyCurrent[mode] = MousePage.clone(config.keyDefault[mode]);
      setApply(true);
      showMode(mode);
    });
    $('#key_refresh').on('click', function () {
      config.keyCurrent = MousePage.clone(config.keyDefault);
      showMode(MousePage.activeMode());
      setApply(true);
    });
    $('#key_delete').on('click', function () {
      config.keyCurrent = MousePage.clone(config.keySaved);
      showMode(MousePage.activeMode());
      setApply(savedKeysWait());
    });
    $('#key_import').on('click', function () {
      MousePage.Quibra.showOpenDialog(PROFILE_OPEN_FILTERS, function (path) {
        MousePage.Quibra.importProfile(MousePage.modelID(), path, function (profile) {
          if (!profile || typeof profile !== 'object' || !$.isArray(profile.KeySet)) return;
          config.keyCurrent = MousePage.clone(profile.KeySet);
          showMode(MousePage.activeMode());
          setApply(true);
        });
      });
    });
    $('#key_export').on('click', function () {
      MousePage.Quibra.showSaveDialog(PROFILE_FILTERS, function (path) {
        MousePage.Quibra.exportProfile(MousePage.modelID(), { KeySet: MousePage.clone(config.keyCurrent) }, path,
          function (answer) {
            MousePage.logAnswer('ExportProfile', answer);
            if (answer !== true) tell('profile_export_failed');
          });
      });
    });
    $('#key_reset').on('click', function () {
      config.keyCurrent = MousePage.clone(config.keyDefault);
      showMode(MousePage.activeMode());
      var profile = { KeySet: MousePage.clone(config.keyCurrent) };
      var modelID = MousePage.modelID();
      var key = MousePage.deviceKey();
      var device = MousePage.device();
      MousePage.Quibra.setCurrentProfile(modelID, profile, function (answer) {
        if (answer !== true) {
          tell('profile_save_failed');
          return;
        }
        config.keySaved = MousePage.clone(profile.KeySet);
        setApply(false);
        keysSaved(modelID);
        MousePage.App.setReset();
        MousePage.Quibra.reset(key, function (done) {
          MousePage.logAnswer('Reset', done);
          // The mouse restores the same keys as the defaults just saved.
          if (done === true) MousePage.App.savedKeysTaken(modelID, key, device);
          else setApply(true);
        });
      });
    });
    $('#key_apply').on('click', function () {
      var saved = MousePage.clone(config.keyCurrent);
      var modelID = MousePage.modelID();
      var key = MousePage.deviceKey();
      var device = MousePage.device();
      MousePage.Quibra.setCurrentProfile(modelID, { KeySet: saved }, function (answer) {
        if (answer !== true) {
          tell('profile_save_failed');
          return;
        }
        config.keySaved = MousePage.clone(saved);
        keysSaved(modelID);
        MousePage.Quibra.apply(key, { KeySet: MousePage.clone(saved) }, function (applied) {
          if (applied === true) {
            // As the core's record of the device now says.
            if (device) device.IsSet = true;
            MousePage.App.savedKeysTaken(modelID, key, device);
            setApply(false);
            return;
          }
          // Saved, but the mouse keeps its old keys: the edits still wait to be applied.
          setApply(true);
          tell('profile_apply_failed');
        });
      });
    });
  };

  // ---- key sets ----

  MousePage.initKeyDefine = function () {
    var modelID = MousePage.modelID();
    MousePage.Quibra.getDefaultProfile(modelID, function (profile) {
      if (!profile || !$.isArray(profile.KeySet)) return;
      config.keyDefault = MousePage.clone(profile.KeySet);
      MousePage.fillDefaultMap(MousePage.activeMode());
      MousePage.Quibra.getCurrentProfile(modelID, function (current) {
        profileSaved = !!(current && typeof current === 'object' && $.isArray(current.KeySet));
        var keys = profileSaved ? current.KeySet : config.keyDefault;
        config.keySaved = MousePage.clone(keys);
        config.keyCurrent = MousePage.clone(config.keySaved);
        setApply(savedKeysWait());
        showMode(MousePage.activeMode());
      });
    });
  };

  // ---- macros ----

  // A play count: decimal digits only, at most 255.
  function validCycles(text) {
    return /^[0-9]+$/.test(String(text)) && Number(text) <= MAX_CYCLES;
  }

  function refreshMacros() {
    var filter = $('#query_macro_name').val();
    var $list = $('#macro_list').empty();
    $.each($.isArray(config.macros) ? config.macros : [], function (_, name) {
      name = String(name);
      if (filter && name.indexOf(filter) < 0) return;
      $list.append($('<li class="macro-item"></li>').attr('data-name', name).text(name));
    });
  }

  function getMacros(category) {
    MousePage.Quibra.getMacros(category, function (names) {
      if ($('#query_macro_category').val() !== category) return; // another category was chosen since
      config.macros = $.isArray(names) ? names : [];
      refreshMacros();
    });
  }

  MousePage.initMacro = function () {
    $('#macro_list').on('click', 'li', function () {
      $(this).addClass('chosen').siblings().removeClass('chosen');
    });
    $('#query_macro_name').on('input', refreshMacros);
    $('#query_macro_category').on('change', function () { getMacros($(this).val()); });
    $('#macro_cycles').val('1').on('input', function () {
      $(this).val($(this).val().replace(/[^0-9]/g, ''));
    });
    $('input[name="macro_control"][value="0"]').prop('checked', true);
    $('#macro_set').on('click', function () {
      var category = $('#query_macro_category').val();
      var $macro = $('#macro_list > li.chosen');
      var found = chosenKey();
      if (!category || !$macro.length || !found) return;
      var name = $macro.attr('data-name');
      var type = $('input[name="macro_control"]:checked').val();
      var cycles = $('#macro_cycles').val();
      // The mouse takes a play count of one byte; a key image with any other is refused
      // whole when applied, so it is refused here, where the user can mend it.
      if (type === PLAY_COUNT && !validCycles(cycles)) {
        tell('macro_setting_cycles_invalid');
        return;
      }
      var key = found.key;
      key.Value = MACRO;
      key.Lang = '';
      key.Show = name;
      key.Macro = { Category: category, Name: name, Type: type, Cycles: cycles };
      showValue(found.$item, key);
      setApply(true);
    });
    MousePage.Quibra.getMacroCategorys(function (categories) {
      var $choice = $('#query_macro_category').empty();
      if (!$.isArray(categories)) return;
      $.each(categories, function (_, c) { $choice.append($('<option></option>').val(String(c)).text(String(c))); });
      if (categories.length) {
        $choice.val(String(categories[0]));
        getMacros(String(categories[0]));
      }
    });
  };
})(window, jQuery, window.MousePage);
