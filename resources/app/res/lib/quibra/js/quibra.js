/*
 * OVIXUI: the front-end's own jQuery plugins.
 *
 * Element modules (`$(sel).header(...)`, `navbar`, `device`, `deviceselect`, `ximagebutton`)
 * share one convention:
 *   - the instance lives in the element's jQuery data under "ovixui.<module>"; the first call
 *     creates it from the module's defaults, then the element's data- attributes, then the
 *     object passed (later ones win);
 *   - an object argument sets the options it holds (absent keys leave the instance alone), a
 *     text is a command ("active"), a number the module's numeric action;
 *   - event handlers use the namespace ".ovixui.<module>";
 *   - on window "load" every element whose class names the module is set up from its own
 *     data- attributes;
 *   - `$.fn.<module>.Constructor` is the class, `$.fn.<module>.noConflict()` puts back what
 *     held the name before.
 * Picture states: "<base>_<digit>.png", 1 normal, 2 hover, 3 pressed, 4 disabled, 5 active.
 *
 * `$.multilang` is the language loader (set-up with an options object, lookup with a key).
 *
 * Every text handed to these modules (titles, keys) is inserted as text, never as HTML.
 */

/* OVIXUI: common.js v1.0.0 */
(function ($, window) {
  'use strict';

  var OVIXUI = window.OVIXUI || {};
  window.OVIXUI = OVIXUI;

  // "<base>_<digit>.png" -> the same base with another digit; any other path becomes a path
  // of no existing file (the kit reports nothing).
  OVIXUI.pictureState = function (src, state) {
    src = String(src || '');
    return src.slice(0, -5) + state + '.png';
  };

  function convert(value) {
    if (value === 'true') return true;
    if (value === 'false') return false;
    if (value === 'null') return null;
    if (value !== '' && String(+value) === value) return +value;
    if (/^(?:\{[\w\W]*\}|\[[\w\W]*\])$/.test(value)) {
      try { return JSON.parse(value); } catch (e) { /* keep the text */ }
    }
    return value;
  }

  // The element's own data- attributes (not jQuery's stored data), named and typed as
  // jQuery's .data() names and types them.
  OVIXUI.dataAttributes = function (element) {
    var out = {};
    $.each(element.attributes || [], function (_, attr) {
      if (attr.name.indexOf('data-') !== 0) return;
      var key = attr.name.slice(5).replace(/-([a-z])/g, function (_, c) { return c.toUpperCase(); });
      out[key] = convert(attr.value);
    });
    return out;
  };

  // Registers an element module. Constructor(element, options) builds the instance and applies
  // the options; instances answer set(options), command(text) and number(n).
  OVIXUI.plugin = function (name, Constructor, defaults) {
    var key = 'ovixui.' + name;
    var old = $.fn[name];

    function Plugin(option) {
      var args = arguments;
      return this.each(function () {
        var $el = $(this);
        var instance = $el.data(key);
        if (!instance) {
          var options = $.extend({}, defaults, OVIXUI.dataAttributes(this),
                                 $.isPlainObject(option) ? option : {});
          instance = new Constructor(this, options);
          $el.data(key, instance);
          if ($.isPlainObject(option)) return;
        } else if ($.isPlainObject(option)) {
          instance.set(option);
          return;
        }
        if (typeof option === 'string' && instance.command) instance.command.apply(instance, args);
        else if (typeof option === 'number' && instance.number) instance.number(option);
      });
    }

    $.fn[name] = Plugin;
    $.fn[name].Constructor = Constructor;
    $.fn[name].noConflict = function () {
      $.fn[name] = old;
      return this;
    };

    $(window).on('load.ovixui.' + name, function () {
      $('.' + name).each(function () {
        $(this)[name](OVIXUI.dataAttributes(this));
      });
    });
  };
})(jQuery, window);

/* OVIXUI: header.js v1.0.0 */
(function ($, OVIXUI) {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';

  function icon(viewBox, shape, attributes) {
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'header-controls-icon');
    svg.setAttribute('viewBox', viewBox);
    var node = document.createElementNS(SVG, shape);
    $.each(attributes, function (k, v) { node.setAttribute(k, v); });
    node.setAttribute('fill', '#ffffff');
    svg.appendChild(node);
    return svg;
  }

  var CONTROLS = {
    minimize: {
      title: 'Minimize',
      icon: function () { return icon('0 0 10.2 1', 'rect', { width: '10.2', height: '1' }); },
    },
    close: {
      title: 'Close',
      icon: function () {
        return icon('0 0 10.2 10.2', 'polygon', {
          points: '10.2,0.7 9.5,0 5.1,4.4 0.7,0 0,0.7 4.4,5.1 0,9.5 0.7,10.2 5.1,5.8 9.5,10.2 10.2,9.5 5.8,5.1 ',
        });
      },
    },
  };

  function Header(element, options) {
    this.$element = $(element);
    this.onMinimizeClick = null;
    this.onCloseClick = null;
    this.set(options);
  }

  Header.VERSION = '1.0.0';

  Header.prototype.container = function () {
    var $c = this.$element.children('.header-controls');
    if (!$c.length) $c = $('<div class="header-controls"></div>').appendTo(this.$element);
    return $c;
  };

  Header.prototype.addControl = function (which, callback) {
    var self = this;
    var property = which === 'minimize' ? 'onMinimizeClick' : 'onCloseClick';
    self[property] = callback;
    var $c = self.container();
    var $control = $c.children('.header-controls-' + which);
    if (!$control.length) {
      $control = $('<a></a>').addClass('header-controls-' + which).attr('title', CONTROLS[which].title);
      $control.append(CONTROLS[which].icon());
      var $close = $c.children('.header-controls-close');
      if (which === 'minimize' && $close.length) $control.insertBefore($close);
      else $control.appendTo($c);
      $control.on('click.ovixui.header.controls.' + which, function (e) {
        e.preventDefault();
        if (typeof self[property] === 'function') self[property].call(this, e);
      });
    }
  };

  Header.prototype.set = function (options) {
    if (options.controls) this.container();
    if (options.onMinimizeClick) this.addControl('minimize', options.onMinimizeClick);
    if (options.onCloseClick) this.addControl('close', options.onCloseClick);
  };

  OVIXUI.plugin('header', Header, { controls: null, onMinimizeClick: null, onCloseClick: null });
})(jQuery, window.OVIXUI);

/* OVIXUI: navbar.js v1.0.0 */
(function ($, OVIXUI) {
  'use strict';

  function Navbar(element, options) {
    var self = this;
    self.$element = $(element);
    self.items = [];
    self.onSelect = null;
    // One delegated handler for the life of the list, so a click switches at most once
    // however often the items are replaced.
    self.$element.on('click.ovixui.navbar', 'a[data-toggle="tab"]', function (e) {
      e.preventDefault();
      self.select(Number($(this).attr('data-index')));
    });
    self.set(options);
  }

  Navbar.VERSION = '1.0.0';

  Navbar.prototype.set = function (options) {
    if ('onSelect' in options) this.onSelect = typeof options.onSelect === 'function' ? options.onSelect : null;
    if ('items' in options && options.items) this.setItems(options.items);
  };

  Navbar.prototype.setItems = function (items) {
    var $list = this.$element;
    if (this.items.length || $list.children('li').length) $list.empty();
    this.items = items.slice();
    $.each(this.items, function (n, item) {
      var $li = $('<li></li>');
      var numericIcon = typeof item.icon === 'number';
      if (item.disable) $li.addClass('disable');
      if (item.compact) {
        $li.addClass('compact');
        if (numericIcon) $li.addClass('split');
      }
      if (typeof item.icon === 'string' && item.icon) {
        var src = item.disable ? OVIXUI.pictureState(item.icon, 4) : item.icon;
        $('<img>').attr({ src: src, draggable: 'false' }).appendTo($li);
      }
      var $a = $('<a></a>').attr({ 'data-toggle': item.toggle || 'tab', 'data-index': n });
      if (item.lang) $a.attr('ovix-lang', item.lang);
      $a.text(item.title == null ? '' : String(item.title));
      $li.append($a);
      $list.append($li);
    });
  };

  Navbar.prototype.picture = function (index) {
    var item = this.items[index];
    if (!item) return $();
    if (typeof item.icon === 'number') return this.picture(item.icon === index ? -1 : item.icon);
    return this.$element.children('li').eq(index).children('img');
  };

  Navbar.prototype.setState = function (index, state) {
    this.picture(index).each(function () {
      this.setAttribute('src', OVIXUI.pictureState(this.getAttribute('src'), state));
    });
  };

  Navbar.prototype.select = function (index) {
    var $items = this.$element.children('li');
    var $li = $items.eq(index);
    if (!this.items[index] || !$li.length) return;
    if ($li.hasClass('active') || $li.hasClass('disable')) return;
    if (this.onSelect && !this.onSelect(index)) return;
    var $prev = $items.filter('.active');
    if ($prev.length) {
      var prevIndex = $items.index($prev);
      $prev.removeClass('active');
      this.setState(prevIndex, 1);
    }
    $li.addClass('active');
    this.setState(index, 5);
  };

  Navbar.prototype.number = function (n) {
    this.select(n);
  };

  OVIXUI.plugin('navbar', Navbar, { items: null, onSelect: null });
})(jQuery, window.OVIXUI);

/* OVIXUI: deviceselect.js v1.0.0 */
(function ($, OVIXUI) {
  'use strict';

  function DeviceSelect(element, options) {
    this.$element = $(element);
    this.items = [];
    this.index = null;
    this.onSelect = null;
    this.$left = this.$element.find('.deviceselect-left').hide();
    this.$device = this.$element.find('.deviceselect-device').hide();
    this.$right = this.$element.find('.deviceselect-right').hide();
    this.set(options);
  }

  DeviceSelect.VERSION = '1.0.0';

  DeviceSelect.prototype.set = function (options) {
    var self = this;
    if ('onSelect' in options) {
      self.onSelect = typeof options.onSelect === 'function' ? options.onSelect : null;
      self.$left.off('click.ovixui.deviceselect').on('click.ovixui.deviceselect', function () { self.step(-1); });
      self.$right.off('click.ovixui.deviceselect').on('click.ovixui.deviceselect', function () { self.step(1); });
    }
    if ('items' in options && options.items) self.setItems(options.items);
  };

  DeviceSelect.prototype.call = function (value) {
    if (this.onSelect) this.onSelect(value);
  };

  DeviceSelect.prototype.show = function () {
    var chosen = this.index !== null;
    var item = chosen ? this.items[this.index] : null;
    this.$device.attr('src', item ? item.src : '').toggle(chosen);
    this.$left.toggle(chosen && this.index > 0);
    this.$right.toggle(chosen && this.index < this.items.length - 1);
  };

  DeviceSelect.prototype.setItems = function (items) {
    items = items.slice();
    var previous = this.index !== null ? this.items[this.index] : null;
    this.items = items;
    if (!items.length) {
      this.index = null;
      this.show();
      this.call(0);
      return;
    }
    var kept = -1;
    if (previous) {
      for (var i = 0; i < items.length; i++) {
        if (items[i].deviceID === previous.deviceID) { kept = i; break; }
      }
    }
    if (kept >= 0) {
      this.index = kept;
      this.show();
      return;
    }
    this.index = 0;
    this.show();
    this.call(items[0].deviceID);
  };

  DeviceSelect.prototype.step = function (delta) {
    if (this.index === null) return;
    var next = Math.min(Math.max(this.index + delta, 0), this.items.length - 1);
    if (next === this.index) return;
    this.index = next;
    this.show();
    this.call(this.items[next].deviceID);
  };

  OVIXUI.plugin('deviceselect', DeviceSelect, { items: null, onSelect: null });
})(jQuery, window.OVIXUI);

/* OVIXUI: ximagebutton.js v1.0.0 */
(function ($, OVIXUI) {
  'use strict';

  function XImageButton(element, options) {
    var self = this;
    self.$element = $(element);
    self.$image = self.$element.find('.ximagebutton-image');
    self.onClick = null;
    self.onDblClick = null;
    self.active = false;

    function live() { return self.onClick && !self.active; }
    self.$element
      .on('mouseenter.ovixui.ximagebutton', function () { if (live()) self.picture(2); })
      .on('mouseleave.ovixui.ximagebutton', function () { if (live()) self.picture(1); })
      .on('mousedown.ovixui.ximagebutton', function () { if (live()) self.picture(3); })
      .on('mouseup.ovixui.ximagebutton', function () { if (live()) self.picture(2); })
      .on('click.ovixui.ximagebutton', function (e) {
        e.preventDefault(); // an image input must not submit a form
        if (self.onClick) self.onClick.call(this, e);
      })
      .on('dblclick.ovixui.ximagebutton', function (e) {
        if (self.onDblClick) self.onDblClick.call(this, e);
      });
    self.set(options);
  }

  XImageButton.VERSION = '1.0.0';

  XImageButton.prototype.picture = function (state) {
    this.$image.each(function () {
      this.setAttribute('src', OVIXUI.pictureState(this.getAttribute('src'), state));
    });
  };

  XImageButton.prototype.set = function (options) {
    if ('onClick' in options) {
      this.onClick = typeof options.onClick === 'function' ? options.onClick : null;
      this.picture(!this.onClick ? 4 : this.active ? 5 : 1);
    }
    if ('onDblClick' in options) this.onDblClick = typeof options.onDblClick === 'function' ? options.onDblClick : null;
  };

  XImageButton.prototype.command = function (command) {
    if (command === 'active') {
      this.active = true;
      this.picture(5);
      this.$element.addClass('active');
    } else if (command === 'inactive') {
      this.active = false;
      this.picture(1);
      this.$element.removeClass('active');
    }
  };

  OVIXUI.plugin('ximagebutton', XImageButton, { onClick: null, onDblClick: null });
})(jQuery, window.OVIXUI);

/* OVIXUI: device.js v1.0.0 */
(function ($, OVIXUI) {
  'use strict';

  var BASE_WIDTH = 1200;
  var CALLBACKS = ['onMouseEnter', 'onMouseLeave', 'onSingleSelect', 'onMultiSelect'];

  function Device(element, options) {
    var self = this;
    self.$element = $(element);
    self.width = BASE_WIDTH;
    self.keymap = null;
    self.onSingleSelect = null;
    self.onMultiSelect = null;
    self.onMouseEnter = null;
    self.onMouseLeave = null;
    self.selection = { down: false, moved: false, start: null, end: null };
    self.$element.find('.device-outline, .device-panel, .device-keycap').attr('draggable', 'false');
    self.$element.find('.device-outline').each(function () { clipToDrawn(this); });
    if (options.scale) self.$element.css('width', BASE_WIDTH * options.scale + 'px');
    self.bind();
    self.set(options);
  }

  Device.VERSION = '1.0.0';

  // The box of the picture's pixels that are not fully transparent, as fractions of its size;
  // null when it cannot be read or is empty.
  function drawnBox(img) {
    var w = img.naturalWidth;
    var h = img.naturalHeight;
    if (!w || !h) return null;
    var canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    var data;
    try {
      var context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      data = context.getImageData(0, 0, w, h).data;
    } catch (e) {
      return null; // a picture from elsewhere cannot be read
    }
    var left = w;
    var top = h;
    var right = -1;
    var bottom = -1;
    for (var y = 0; y < h; y++) {
      for (var x = 0, i = y * w * 4 + 3; x < w; x++, i += 4) {
        if (data[i] === 0) continue;
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        bottom = y;
      }
    }
    if (right < 0) return null;
    return { left: left / w, top: top / h, right: (w - 1 - right) / w, bottom: (h - 1 - bottom) / h };
  }

  // The outline pulses for as long as the page shows it: clipped to what the picture draws, the
  // browser redraws only that part of it on each step, not the whole transparent rectangle. The
  // clip follows each picture the element is given; one pixel is left around it, so scaling
  // never cuts an edge.
  function clipToDrawn(img) {
    function apply() {
      var box = drawnBox(img);
      if (!box) {
        img.style.clipPath = '';
        return;
      }
      var px = function (fraction) { return 'max(0px, calc(' + (fraction * 100).toFixed(4) + '% - 1px))'; };
      img.style.clipPath = 'inset(' + px(box.top) + ' ' + px(box.right) + ' ' + px(box.bottom) + ' ' + px(box.left) + ')';
    }
    $(img).on('load.ovixui.device', apply);
    if (img.complete && img.naturalWidth) apply();
  }

  Device.prototype.entry = function (box) {
    var $box = $(box);
    var entry = $.extend(true, {}, this.keymap[Number($box.attr('data-index'))]);
    var at = $box.position();
    entry.Position = { Left: at.left, Top: at.top, Width: $box.innerWidth(), Height: $box.innerHeight() };
    return entry;
  };

  // Handlers are bound once and consult the current key map and callbacks, so a callback acts
  // only while a key map is set and a false value unbinds it.
  Device.prototype.bind = function () {
    var self = this;
    var $el = self.$element;
    $el.on('mouseenter.ovixui.device', '.device-keystate', function () {
      if (!self.keymap) return;
      var entry = self.keymap[Number($(this).attr('data-index'))];
      if (!entry || Number(entry.LogicCode) === -1) return;
      $(this).addClass('button-hover');
      if (self.onMouseEnter) self.onMouseEnter(self.entry(this));
    });
    $el.on('mouseleave.ovixui.device', '.device-keystate', function () {
      $(this).removeClass('button-hover');
      if (self.keymap && self.onMouseLeave) self.onMouseLeave(self.entry(this));
    });
    $el.on('click.ovixui.device', '.device-keystate', function () {
      if (self.selection.moved) return;
      if (self.keymap && self.onSingleSelect) self.onSingleSelect(self.entry(this));
    });

    function point(e) {
      var offset = $el.offset();
      return { x: e.pageX - offset.left, y: e.pageY - offset.top };
    }
    function rect(a, b) {
      return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), right: Math.max(a.x, b.x), bottom: Math.max(a.y, b.y) };
    }
    $el.on('mousedown.ovixui.device', function (e) {
      if (!self.keymap || !self.onMultiSelect || e.which !== 1) return;
      self.selection = { down: true, moved: false, start: point(e), end: point(e) };
    });
    $(document).on('mousemove.ovixui.device', function (e) {
      var s = self.selection;
      if (!s.down) return;
      s.end = point(e);
      s.moved = true;
      var r = rect(s.start, s.end);
      var $box = $el.children('.device-multiselect');
      if (!$box.length) $box = $('<div class="device-multiselect"></div>').appendTo($el);
      $box.css({ left: r.left, top: r.top, width: r.right - r.left, height: r.bottom - r.top }).show();
    });
    $(document).on('mouseup.ovixui.device', function () {
      var s = self.selection;
      if (!s.down) return;
      s.down = false;
      if (!s.moved) return;
      $el.children('.device-multiselect').hide();
      var r = rect(s.start, s.end);
      var codes = [];
      $el.children('.device-keystate').each(function () {
        var at = $(this).position();
        var w = $(this).outerWidth();
        var h = $(this).outerHeight();
        if (at.left < r.right && at.left + w > r.left && at.top < r.bottom && at.top + h > r.top) {
          var entry = self.keymap[Number($(this).attr('data-index'))];
          if (entry) codes.push(entry.LocationCode);
        }
      });
      // Let the click that ends the drag pass before clearing the mark.
      setTimeout(function () { s.moved = false; }, 0);
      if (codes.length && self.onMultiSelect) self.onMultiSelect(codes);
    });
  };

  Device.prototype.draw = function (keymap) {
    var $el = this.$element;
    $el.children('.device-keylight, .device-keystate').remove();
    this.keymap = keymap && keymap.length !== undefined ? keymap.slice() : null;
    if (!this.keymap) return;
    var scale = $el.width() / this.width;
    var lights = [];
    var states = [];
    $.each(this.keymap, function (n, entry) {
      var p = entry.Position || {};
      var css = { left: p.Left * scale, top: p.Top * scale, width: p.Width * scale, height: p.Height * scale };
      lights.push($('<div class="device-keylight"></div>').attr('data-locationcode', entry.LocationCode).css(css));
      states.push($('<div class="device-keystate"></div>')
        .attr({ 'data-index': n, 'data-logicCode': entry.LogicCode }).css(css));
    });
    $el.append(lights).append(states);
  };

  // {type, default, config}: a common colour (type 1: a common picture) for the keylight boxes,
  // and per location code their own.
  Device.prototype.display = function (display) {
    if (!display) return;
    var picture = Number(display.type) === 1;
    function paint($box, value) {
      if (value == null) return;
      if (picture) $box.css('background-image', 'url("' + String(value).replace(/["\\]/g, '') + '")');
      else $box.css('background-color', String(value));
    }
    var config = display.config || {};
    this.$element.children('.device-keylight').each(function () {
      var code = $(this).attr('data-locationcode');
      paint($(this), code in config ? config[code] : display['default']);
    });
  };

  Device.prototype.set = function (options) {
    var self = this;
    if ('width' in options && options.width) {
      self.width = Number(options.width);
      self.$element.css('width', self.width + 'px');
    }
    if ('keymap' in options) self.draw(options.keymap);
    if ('display' in options) self.display(options.display);
    if ('aspectratio' in options && options.aspectratio) {
      self.$element.find('.device-panel, .device-keycap').css('margin-top', '-' + options.aspectratio);
    }
    $.each(CALLBACKS, function (_, name) {
      if (name in options) self[name] = typeof options[name] === 'function' ? options[name] : null;
    });
  };

  Device.prototype.number = function (scale) {
    this.$element.css('width', BASE_WIDTH * scale + 'px');
  };

  OVIXUI.plugin('device', Device, {
    width: null, scale: null, keymap: null, display: null, aspectratio: null,
    onMouseEnter: null, onMouseLeave: null, onSingleSelect: null, onMultiSelect: null,
  });
})(jQuery, window.OVIXUI);

/* OVIXUI: multilang.js v1.0.0 */
(function ($, window) {
  'use strict';

  var DEFAULTS = {
    name: 'ovixui',
    language: '',
    path: '',
    mode: 'vars',
    cache: false,
    encoding: 'UTF-8',
    async: false,
    checkAvailableLanguages: false,
    callback: null,
  };

  function normaliseLanguage(code) {
    if (!code || String(code).length < 2) {
      code = (window.navigator.languages && window.navigator.languages[0]) || window.navigator.language || 'en';
    }
    code = String(code).toLowerCase().replace('-', '_');
    if (code.length > 3) code = code.slice(0, 3) + code.slice(3).toUpperCase();
    return code;
  }

  function decodeUnicode(text) {
    return text.replace(/\\u([0-9a-fA-F]{4})/g, function (_, hex) { return String.fromCharCode(parseInt(hex, 16)); });
  }

  function decodeKey(key) {
    try { return decodeURI(key); } catch (e) { return key; }
  }

  // Lines -> [key, value] pairs by the file format: trimmed lines, "#" comments, the first
  // "=" splits, a trailing backslash continues the value on the next line.
  function parse(text) {
    var lines = String(text).split(/\r?\n|\r/);
    var pairs = [];
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i].trim();
      if (!line || line.charAt(0) === '#') continue;
      var at = line.indexOf('=');
      var key = decodeKey((at < 0 ? line : line.slice(0, at)).trim());
      var value = at < 0 ? '' : line.slice(at + 1).trim();
      while (value.charAt(value.length - 1) === '\\') {
        value = value.slice(0, -1);
        if (++i >= lines.length) break;
        value += lines[i].replace(/\s+$/, '');
      }
      pairs.push([key, value]);
    }
    return pairs;
  }

  // A value -> literal parts and placeholder numbers: escapes, then single quotes, then {n}.
  function compile(value) {
    var text = value.replace(/\\(u[0-9a-fA-F]{4}|[\s\S])/g, function (_, c) {
      if (c.length === 5) return String.fromCharCode(parseInt(c.slice(1), 16));
      switch (c) {
        case 't': return '\t';
        case 'r': return '\r';
        case 'n': return '\n';
        case 'f': return '\f';
        default: return c; // "\\" gives one backslash; any other character is kept alone
      }
    });
    var parts = [];
    var literal = '';
    var i = 0;
    while (i < text.length) {
      var c = text.charAt(i);
      if (c === "'") {
        if (text.charAt(i + 1) === "'") {
          literal += "'";
          i += 2;
          continue;
        }
        var end = text.indexOf("'", i + 1);
        if (end < 0) { // a lone quote is dropped
          i += 1;
          continue;
        }
        literal += text.slice(i + 1, end);
        i = end + 1;
        continue;
      }
      if (c === '{') {
        var m = /^\{(\d+)\}/.exec(text.slice(i));
        if (m) {
          if (literal) parts.push(literal);
          literal = '';
          parts.push(Number(m[1]));
          i += m[0].length;
          continue;
        }
      }
      literal += c;
      i += 1;
    }
    if (literal) parts.push(literal);
    return parts;
  }

  function Multilang(options) {
    this.options = options;
    this.table = {};
    this.compiled = {};
  }

  Multilang.prototype.fetch = function (file, done) {
    var self = this;
    var url = file + (self.options.cache ? '' : (file.indexOf('?') < 0 ? '?' : '&') + '_=' + Date.now());
    var xhr = new window.XMLHttpRequest();
    var failed = function () {
      window.console.log('Failed to download or parse ' + file);
      done(null);
    };
    xhr.open('GET', url, !!self.options.async);
    xhr.overrideMimeType('text/plain; charset=utf-8');
    if (self.options.async) {
      xhr.onload = function () { if (xhr.status === 200) done(xhr.responseText); else failed(); };
      xhr.onerror = failed;
    }
    try {
      xhr.send();
    } catch (e) {
      failed();
      return;
    }
    if (!self.options.async) {
      if (xhr.status === 200) done(xhr.responseText);
      else failed();
    }
  };

  Multilang.prototype.absorb = function (text) {
    var mode = this.options.mode;
    var self = this;
    $.each(parse(text), function (_, pair) {
      if (mode === 'map' || mode === 'both') {
        self.table[pair[0]] = decodeUnicode(pair[1]);
        delete self.compiled[pair[0]];
      }
      // The "vars" globals are not offered: no page reads them, and a key must never replace
      // a global of the page.
    });
  };

  Multilang.prototype.load = function () {
    var self = this;
    var o = self.options;
    var code = normaliseLanguage(o.language);
    var stems = $.isArray(o.name) ? o.name : [o.name];
    var available = null;
    var files = [];
    var step = function (allowed) {
      $.each(stems, function (_, stem) {
        var names = [o.path + stem + '.ovixl'];
        if (allowed) {
          names.push(o.path + stem + '_' + code.slice(0, 2) + '.ovixl');
          if (code.length >= 5) names.push(o.path + stem + '_' + code.slice(0, 5) + '.ovixl');
        }
        files = files.concat(names);
      });
      var finish = function () {
        if (typeof o.callback === 'function') o.callback();
      };
      if (o.async) {
        // All files are asked for at once and taken in their order once every one has loaded
        // or failed: a later file's texts still replace an earlier one's.
        var texts = new Array(files.length);
        var left = files.length;
        if (!left) return finish();
        $.each(files, function (i, file) {
          self.fetch(file, function (text) {
            texts[i] = text;
            if (--left > 0) return;
            $.each(texts, function (_, t) { if (t !== null) self.absorb(t); });
            finish();
          });
        });
        return;
      }
      // One file after the other, each once the previous one has loaded or failed.
      var next = function (i) {
        if (i >= files.length) return finish();
        self.fetch(files[i], function (text) {
          if (text !== null) self.absorb(text);
          next(i + 1);
        });
      };
      next(0);
    };
    if (o.checkAvailableLanguages) {
      var list = new window.XMLHttpRequest();
      list.open('GET', o.path + 'languages.json', false);
      try {
        list.send();
        if (list.status === 200) available = JSON.parse(list.responseText).languages;
      } catch (e) {
        available = null;
      }
      step(!available || !available.length || available.indexOf(code) >= 0);
    } else {
      step(true);
    }
  };

  Multilang.prototype.lookup = function (key, args) {
    if (!Object.prototype.hasOwnProperty.call(this.table, key)) return '[' + key + ']';
    var parts = this.compiled[key];
    if (!parts) {
      parts = compile(this.table[key]);
      this.compiled[key] = parts;
    }
    if (!parts.length) return '';
    if (parts.length === 1 && typeof parts[0] === 'string') return parts[0];
    var list = $.isArray(args[0]) ? args[0] : args;
    var out = '';
    $.each(parts, function (_, part) {
      if (typeof part === 'string') out += part;
      else out += part < list.length ? String(list[part]) : '{' + part + '}';
    });
    return out;
  };

  function instanceKey(options) {
    return 'ovixui.multilang' + (options && options.name ? '.' + options.name : '');
  }

  // Set-up: $.multilang({path, language, mode, callback, ...}); once per page and name.
  // Lookup: $.multilang(key, args...) -> the text, placeholders filled; "[key]" when missing.
  $.multilang = function () {
    var args = Array.prototype.slice.call(arguments);
    var options = null;
    if ($.isPlainObject(args[0])) options = args.shift();
    var $body = $(document.body || document.documentElement);
    var key = instanceKey(options);
    var instance = $body.data(key) || (options && options.name ? null : $body.data('ovixui.multilang'));
    if (!instance && options) {
      instance = new Multilang($.extend({}, DEFAULTS, options));
      $body.data(key, instance);
      instance.load();
    }
    if (!args.length) return undefined;
    if (!instance) return '[' + args[0] + ']';
    return instance.lookup(String(args[0]), args.slice(1));
  };

  $.multilang.Constructor = Multilang;
  $.multilang.parse = parse;
})(jQuery, window);
