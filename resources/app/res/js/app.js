/*
 * Shell page: header, the inner frame `main`, footer and the modal layer.
 *
 * `App` is the state the framed pages share (they take `App` and `Quibra` from this window):
 *   App.appConfig, App.models, App.deviceID, App.devices, App.modelConfig, App.upgrade,
 *   App.multilang, App.reset, App.timerInit, App.listed
 *   App.getModelInfo(modelID)   last model-list row with that ModelID, or undefined
 *   App.getModelWindow()        the modal layer (jQuery), for the pages' own dialogs
 *   App.getLanguage(key, ...)   the current language's text ("[key]" when missing)
 *   App.setLanguage()           translate [ovix-lang] / [ovix-tooltip-lang] here and in the frame
 *   App.setReset()              App.reset true for 3000 ms (the no-device page shows a notice)
 *   App.upgrading()             the firmware upgrade under way, { deviceID, device } (device: the
 *                               record the page has of the device being flashed, or undefined),
 *                               else null: its pages show the upgrade, never the device's settings
 *   App.listed                  the core has answered "GetDeviceList": the no-device page may
 *                               say that there is no device (true at once outside the shell)
 *   App.savedKeysOn(modelID, key, device)     the mouse of a device is not known to lack the
 *                                             model's saved keys
 *   App.savedKeysSaved(modelID)               the model's keys were saved anew: no mouse holds them
 *   App.savedKeysTaken(modelID, key, device)  the mouse of a device took the saved keys
 *                               (key: the device key; device: its record, as the page took it)
 *   App.warning/success/error(text)       notifications
 *   App.alert(title, text, then)          then()
 *   App.confirm(title, text, then)        then(true|false)
 *   App.prompt(title, text, value, then)  then(true, text) or then(false, '')
 * Every text given to these is shown as text, never parsed as HTML. These dialogs and the modal
 * layer belong to the page in the frame: they close when that page goes.
 */
(function (window, $) {
  'use strict';

  var Quibra = window.Quibra;
  var HEADER_IMG = 'res/img/header/';
  var RESET_MS = 3000;
  var START_DELAY_MS = 100;
  var UPGRADE_RETURN_MS = 15000; // how long a flashed device may take to come back
  var UPGRADE_FAILED = -1; // the "UpgradeProgress" of an upgrade that failed (no percentage)
  var BOOT_LOADER_USAGE_PAGE = 0xFF0E;
  var MACRO_MANAGER = 'macro_manager.html';
  var BOOT_LOADER = 'boot_loader.html';
  var NO_DEVICE = 'no_device.html';
  var KEY_HOLDERS_STORE = 'tovi.savedKeyHolders';

  // The core's reasons why an upgrade failed or could not start, by their language keys.
  var UPGRADE_ERRORS = {
    'The DeviceData does not exist': 'upgrade_error_device_data',
    'The ModelID does not match': 'upgrade_error_model_id',
    'The firmware file does not exist': 'upgrade_error_firmware_file',
    'The firmware file is not a usable image': 'upgrade_error_firmware_image',
    'Boot device exists': 'upgrade_error_boot_exists',
    'The device switch boot mode failed': 'upgrade_error_switch_boot',
    'The device enter boot mode failed': 'upgrade_error_enter_boot',
    'The device upgrade failed': 'upgrade_error_failed',
    'A firmware upgrade is already running': 'upgrade_error_running',
    'The firmware file is not for this model': 'upgrade_error_firmware_foreign',
    'The firmware file holds a release the model list does not know': 'upgrade_error_firmware_release',
    'The device upgrade failed; its saved block is kept only until the program ends':
      'upgrade_error_block_in_memory',
  };
  // The core's texts that begin so: the language's text, then the core's reason after it.
  var UPGRADE_ERROR_PREFIXES = {
    'The device was upgraded, but its saved block was not put back: ': 'upgrade_error_block_not_restored',
  };

  // Upgrade in progress: whether a device list was kept back, and the wait for the device's
  // return after the flash. Until the core answers, the footer shows the progress only and
  // every list is kept back; after a flash the device is back once a list offers it (its key,
  // or a key the map did not hold when the upgrade began) running its application. A page
  // loaded anew while an upgrade runs (another language, a renderer started again) is told so
  // by the core before its first device list, and follows that upgrade as its own; it never gets
  // the answer, so the core tells it a failure too, before the list of the upgrade's end.
  var upgradeHeld = false;
  var upgradeWait = null;
  // { deviceID, device (its record as the page had it), keysBefore, answered, progress,
  //   adopted (the page was loaded anew during it), framed (the frame shows the upgrade page) }
  var upgradeRun = null;
  // The end of the reset mark (App.setReset).
  var resetEnd = null;
  // The latest look for a model's firmware image: an answer to an older one is stale.
  var offerCheck = 0;
  // Start-up: the device list is asked for beside the settings and texts and handled once the
  // texts are in (answered: whether its answer came; texts: whether they are in).
  var startList = null;
  // Device lists pushed so far: one pushed after the start-up answer came is the newer one.
  var listPushes = 0;
  // Model configurations asked for ahead of showing a device: modelID -> { done, config, then }.
  var modelConfigsAhead = {};
  // The mice that hold each model's saved keys: model ID -> the mice that took them since they
  // were last saved in this session (App.savedKeysOn). Kept for the window's session, so a
  // reload for another language keeps them too.
  var keyHolders = loadKeyHolders();
  // The dialogs opened for the page in the frame (App.alert, App.confirm, App.prompt).
  var frameDialogs = [];

  function loadKeyHolders() {
    try {
      var stored = JSON.parse(window.sessionStorage.getItem(KEY_HOLDERS_STORE) || '{}');
      return stored && typeof stored === 'object' ? stored : {};
    } catch (e) {
      return {};
    }
  }

  function storeKeyHolders() {
    try {
      window.sessionStorage.setItem(KEY_HOLDERS_STORE, JSON.stringify(keyHolders));
    } catch (e) { /* kept for this page only */ }
  }

  // A mouse is known by its radio identity, the same by cable and through its receiver; one
  // that gives none is known by its device key.
  function mouseOf(device, key) {
    var own = device && device.Info && device.Info.Mouse;
    var id = own ? Number(own.DeviceID) >>> 0 : 0;
    return id ? 'radio:' + id : 'key:' + String(key);
  }

  function openedForFrame(dialog) {
    if (dialog && frameDialogs.indexOf(dialog) < 0) frameDialogs.push(dialog);
  }

  // The page in the frame went: what it opened in this window goes with it. Its handlers went
  // with the page, so a layer left open would take every click and never close.
  function closeFrameLayers() {
    $('#modal_window').addClass('hidden').empty();
    frameDialogs.splice(0).forEach(function (dialog) {
      if (dialog.isOpen()) dialog.close();
    });
  }

  // A text as a DOM element of this document, so AlertifyJS inserts it as text.
  function textElement(text) {
    var span = document.createElement('span');
    span.textContent = text == null ? '' : String(text);
    return span;
  }

  var App = {
    appConfig: { Language: 'en' },
    models: [],
    deviceID: '',
    devices: {},
    modelConfig: null,
    upgrade: false,
    multilang: false,
    reset: false,
    timerInit: null,
    // Until the core has answered, the frame's first page cannot know whether a device is
    // plugged in. Outside the shell (no `dialog`, which the shell installs before any script
    // of the page runs) no answer ever comes.
    listed: !(typeof window.dialog === 'object' && window.dialog),

    getModelInfo: function (modelID) {
      var found;
      $.each(App.models, function (_, row) {
        if (row && row.ModelID === modelID) found = row;
      });
      return found;
    },

    getModelWindow: function () {
      return $('#modal_window');
    },

    warning: function (text) { window.alertify.warning(textElement(text)); },
    success: function (text) { window.alertify.success(textElement(text)); },
    error: function (text) { window.alertify.error(textElement(text)); },

    alert: function (title, text, then) {
      openedForFrame(window.alertify.alert(textElement(title), textElement(text), function () {
        if (typeof then === 'function') then();
      }));
    },

    confirm: function (title, text, then) {
      openedForFrame(window.alertify.confirm(textElement(title), textElement(text),
        function () { if (typeof then === 'function') then(true); },
        function () { if (typeof then === 'function') then(false); }));
    },

    prompt: function (title, text, value, then) {
      openedForFrame(window.alertify.prompt(textElement(title), textElement(text), value == null ? '' : String(value),
        function (_, entered) { if (typeof then === 'function') then(true, entered); },
        function () { if (typeof then === 'function') then(false, ''); }));
    },

    initLanguage: function (then) {
      Quibra.loadAppConfig(function (config) {
        takeConfig(config);
        $('#language_select').val(App.appConfig.Language);
        App.multilang = true;
        $.multilang({
          path: 'res/lang/',
          mode: 'both',
          language: App.appConfig.Language,
          // The files are asked for side by side, and the page is not frozen while they come.
          async: true,
          callback: function () {
            App.setLanguage();
            if (typeof then === 'function') then();
          },
        });
      });
    },

    setLanguage: function () {
      if (!App.multilang) return;
      $('[ovix-lang]').each(function () {
        $(this).text(App.getLanguage($(this).attr('ovix-lang')));
      });
      $('[ovix-tooltip-lang]').each(function () {
        $(this).attr('data-tooltip', App.getLanguage($(this).attr('ovix-tooltip-lang')));
      });
      var doc = frameDocument();
      if (!doc) return;
      $(doc).find('[ovix-lang]').each(function () {
        var text = App.getLanguage($(this).attr('ovix-lang'));
        if (this.tagName === 'INPUT' && /^(text|search|)$/i.test(this.getAttribute('type') || '')) {
          $(this).attr('placeholder', text);
        } else {
          $(this).text(text);
        }
      });
      $(doc).find('[ovix-tooltip-lang]').each(function () {
        $(this).attr('data-tooltip', App.getLanguage($(this).attr('ovix-tooltip-lang')));
      });
    },

    getLanguage: function () {
      if (!App.multilang) return undefined;
      return $.multilang.apply($, arguments);
    },

    // The key profile is the model's, the keys are each mouse's own: the mouse page lights
    // Apply for a mouse known to lack the saved keys (they were saved in this session and this
    // mouse has not taken them since: another mouse took them, an Apply failed or was cut off),
    // also when it is loaded anew. Of keys saved before this session nothing is known, and a
    // mouse keeps the keys it took in its flash: they count as on it.
    savedKeysOn: function (modelID, key, device) {
      var holders = keyHolders[String(modelID)];
      if (!$.isArray(holders)) return true;
      return holders.indexOf(mouseOf(device, key)) >= 0;
    },

    savedKeysSaved: function (modelID) {
      keyHolders[String(modelID)] = [];
      storeKeyHolders();
    },

    savedKeysTaken: function (modelID, key, device) {
      var holders = keyHolders[String(modelID)];
      if (!$.isArray(holders)) holders = keyHolders[String(modelID)] = [];
      var mouse = mouseOf(device, key);
      if (holders.indexOf(mouse) < 0) holders.push(mouse);
      storeKeyHolders();
    },

    upgrading: function () {
      return upgradeRun ? { deviceID: upgradeRun.deviceID, device: upgradeRun.device } : null;
    },

    setReset: function () {
      // The mark counts from the latest reset: the end of an earlier one must not cut it short.
      App.reset = true;
      clearTimeout(resetEnd);
      resetEnd = setTimeout(function () {
        App.reset = false;
        resetEnd = null;
      }, RESET_MS);
    },
  };

  // Only a record the core answered is ever saved back: the built-in one holds nothing but the
  // language, and saving it would empty every other setting.
  var configLoaded = false;

  // True when the answer was the settings record; it becomes App.appConfig.
  function takeConfig(config) {
    if (!config || typeof config !== 'object') return false;
    App.appConfig = config;
    configLoaded = true;
    if (config.AppName) document.title = config.AppName;
    if (config.Version) $('#software_version').text('V' + config.Version);
    return true;
  }

  function chooseLanguage(language) {
    if (!configLoaded) {
      // Not loaded yet: the record is asked for first; without one the choice cannot be kept.
      Quibra.loadAppConfig(function (config) {
        if (takeConfig(config)) chooseLanguage(language);
        else $('#language_select').val(App.appConfig.Language);
      });
      return;
    }
    App.appConfig.Language = language;
    // Reload once the core has stored the choice: each request runs on a thread of its own,
    // so a reload at once could read the settings before they were saved.
    Quibra.saveAppConfig(App.appConfig, function () { window.location.reload(); });
  }

  function frameDocument() {
    try {
      var frame = document.getElementById('main');
      return frame && frame.contentWindow ? frame.contentWindow.document : null;
    } catch (e) {
      return null;
    }
  }

  function frameWindow() {
    var frame = document.getElementById('main');
    return frame ? frame.contentWindow : null;
  }

  function loadFrame(page) {
    // The no-device page is shown for every list without a device; loading it again while it
    // shows, or while the frame's first load of it is still under way, would only flicker and
    // cut that load short (its notice is chosen at load, and a reset loads it afresh since
    // the device's page was showing).
    var inner = frameWindow();
    if (page === NO_DEVICE && $('#main').attr('src') === page && inner &&
        (/\/no_device\.html$/.test(inner.location.pathname) || inner.location.href === 'about:blank')) {
      return;
    }
    // The macro manager stays as it is, with whatever it has not saved yet.
    if (page === MACRO_MANAGER && showsMacroManager()) return;
    if (upgradeRun) upgradeRun.framed = page === BOOT_LOADER;
    $('#main').attr('src', page);
  }

  // The device being flashed has no settings and must not be taken for one waiting for its
  // firmware: from its first progress, the frame shows its upgrade (the macro manager stays,
  // as it needs no device).
  function showUpgradePage() {
    if (!upgradeRun || upgradeRun.framed || showsMacroManager()) return;
    loadFrame(BOOT_LOADER);
  }

  // Whether the key is the device whose upgrade runs.
  function beingUpgraded(deviceID) {
    return !!upgradeRun && upgradeRun.deviceID === deviceID;
  }

  // The record shown for a key: while the device is flashed, the one the page had of it (it is
  // in its boot loader meanwhile, under another key), else the list's.
  function deviceRecord(deviceID) {
    if (beingUpgraded(deviceID) && upgradeRun.device) return upgradeRun.device;
    return App.devices[deviceID];
  }

  // The macro library needs no device: while the user is in the macro manager, devices that
  // come and go leave it (and a recording or steps not saved yet) as it is.
  function showsMacroManager() {
    return $('#main').attr('src') === MACRO_MANAGER;
  }

  // Tells the no-device page in the frame that there is known to be no device.
  function frameShowsNoDevice() {
    var inner = frameWindow();
    try {
      if (inner && typeof inner.onNoDevice === 'function') inner.onNoDevice();
    } catch (e) {
      window.console.error(e);
    }
  }

  function T(key) {
    var text = App.getLanguage(key);
    return text === undefined ? '' : text;
  }

  function H(n) {
    return Quibra.decToHex(n, 4);
  }

  function modelOf(device) {
    return device ? App.getModelInfo(device.Model && device.Model.ModelID) : undefined;
  }

  function typeOf(device) {
    return device && device.Model ? device.Model.Type : undefined;
  }

  // The firmware identity: RealFWID when present and not 0, else FWID.
  function firmwareID(info) {
    return info.RealFWID ? info.RealFWID : info.FWID;
  }

  function versionText(info) {
    var f = Number(firmwareID(info)) >>> 0;
    return ' V' + H(f >>> 16) + '.' + H(f & 0xFFFF) + '.' + H(info.FWVersion);
  }

  function batteryPicture(state) {
    var name;
    if (!state.Online) name = 'offline';
    else if (state.Charge) name = 'battery_charging';
    else if (state.Battery === 100) name = 'battery_100';
    else if (state.Battery >= 75) name = 'battery_75';
    else if (state.Battery >= 50) name = 'battery_50';
    else if (state.Battery >= 25) name = 'battery_25';
    else if (state.Battery >= 10) name = 'battery_10';
    else if (state.Battery >= 5) name = 'battery_5';
    else name = 'battery_0';
    return HEADER_IMG + name + '.png';
  }

  // The paired device's own state in its receiver's report: Info.Mouse or Info.KB.
  function pairedState(type, info) {
    if (!info) return null;
    if (type === 'Mouse_Game') return info.Mouse || null;
    if (type === 'Keyboard') return info.KB || null;
    return null;
  }

  function parseVersion(text) {
    text = String(text == null ? '' : text).trim();
    return /^0x/i.test(text) ? parseInt(text.slice(2), 16) : parseInt(text, 10);
  }

  // ---- device list ----

  function twinByCable(devices, type, pairedID) {
    var found = false;
    $.each(devices, function (_, d) {
      if (found || !d || d.RFDevice || typeOf(d) !== type || !d.Info) return;
      if (type === 'Mouse_Game' && d.Info.Mouse && d.Info.Mouse.DeviceID === pairedID) found = true;
      if (type === 'Keyboard' && d.Info.KB && d.Info.KB.DeviceID === pairedID) found = true;
    });
    return found;
  }

  // The entries the device selector offers for a device map.
  function offeredDevices() {
    var offered = [];
    $.each(App.devices, function (key, d) {
      if (!d) return;
      var type = typeOf(d);
      if (type === 'Dongle') return;
      if (d.RFDevice && d.Dongle && App.devices[d.Dongle]) {
        var receiver = App.devices[d.Dongle];
        var own = pairedState(type, receiver.Info);
        if ((type === 'Mouse_Game' || type === 'Keyboard') && own && own.DeviceID !== 0 &&
            twinByCable(App.devices, type, own.DeviceID)) {
          return;
        }
      }
      offered.push({ deviceID: key, src: 'device/' + encodeURIComponent(d.Model ? d.Model.ModelID : '') + '/device.png' });
    });
    // A device waiting in its boot loader is of no use until it has its firmware: it comes
    // first, so that it is shown (and offered its upgrade) whatever else is plugged in.
    var loaders = offered.filter(function (entry) { return isBootLoader(App.devices[entry.deviceID]); });
    return loaders.concat(offered.filter(function (entry) { return loaders.indexOf(entry) < 0; }));
  }


  // A device in its boot loader, waiting for its firmware.
  function isBootLoader(device) {
    return !!(device && device.HID && Number(device.HID.UsagePage) === BOOT_LOADER_USAGE_PAGE);
  }

  function onDeviceListChanged(devices) {
    App.devices = devices || {};
    var offered = offeredDevices();
    // While an upgrade runs, the device is in its boot loader or restarting: a list without
    // the device back in its application is kept back, so the page neither shows the loader as
    // the device (nor offers it Update) nor offers the old release again.
    if (App.upgrade && !upgradedDeviceBack(offered)) {
      upgradeHeld = true;
      if (upgradeRun && upgradeRun.adopted) showAdoptedUpgrade();
      return;
    }
    $('#header_deviceselect').deviceselect({ items: offered });
    if (App.upgrade) {
      endUpgrade();
      if (offered.length) showFirstOffered(offered);
    } else if (offered.length && isBootLoader(App.devices[offered[0].deviceID]) &&
               !isBootLoader(App.devices[App.deviceID])) {
      // A device that came back in its boot loader takes the place of the one shown: the user
      // cannot choose devices, and it can do nothing until its upgrade.
      showFirstOffered(offered);
    }
  }

  // Shows the first device offered (or none), with the hidden selector kept in step, so that
  // it goes on following the device shown.
  function showFirstOffered(offered) {
    var selector = $('#header_deviceselect').data('ovixui.deviceselect');
    if (selector && selector.index > 0) selector.step(-selector.index);
    else onDeviceSelect(offered.length ? offered[0].deviceID : 0);
  }

  // Whether the list offers the upgraded device back in its application, after the answer.
  function upgradedDeviceBack(offered) {
    if (!upgradeRun || !upgradeRun.answered) return false;
    return offered.some(function (entry) {
      var key = entry.deviceID;
      // Before the page knows which keys there were, only the device's own counts.
      return !isBootLoader(App.devices[key]) && (key === upgradeRun.deviceID ||
        (!!upgradeRun.keysBefore && upgradeRun.keysBefore.indexOf(key) < 0));
    });
  }

  // A page loaded anew during an upgrade shows the device being flashed as the page that asked
  // for it does: the device as the page's first list has it (its boot loader, when the device
  // itself has left the list), its tabs, its progress.
  function showAdoptedUpgrade() {
    var run = upgradeRun;
    if (!run.keysBefore) run.keysBefore = Object.keys(App.devices);
    if (!run.device) {
      run.device = App.devices[run.deviceID];
      $.each(App.devices, function (_, d) {
        if (!run.device && isBootLoader(d)) run.device = d;
      });
    }
    if (App.deviceID !== run.deviceID) onDeviceSelect(run.deviceID);
  }

  // The core pushes no list while an upgrade runs, so for a page loaded anew during one, which
  // never gets its answer, the first list pushed is its end. A failure is told before it (even
  // after the flash reported 100 %: its loader may refuse the end or the start after); a flash
  // that never reported its end failed too. Any other end is followed as after a true answer.
  function adoptedUpgradeEnded(devices) {
    if (!upgradeRun.keysBefore && startList && startList.devices) upgradeRun.keysBefore = Object.keys(startList.devices);
    if (upgradeRun.progress < 100) {
      App.devices = devices || {};
      adoptedUpgradeFailed('');
      return;
    }
    upgradeRun.answered = true;
    if (App.deviceID === upgradeRun.deviceID) showProgress(100);
    onDeviceListChanged(devices);
    if (App.upgrade) upgradeWait = setTimeout(showKeptList, UPGRADE_RETURN_MS);
  }

  // The upgrade the page took as its own failed: what the page that asked shows on its answer,
  // the list it has then shown as it stands.
  function adoptedUpgradeFailed(reason) {
    upgradeRun.answered = true;
    upgradeHeld = true;
    App.warning(upgradeFailure(reason));
    showKeptList();
  }

  // Told by the core that an upgrade runs, by a page that did not ask for one: loaded anew
  // meanwhile. Progress for another device than the one shown is never taken so.
  function adoptUpgrade(deviceID) {
    App.upgrade = true;
    upgradeRun = { deviceID: deviceID, device: App.devices[deviceID], keysBefore: null, answered: false,
      progress: 0, adopted: true, framed: false };
    hideOffer();
  }

  function endUpgrade() {
    App.upgrade = false;
    upgradeRun = null;
    upgradeHeld = false;
    clearTimeout(upgradeWait);
    upgradeWait = null;
  }

  function showIcons(device) {
    var $wired = $('#device_connect_wired');
    var $dongle = $('#device_connect_dongle');
    var $battery = $('#device_connect_battery');
    if (device.RFDevice) {
      $dongle.removeClass('hidden');
      $wired.addClass('hidden');
      // The paired device's own record carries its link state, as its "DeviceChanged" does.
      var own = pairedState(typeOf(device), device.Info);
      $battery.attr('src', own ? batteryPicture(own) : HEADER_IMG + 'offline.png');
    } else {
      $wired.removeClass('hidden');
      $dongle.addClass('hidden');
      $battery.attr('src', HEADER_IMG + 'battery_charging.png');
    }
    $battery.removeClass('hidden');
  }

  function showFirmware(device) {
    var info = device.Info || {};
    var $version = $('#firmware_version');
    var $offer = $('#firmware_upgrade');
    var $button = $('#firmware_upgrade_button');
    if (device.RFDevice) {
      var receiver = App.devices[device.Dongle];
      if (!receiver) return; // the footer keeps what it showed
      var rinfo = receiver.Info || {};
      var text = T('dongle_firmware_version') + versionText(rinfo) + ' | ';
      text += T(typeOf(device) === 'Keyboard' ? 'kb_firmware_version' : 'mouse_firmware_version');
      var own = pairedState(typeOf(device), rinfo);
      if (own && firmwareID(own) && own.FWVersion) text += versionText(own);
      $version.text(text);
      hideOffer();
      return;
    }
    // A device in its boot loader runs no firmware. What its flash names may be the start of an
    // image cut off part-way (no loader tells whether the image is whole), so it is never shown
    // as the device's firmware version.
    var loader = isBootLoader(device);
    $version.text(T('firmware_version') + (loader ? ' ' + T('boot_loader_no_firmware') : versionText(info)));
    if (App.upgrade) return; // the footer follows the upgrade
    hideOffer();
    // A device in its boot loader is offered its upgrade whatever release the image in its
    // flash carries. Either way only when there is an image to write.
    var row = modelOf(device);
    if (!row || !(loader || (Number(info.FWVersion) & 0xFF00) < (parseVersion(row.FWVersion) & 0xFF00))) return;
    var check = offerCheck;
    var deviceID = App.deviceID;
    Quibra.hasFirmware(device.Model.ModelID, function (there) {
      if (!there || check !== offerCheck || deviceID !== App.deviceID || App.upgrade) return;
      $offer.text(T(loader ? 'boot_loader_offer' : 'firmware_avalable')).removeClass('hidden');
      $button.removeClass('hidden');
    });
  }

  function hideOffer() {
    offerCheck += 1;
    $('#firmware_upgrade, #firmware_upgrade_button').addClass('hidden');
  }

  // Tabs emptied and the no-device page in the frame.
  function showNoDevicePage() {
    $('#header_navbar').navbar({ items: [] });
    loadFrame(NO_DEVICE);
    if (App.listed) frameShowsNoDevice();
  }

  function onDeviceSelect(deviceID) {
    App.deviceID = deviceID;
    App.modelConfig = null;
    if (!deviceID) {
      // In the macro manager the tabs stay; the first one then shows that there is no device.
      if (!showsMacroManager()) showNoDevicePage();
      $('#device_connect_wired, #device_connect_dongle, #device_connect_battery').addClass('hidden');
      $('#firmware_version').text('');
      hideOffer();
      return;
    }
    var device = deviceRecord(deviceID);
    if (!device) {
      // Being flashed, and known to the page by no record (loaded anew between the device's
      // leaving and its boot loader's arrival): its upgrade is all there is to show.
      if (beingUpgraded(deviceID)) {
        showProgress(upgradeRun.progress);
        showUpgradePage();
      }
      return;
    }
    var modelID = device.Model ? device.Model.ModelID : '';
    readModelConfig(modelID, function (config) {
      if (App.deviceID !== deviceID) return; // another device was shown meanwhile
      App.modelConfig = config;
      $('#header_navbar').navbar({
        items: [
          { icon: HEADER_IMG + 'func_keyboard_1.png', title: 'Configurations', lang: 'func_setting' },
          { icon: HEADER_IMG + 'func_macro_manager_1.png', title: 'MacroManager', lang: 'func_macro_manager' },
        ],
        onSelect: onFuncSelect,
      });
      App.setLanguage();
      $('#header_navbar').navbar(showsMacroManager() ? 1 : 0);
    });
    showIcons(device);
    showFirmware(device);
    if (beingUpgraded(deviceID)) showProgress(upgradeRun.progress);
  }

  function onDeviceChanged(deviceID, info) {
    if (deviceID === App.deviceID) {
      var device = App.devices[deviceID];
      if (device && device.RFDevice) {
        var own = pairedState(typeOf(device), info);
        if (own) $('#device_connect_battery').attr('src', batteryPicture(own));
      }
      var inner = frameWindow();
      try {
        if (inner && typeof inner.onDeviceChanged === 'function') inner.onDeviceChanged(deviceID, info);
      } catch (e) {
        window.console.error(e);
      }
    }
    if (App.devices[deviceID]) App.devices[deviceID].Info = info;
  }

  function onFuncSelect(index) {
    if (index === 0) {
      if (beingUpgraded(App.deviceID)) {
        loadFrame(BOOT_LOADER); // its firmware is being written: nothing to configure
        return true;
      }
      var device = App.devices[App.deviceID];
      var type = typeOf(device);
      if (!device) {
        // The device went while the macro manager was shown.
        showNoDevicePage();
        return false;
      }
      if (isBootLoader(device)) loadFrame(BOOT_LOADER); // nothing to configure until it has its firmware
      else if (type === 'Mouse_Game') loadFrame('mouse_game.html');
      else loadFrame('no_support.html'); // keyboard and office-mouse pages are not part of the front-end
    } else if (index === 1) {
      loadFrame(MACRO_MANAGER);
    }
    return true;
  }

  function showProgress(progress) {
    $('#firmware_upgrade').text(T('firmware_upgrade_progress') + progress + '%').removeClass('hidden');
    $('#firmware_upgrade_button').addClass('hidden');
  }

  function onUpgradeProgress(deviceID, progress, error) {
    if (Number(progress) === UPGRADE_FAILED) {
      // Told every page; the page that asked hears it in its answer, and one that has taken no
      // upgrade has nothing to end.
      if (upgradeRun && upgradeRun.adopted && !upgradeRun.answered && upgradeRun.deviceID === deviceID) {
        adoptedUpgradeFailed(error);
      }
      return;
    }
    // Progress the page did not ask for, before any device is shown (the page has just loaded,
    // and the core tells it of the upgrade under way before its first device list) or for the
    // device shown: that device is being flashed.
    if (!App.upgrade && (!App.deviceID || deviceID === App.deviceID)) adoptUpgrade(deviceID);
    if (!beingUpgraded(deviceID)) return;
    // Told again for a page loaded anew, a progress may cross a newer one: it only rises.
    upgradeRun.progress = Math.max(upgradeRun.progress, Number(progress) || 0);
    if (deviceID !== App.deviceID) return;
    showProgress(upgradeRun.progress);
    showUpgradePage();
  }

  // The upgrade is over without the device's return: a list kept back meanwhile is shown as
  // it stands (a device left in its boot loader is then offered its upgrade again), else the
  // footer of the device shown is drawn anew.
  function showKeptList() {
    var held = upgradeHeld;
    var framed = upgradeRun && upgradeRun.framed;
    endUpgrade();
    if (held) {
      var offered = offeredDevices();
      $('#header_deviceselect').deviceselect({ items: offered });
      showFirstOffered(offered);
    } else if (App.devices[App.deviceID]) {
      // The frame showed the upgrade: the device's own page comes back with its footer.
      if (framed) onDeviceSelect(App.deviceID);
      else showFirmware(App.devices[App.deviceID]);
    }
  }

  // What the user reads when an upgrade failed or could not start: the core's reason in the
  // current language where the language file has it, else as the core gave it.
  function upgradeFailure(answer) {
    var reason = typeof answer === 'string' ? answer : '';
    var key = UPGRADE_ERRORS[reason] || (reason ? '' : 'upgrade_error_failed');
    var detail = '';
    $.each(UPGRADE_ERROR_PREFIXES, function (prefix, prefixKey) {
      if (key || reason.indexOf(prefix) !== 0) return;
      key = prefixKey;
      detail = reason.slice(prefix.length);
    });
    var text = key ? T(key) : '';
    return text && text !== '[' + key + ']' ? (detail ? text + ' ' + detail : text) : reason;
  }

  function startUpgrade() {
    var device = App.devices[App.deviceID];
    if (!device || device.RFDevice || App.upgrade) return;
    App.upgrade = true;
    var deviceID = App.deviceID;
    var run = { deviceID: deviceID, device: device, keysBefore: Object.keys(App.devices), answered: false,
      progress: 0, adopted: false, framed: false };
    upgradeRun = run;
    // Nothing is offered from the click on: the footer shows the progress only.
    hideOffer();
    Quibra.upgradeFireware(deviceID, device.Model ? device.Model.ModelID : '', function (answer) {
      run.answered = true;
      if (answer !== true) {
        window.console.log(answer);
        App.warning(upgradeFailure(answer));
        // The footer is drawn anew: a device left in its boot loader is offered its upgrade
        // again, and an image that has gone is no longer offered.
        showKeptList();
        return;
      }
      if (!App.upgrade || upgradeRun !== run) return; // the device is back already
      // Flashed: the device restarts into its application. Until a list brings it back the
      // footer shows the upgrade finished and offers nothing; a device that does not come
      // back in time leaves the page to show what the last list holds.
      if (deviceID === App.deviceID) showProgress(100);
      // A list kept back before the answer may bring it back already.
      if (upgradeHeld && upgradedDeviceBack(offeredDevices())) {
        onDeviceListChanged(App.devices);
        return;
      }
      upgradeWait = setTimeout(showKeptList, UPGRADE_RETURN_MS);
    });
  }

  // A model's configuration, read now, or taken from a read begun ahead (each read serves once:
  // every device shown reads it anew).
  function readModelConfig(modelID, then) {
    var ahead = modelConfigsAhead[modelID];
    if (!ahead) return Quibra.getModelConfig(modelID, then);
    delete modelConfigsAhead[modelID];
    if (ahead.done) then(ahead.config);
    else ahead.then = then;
  }

  function readModelConfigAhead(modelID) {
    if (modelConfigsAhead[modelID]) return;
    var ahead = { done: false, config: undefined, then: null };
    modelConfigsAhead[modelID] = ahead;
    Quibra.getModelConfig(modelID, function (config) {
      ahead.done = true;
      ahead.config = config;
      if (ahead.then) ahead.then(config);
    });
  }

  // The start-up device list, once both it and the texts are in; a list pushed after the
  // answer came is newer, and is the one shown.
  function showStartList() {
    if (!startList || !startList.answered || !startList.texts || startList.shown) return;
    startList.shown = true;
    App.listed = true;
    onDeviceListChanged(listPushes !== startList.pushes ? App.devices : startList.devices);
    // What the device shown did not take is not kept for later: those read anew.
    modelConfigsAhead = {};
  }

  function start() {
    // Asked once, at the first start (a later "AppReady" starts the texts again, not the list),
    // side by side with the settings and texts, which it does not need.
    if (!startList) {
      startList = { answered: false, texts: false, shown: false, devices: null, pushes: 0 };
      Quibra.getDeviceList(function (devices) {
        startList.answered = true;
        startList.devices = devices;
        startList.pushes = listPushes;
        // The configuration of the device about to be shown is read meanwhile too.
        $.each(devices || {}, function (_, d) {
          if (d && d.Model && d.Model.ModelID) readModelConfigAhead(d.Model.ModelID);
        });
        showStartList();
      });
    }
    App.initLanguage(function () {
      // A device list pushed before the texts had loaded showed the footer without its labels.
      if (App.deviceID && App.devices[App.deviceID]) showFirmware(App.devices[App.deviceID]);
      startList.texts = true;
      showStartList();
    });
  }

  // ---- start-up ----

  $('#header').header({ onMinimizeClick: Quibra.minimizeApp, onCloseClick: Quibra.closeApp });
  $('#header_deviceselect').deviceselect({ onSelect: onDeviceSelect });
  $('#firmware_upgrade_button').on('click', startUpgrade);
  $('#language_select').on('change', function () { chooseLanguage($(this).val()); });
  // A file dialog that cannot be shown at all (no dialog program on this system).
  Quibra.on('DialogError', function () { App.warning(T('file_dialog_unavailable')); });
  $(document).on('keydown', function (e) {
    if (e.originalEvent && e.originalEvent.code === 'Escape' && !e.originalEvent.repeat) Quibra.closeApp();
  });
  Quibra.on('UpgradeProgress', onUpgradeProgress);
  Quibra.on('AppReady', function () {
    if (App.timerInit !== null) {
      clearTimeout(App.timerInit);
      App.timerInit = null;
    }
    start();
  });

  // Every page the frame loads takes what it opened here with it when it goes (another tab,
  // another device, the device plugged in again).
  function watchFramePage() {
    var inner = frameWindow();
    try {
      if (inner) inner.addEventListener('pagehide', closeFrameLayers);
    } catch (e) { /* a page of no other origin is ever framed */ }
  }
  $('#main').on('load', watchFramePage);
  watchFramePage();

  $(function () {
    $('img, input[type="image"]').attr('draggable', 'false');
    Quibra.getModelList(function (rows) {
      App.models = $.isArray(rows) ? rows : [];
      // A device shown before the model list came has no offer yet: it needs both.
      if (App.deviceID && App.devices[App.deviceID]) showFirmware(App.devices[App.deviceID]);
      Quibra.on('DeviceListChanged', function (devices) {
        listPushes += 1;
        if (upgradeRun && upgradeRun.adopted && !upgradeRun.answered) adoptedUpgradeEnded(devices);
        else onDeviceListChanged(devices);
      });
    });
  });

  function onShellReady() {
    Quibra.listen();
    App.timerInit = setTimeout(function () {
      App.timerInit = null;
      start();
    }, START_DELAY_MS);
    Quibra.on('DeviceChanged', onDeviceChanged);
  }
  if (typeof window.astilectron === 'object' && window.astilectron) onShellReady(); // ready before this script ran
  else document.addEventListener('astilectron-ready', onShellReady, { once: true });

  window.App = App;
  window.onDeviceListChanged = onDeviceListChanged;
  window.onDeviceChanged = onDeviceChanged;
  window.onDeviceSelect = onDeviceSelect;
  window.onFuncSelect = onFuncSelect;
})(window, jQuery);
