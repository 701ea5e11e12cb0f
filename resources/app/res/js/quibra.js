/*
 * Message bridge: the one road from the pages to the core.
 *
 * The shell page (index.html) loads this script and owns the live `Quibra`; the framed pages
 * load it too but replace their own `Quibra` (and `App`) by the shell page's as soon as their
 * document is ready, so every request goes through the shell page's object:
 *
 *     $(function () { Quibra = window.parent.Quibra; App = window.parent.App; });
 *
 * Requests: one function per request, e.g. `Quibra.setDPI(deviceKey, {DPIs, DPILevels}, cb)`.
 * The callback gets the answer's payload unchanged, whatever the answer's name (".callback" or
 * "error"), so callers tell failure by the value: the storage operations succeeded only when
 * it is exactly `true`; an error answer passes the error's text (or false when the payload did
 * not decode). Outside the shell (no `astilectron`), a request sends nothing and calls back at
 * once with its stand-by value (see STANDBY below); `getDeviceList` then stays silent.
 *
 * Pushed events: `Quibra.on(name, handler)` with name one of "AppReady", "AppConfig",
 * "DeviceListChanged", "DeviceChanged", "UpgradeProgress", "MusicLEUpdate". One handler per
 * event; "DeviceListChanged" hands the new handler the last pushed map at once, when one was
 * pushed (outside the shell, its stand-by value {}). `Quibra.devices` is the map of the last
 * "DeviceListChanged" push ({} until then). "UpgradeProgress" gives handler(device, progress,
 * error): progress 0 to 100 while the firmware is written and read back; -1 when the upgrade
 * ended in failure, with the core's error text (pushed before the device list of its end).
 *
 * Model data (read straight from the front-end folder, callback only when read and parsed):
 * `getModelList(cb)`, `getModelConfig(modelID, cb)`, `getModelKeyMap(modelID, cb)`,
 * `getDefaultProfile(modelID, cb)`; `hasFirmware(modelID, cb)` answers cb(true or false): whether
 * the model's firmware image "data/firmware.bin" is there.
 *
 * Dialogs: `showOpenDialog(filters, cb)` / `showSaveDialog(filters, cb)` with filters such as
 * [{name: "Key Profile Files", extensions: ["kpf"]}]; cb(path) unless the user cancels. When
 * no dialog can be shown at all, the handler registered as `Quibra.on("DialogError", h)` gets
 * the error instead.
 *
 * `decToHex(num, len)`: upper-case hexadecimal, left-padded with "0" to at least len digits.
 */
(function (global) {
  'use strict';

  var PROFILE_FILE = 'profile.kpf';

  // The shell's page-side object, present only in the shell page's document once it has
  // received "astilectron-ready".
  function shell() {
    return typeof global.astilectron === 'object' && global.astilectron !== null ? global.astilectron : null;
  }

  // Sends {name, payload} with an answer callback; outside the shell, answers `standby` at once.
  // `payload` undefined sends the name alone.
  function request(name, payload, callback, standby) {
    var astilectron = shell();
    if (!astilectron) {
      if (typeof callback === 'function') callback(standby);
      return;
    }
    var message = { name: name };
    if (payload !== undefined) message.payload = payload;
    astilectron.sendMessage(message, function (answer) {
      if (typeof callback === 'function') callback(answer ? answer.payload : undefined);
    });
  }

  // Window requests: the name alone, no answer asked for (so the core sends none).
  function notify(name) {
    var astilectron = shell();
    if (astilectron) astilectron.sendMessage({ name: name });
  }

  // Reads a JSON file relative to the shell page; calls back only with parsed content.
  function readJSON(path, callback) {
    var xhr = new global.XMLHttpRequest();
    xhr.open('GET', path, true);
    xhr.overrideMimeType('application/json; charset=utf-8');
    xhr.onload = function () {
      if (xhr.status !== 200) return;
      var value;
      try {
        value = JSON.parse(xhr.responseText);
      } catch (e) {
        return;
      }
      if (typeof callback === 'function') callback(value);
    };
    xhr.send();
  }

  // cb(true) when the file is there, cb(false) when it is not or cannot be read.
  function fileExists(path, callback) {
    var xhr = new global.XMLHttpRequest();
    xhr.open('HEAD', path, true);
    xhr.onload = function () { callback(xhr.status === 200); };
    xhr.onerror = function () { callback(false); };
    xhr.send();
  }

  function devicePath(modelID, file) {
    return 'device/' + encodeURIComponent(String(modelID)) + '/' + file;
  }

  function fileDialog(kind, filters, callback) {
    var dialog = global.dialog;
    if (!dialog || typeof dialog[kind] !== 'function') return;
    var options = { title: kind === 'showOpenDialog' ? 'Open' : 'Save', filters: filters };
    if (kind === 'showOpenDialog') options.properties = ['openFile'];
    Promise.resolve(dialog[kind](options)).then(function (result) {
      if (!result || result.canceled) return;
      var path = kind === 'showOpenDialog' ? (result.filePaths || [])[0] : result.filePath;
      if (path && typeof callback === 'function') callback(path);
    }, function (error) {
      // No dialog could be shown: the shell page tells the user.
      if (typeof Quibra.onDialogError === 'function') Quibra.onDialogError(error);
    });
  }

  var listPushed = false; // a "DeviceListChanged" came

  var Quibra = {
    version: '1.0.0',
    devices: {},

    // Pushed events.
    onAppReady: null,
    onAppConfig: null,
    onDeviceListChanged: null,
    onDeviceChanged: null,
    onUpgradeProgress: null,
    onMusicLEUpdate: null,
    onDialogError: null,

    listen: function () {
      var astilectron = shell();
      if (!astilectron) return;
      astilectron.onMessage(function (message) {
        if (!message) return;
        var p = message.payload;
        switch (message.name) {
          case 'AppReady':
            if (Quibra.onAppReady) Quibra.onAppReady(p);
            break;
          case 'AppConfig':
            if (Quibra.onAppConfig) Quibra.onAppConfig(p);
            break;
          case 'DeviceListChanged':
            listPushed = true;
            Quibra.devices = p || {};
            if (Quibra.onDeviceListChanged) Quibra.onDeviceListChanged(Quibra.devices);
            break;
          case 'DeviceChanged':
            if (Quibra.onDeviceChanged && p) Quibra.onDeviceChanged(p.Device, p.Info);
            break;
          case 'UpgradeProgress':
            if (Quibra.onUpgradeProgress && p) Quibra.onUpgradeProgress(p.Device, p.Progress, p.Error);
            break;
          case 'MusicLEUpdate':
            if (Quibra.onMusicLEUpdate && p) Quibra.onMusicLEUpdate(p.Device, p.LEData);
            break;
          default:
            break; // "ProfileApp" and anything else: no page listens
        }
      });
    },

    on: function (event, handler) {
      Quibra['on' + event] = handler;
      // In the shell, before any push there is no map to hand over: the empty one would read as
      // "every device left" (after a reload nothing is pushed until the list changes).
      if (event === 'DeviceListChanged' && typeof handler === 'function' && (listPushed || !shell())) {
        handler(Quibra.devices);
      }
    },

    // Devices.
    getDeviceList: function (callback) {
      if (!shell()) return;
      request('GetDeviceList', undefined, callback);
    },
    setLE: function (device, le, callback) {
      request('SetLEDEffect', { Device: device, LEDEffect: le }, callback, false);
    },
    getCustomLE: function (device, callback) {
      request('GetCustomLE', { Device: device }, callback, null);
    },
    setCustomLE: function (device, cle, callback) {
      request('SetCustomLE', { Device: device, CustomLE: cle }, callback, false);
    },
    setMode: function (device, mode, callback) {
      request('SetMode', { Device: device, Mode: mode }, callback, null);
    },
    getDPI: function (device, callback) {
      request('GetDPI', { Device: device }, callback, null);
    },
    setDPI: function (device, dpi, callback) {
      request('SetDPI', { Device: device, DPI: dpi }, callback, false);
    },
    setReportRate: function (device, rr, callback) {
      request('SetReportRate', { Device: device, ReportRate: rr }, callback, false);
    },
    setAdvanceSetting: function (device, advance, callback) {
      request('SetAdvanceSetting', { Device: device, AdvanceSetting: advance }, callback, false);
    },
    getConfigData: function (device, callback) {
      request('GetConfigData', { Device: device }, callback, null);
    },
    setConfigData: function (device, config, callback) {
      request('SetConfigData', { Device: device, Config: config }, callback, false);
    },
    apply: function (device, profile, callback) {
      request('SetKeyDefine', { Device: device, Profile: profile }, callback, false);
    },
    reset: function (device, callback) {
      request('Reset', { Device: device }, callback, false);
    },
    upgradeFireware: function (device, modelID, callback) {
      request('UpgradeFireware', { Device: device, ModelID: modelID }, callback, false);
    },

    // Key profile of a model.
    getCurrentProfile: function (modelID, callback) {
      request('ReadProfile', { ModelID: modelID, Name: PROFILE_FILE }, callback, null);
    },
    setCurrentProfile: function (modelID, profile, callback) {
      request('SaveProfile', { ModelID: modelID, Name: PROFILE_FILE, Profile: profile }, callback, false);
    },
    importProfile: function (modelID, path, callback) {
      request('ImportProfile', { ModelID: modelID, Path: path }, callback, false);
    },
    exportProfile: function (modelID, profile, path, callback) {
      request('ExportProfile', { ModelID: modelID, Profile: profile, Path: path }, callback, false);
    },

    // Macro library.
    getMacroCategorys: function (callback) {
      request('GetMacroCategorys', undefined, callback, []);
    },
    addMacroCategory: function (category, callback) {
      request('AddMacroCategory', { Category: category }, callback, null);
    },
    delMacroCategory: function (category, callback) {
      request('DelMacroCategory', { Category: category }, callback, null);
    },
    getMacros: function (category, callback) {
      request('GetMacros', { Category: category }, callback, []);
    },
    addMacro: function (category, name, callback) {
      request('AddMacro', { Category: category, Name: name }, callback, null);
    },
    delMacro: function (category, name, callback) {
      request('DelMacro', { Category: category, Name: name }, callback, null);
    },
    readMacro: function (category, name, callback) {
      request('ReadMacro', { Category: category, Name: name }, callback, null);
    },
    saveMacro: function (category, name, macrofile, callback) {
      request('SaveMacro', { Category: category, Name: name, Macrofile: macrofile }, callback, null);
    },
    importMacro: function (path, callback) {
      request('ImportMacro', { Path: path }, callback, null);
    },
    exportMacro: function (name, macrofile, path, callback) {
      request('ExportMacro', { Name: name, Macrofile: macrofile, Path: path }, callback, null);
    },

    // Settings and the system's mouse settings.
    loadAppConfig: function (callback) {
      var astilectron = shell();
      if (!astilectron) {
        if (typeof callback === 'function') callback(false);
        return;
      }
      astilectron.sendMessage({ name: 'LoadAppConfig' }, function (answer) {
        if (answer && typeof callback === 'function') callback(answer.payload);
      });
    },
    saveAppConfig: function (config, callback) {
      request('SaveAppConfig', { Config: config }, callback, false);
    },
    getSystemConfig: function (callback) {
      request('GetSystemConfig', undefined, callback, null);
    },
    setSystemConfig: function (config, callback) {
      request('SetSystemConfig', { Config: config }, callback, false);
    },

    // Window.
    closeApp: function () { notify('CloseApp'); },
    minimizeApp: function () { notify('MinimizeApp'); },
    showWindow: function () { notify('ShowWindow'); },
    hideWindow: function () { notify('HideWindow'); },
    openDevTools: function () { notify('OpenDevTools'); },
    closeDevTools: function () { notify('CloseDevTools'); },
    checkDriver: function () {
      var astilectron = shell();
      if (!astilectron) return;
      astilectron.sendMessage({ name: 'CheckDriver' }, function (answer) {
        global.console.log(answer ? answer.payload : answer);
      });
    },

    // Native file dialogs.
    showOpenDialog: function (filters, callback) { fileDialog('showOpenDialog', filters, callback); },
    showSaveDialog: function (filters, callback) { fileDialog('showSaveDialog', filters, callback); },

    // Helpers without messages.
    decToHex: function (num, len) {
      var n = Number(num);
      if (!isFinite(n)) n = 0;
      n = Math.trunc(n);
      if (n < 0) n = n >>> 0; // a negative 32-bit field reads as its unsigned value
      var text = n.toString(16).toUpperCase();
      while (text.length < (len || 0)) text = '0' + text;
      return text;
    },
    getModelList: function (callback) {
      readJSON('device/modellist.json', callback);
    },
    getModelConfig: function (modelID, callback) {
      readJSON(devicePath(modelID, 'config.json'), callback);
    },
    getModelKeyMap: function (modelID, callback) {
      readJSON(devicePath(modelID, 'data/keymap.json'), callback);
    },
    getDefaultProfile: function (modelID, callback) {
      readJSON(devicePath(modelID, 'data/profile.json'), callback);
    },
    hasFirmware: function (modelID, callback) {
      fileExists(devicePath(modelID, 'data/firmware.bin'), function (there) {
        if (typeof callback === 'function') callback(there);
      });
    },
  };

  global.Quibra = Quibra;
})(window);
