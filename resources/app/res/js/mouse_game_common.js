/*
 * Mouse page: state and helpers shared by its panels.
 *
 * `MousePage` holds the page state `MouseConfig` and what every panel uses: the shell's `App`
 * and `Quibra` (taken from the parent window when the document is ready), the device shown,
 * the active mode, translations, the one rule of every range control, and the sending of
 * setter requests.
 *
 * Setters are sent one at a time per channel, in the order the user made the changes; while
 * one is on its way, a newer change of the same kind replaces the one still waiting. The core
 * handles each request on a thread of its own in no fixed order, so requests sent all at
 * once during a slider drag could leave the device on a middle value.
 */
(function (window, $) {
  'use strict';

  var MousePage = {
    App: null,
    Quibra: null,

    // The page state (see the page's entry script for when each is set).
    config: {
      keymap: [],
      configData: null,
      systemConfig: null,
      keyDefault: [],
      keySaved: [],
      keyCurrent: [],
      keyDefaultMap: {},
      keyApply: false,
      macros: null,
      hoverTimer: null,
    },
  };

  // Console lines of the setters' answers: [success, failure].
  var ANSWER_LINES = {
    SetMode: ['设置模式成功', '设置模式失败'],
    SetLEDEffect: ['设置灯效成功', '设置灯效失败'],
    SetDPI: ['设置DPI成功', '设置DPI失败'],
    SetConfigData: ['设置配置数据成功', '设置配置数据失败'],
    SetReportRate: ['设置报告率成功', '设置报告率失败'],
    SetAdvanceSetting: ['设置高级设置成功', '设置高级设置失败'],
    SetSystemConfig: ['设置系统设置成功', '设置系统设置失败'],
    Reset: ['设备复位成功', '设备复位失败'],
    ExportProfile: ['导出按键配置文件成功', '导出按键配置文件失败'],
  };

  MousePage.logAnswer = function (request, answer) {
    var lines = ANSWER_LINES[request];
    if (!lines) return;
    window.console.log(answer === true ? lines[0] : lines[1]);
  };

  MousePage.deviceKey = function () {
    return MousePage.App ? MousePage.App.deviceID : '';
  };

  MousePage.device = function () {
    var App = MousePage.App;
    return App && App.devices ? App.devices[App.deviceID] : undefined;
  };

  // The device state as the shell holds it now (the shell replaces it at every report).
  MousePage.info = function () {
    var device = MousePage.device();
    return device && device.Info ? device.Info : null;
  };

  MousePage.modelConfig = function () {
    return MousePage.App && MousePage.App.modelConfig ? MousePage.App.modelConfig : {};
  };

  MousePage.modelID = function () {
    var device = MousePage.device();
    return device && device.Model ? device.Model.ModelID : '';
  };

  MousePage.activeMode = function () {
    var mode = Number($('.key_layer.active').attr('data-mode'));
    return isNaN(mode) ? 0 : mode;
  };

  // A list of the device state that holds an entry for the mode.
  MousePage.holdsMode = function (list, mode) {
    return $.isArray(list) && mode < list.length;
  };

  // The current language's text of a key ("" before the languages are loaded).
  MousePage.T = function (key) {
    var App = MousePage.App;
    var text = App && App.getLanguage ? App.getLanguage(key) : undefined;
    return text === undefined || text === null ? '' : String(text);
  };

  MousePage.clone = function (value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  };

  // ---- ordered sending ----

  var channels = {};

  function pump(channel) {
    var c = channels[channel];
    if (c.busy || !c.queue.length) return;
    var next = c.queue.shift();
    c.busy = true;
    next.run(function () {
      c.busy = false;
      pump(channel);
    });
  }

  // `run(done)` sends one request and calls done() once its answer came. A waiting request
  // of the same kind is replaced: it carries an older state of the same values.
  MousePage.send = function (channel, kind, run) {
    var c = channels[channel] || (channels[channel] = { busy: false, queue: [] });
    for (var i = 0; i < c.queue.length; i++) {
      if (c.queue[i].kind === kind) {
        c.queue[i].run = run;
        return;
      }
    }
    c.queue.push({ kind: kind, run: run });
    pump(channel);
  };

  // A device setter: Quibra[fn](device key, payload, answer) with its console line.
  MousePage.sendDevice = function (request, fn, payload) {
    var key = MousePage.deviceKey();
    MousePage.send('device', request, function (done) {
      MousePage.Quibra[fn](key, payload, function (answer) {
        MousePage.logAnswer(request, answer);
        done();
      });
    });
  };

  // ---- range controls ----
  //
  // The control remembers its last value. A press within 8 px of the thumb starts a drag,
  // which takes the new value as it is; any other change (a click on the track, a key) moves
  // one step from the last value towards the new one. `onChange(value)` gets the result
  // whenever it differs from the last value.

  var DRAG_PX = 8;

  MousePage.slider = function ($el, onChange) {
    $el.each(function () {
      var el = this;
      var dragging = false;
      el.lastValue = Number(el.value);
      $(el).on('mousedown', function (e) {
        var min = Number(el.min);
        var max = Number(el.max);
        var box = el.getBoundingClientRect();
        var thumb = max > min ? box.width / (max - min) * (el.lastValue - min) : 0;
        dragging = Math.abs(e.clientX - box.left - thumb) <= DRAG_PX;
      });
      $(window.document).on('mouseup', function () { dragging = false; });
      $(el).on('input change', function () {
        var value = Number(el.value);
        var last = el.lastValue;
        var step = Number(el.step) || 1;
        if (!dragging && value !== last) {
          value = last + (value > last ? step : -step);
          el.value = value;
        }
        if (value === last) return;
        el.lastValue = value;
        onChange(value);
      });
    });
  };

  // Sets a range control from data (its last value too).
  MousePage.setSlider = function ($el, value) {
    $el.each(function () {
      this.value = value;
      this.lastValue = Number(this.value);
    });
  };

  // ---- pop-ups ----

  // One page-wide click watcher that hides `$box` at the next click outside it.
  var outsideWatcher = null;
  MousePage.hideOnOutsideClick = function ($box) {
    if (outsideWatcher) $(window.document).off('mousedown', outsideWatcher);
    outsideWatcher = function (e) {
      if ($box[0] && $.contains($box[0], e.target)) return;
      $(window.document).off('mousedown', outsideWatcher);
      outsideWatcher = null;
      $box.addClass('hidden');
    };
    // Registered after this click has finished, so the opening click does not close it.
    setTimeout(function () {
      if (outsideWatcher) $(window.document).on('mousedown', outsideWatcher);
    }, 0);
  };

  // Hides `$box` 200 ms after the pointer left `$opener`, unless it enters the box; leaving
  // the box hides it.
  // `selector` (optional) delegates to openers inside `$opener`.
  MousePage.hoverBox = function ($opener, $box, selector) {
    var config = MousePage.config;
    $opener.on('mouseleave', selector || null, function () {
      clearTimeout(config.hoverTimer);
      config.hoverTimer = setTimeout(function () { $box.addClass('hidden'); }, 200);
    });
    $box.on('mouseenter', function () { clearTimeout(config.hoverTimer); });
    $box.on('mouseleave', function () { $box.addClass('hidden'); });
  };

  // "#" and six lower-case hexadecimal digits, or "" when `value` is no such colour.
  MousePage.colour = function (value) {
    var text = String(value == null ? '' : value);
    return /^#[0-9a-fA-F]{6}$/.test(text) ? text.toLowerCase() : '';
  };

  window.MousePage = MousePage;
})(window, jQuery);
