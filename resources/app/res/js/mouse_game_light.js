/*
 * Mouse page: lighting panel. Works on the device state's `LEDEffect` in place and sends it
 * whole with "SetLEDEffect".
 */
(function (window, $, MousePage) {
  'use strict';

  var PALETTE = ['#aa0000', '#00ff00', '#0055ff', '#ff55ff', '#ffff00', '#00ffff', '#ffffff',
    'linear-gradient(to right, red, orange, yellow, green, blue, indigo, violet)'];
  var RAINBOW = 7;
  var ITEM_HEIGHT = 40;
  var CONFIG_BRIGHTNESS = 0x01;
  var CONFIG_SPEED = 0x02;
  var CONFIG_DIRECTION = 0x04;
  var CONFIG_COLOR = 0x08;
  var START_COLOUR = '#FF00FF';

  var items = []; // {name, lang, value, fullColor, singleColor, moreColor, config, colour}

  function effect() {
    var info = MousePage.info();
    return info && info.LEDEffect ? info.LEDEffect : null;
  }

  function num(value, absent) {
    return value === undefined || value === null ? absent : Number(value);
  }

  function itemOf(value) {
    for (var i = 0; i < items.length; i++) if (items[i].value === Number(value)) return items[i];
    return null;
  }

  function activeItem() {
    var index = $('#le_list > li.active').attr('data-index');
    return index === undefined ? null : items[Number(index)];
  }

  function setLE() {
    var le = effect();
    if (!le) return;
    MousePage.sendDevice('SetLEDEffect', 'setLE', {
      BLMode: le.BLMode, BLDirection: le.BLDirection, Brightness: le.Brightness, Speed: le.Speed,
      Color: le.Color, Gain: le.Gain, Smooth: le.Smooth,
    });
  }

  // Shows the controls that effect item `item` offers (none when `item` is null).
  function display(item) {
    var $swatches = $('#le_color_list > li');
    $('#led_settings_holder').addClass('hidden');
    $('#le_color').removeClass('hidden');
    if (item && item.fullColor === 1) {
      $swatches.removeClass('active').addClass('hidden');
      $swatches.eq(RAINBOW).removeClass('hidden').addClass('active');
    } else if (item && item.singleColor === 1) {
      $swatches.removeClass('hidden');
      $swatches.eq(RAINBOW).addClass('hidden');
    } else {
      $swatches.removeClass('hidden');
    }
    if (item && item.moreColor > 0) {
      $('#le_more_color_title, #le_more_color_item').removeClass('hidden');
      $('#le_more_color_item').css('background-color', item.colour || '');
      $('#le_color_list').addClass('hidden');
    } else {
      $('#le_more_color_title, #le_more_color_item').addClass('hidden');
      $('#le_color_list').removeClass('hidden');
    }
    var bits = item ? item.config : 0;
    $('#le_brightness_block').toggleClass('hidden', !(bits & CONFIG_BRIGHTNESS));
    $('#le_speed_block').toggleClass('hidden', !(bits & CONFIG_SPEED));
    $('#le_direction_block').toggleClass('hidden', !(bits & CONFIG_DIRECTION));
    if (!(bits & CONFIG_COLOR)) $('#le_color').addClass('hidden');
  }

  function markItem(value) {
    var $items = $('#le_list > li').removeClass('active');
    var item = itemOf(value);
    if (item) $items.eq(items.indexOf(item)).addClass('active');
    return item;
  }

  function markSwatch(color) {
    $('#le_color_list > li').removeClass('active').eq(Number(color)).addClass('active');
  }

  function showSettings(le) {
    MousePage.setSlider($('#le_brightness'), num(le.Brightness, 0));
    MousePage.setSlider($('#le_speed'), 4 - num(le.Speed, 0));
    $('#le_direction').val(String(num(le.BLDirection, 0)));
  }

  MousePage.initLEColor = function () {
    var le = effect();
    var $list = $('#le_color_list').empty();
    $.each(PALETTE, function (n, paint) {
      var $swatch = $('<li class="le-swatch"></li>').attr('data-color', n).css('background', paint);
      if (le && Number(le.Color) === n) $swatch.addClass('active');
      $list.append($swatch);
    });
    $list.on('click', 'li', function () {
      var item = activeItem();
      if (item && item.fullColor === 1) return;
      var current = effect();
      $(this).addClass('active').siblings().removeClass('active');
      if (!current) return;
      current.Color = Number($(this).attr('data-color'));
      setLE();
    });
    $('#le_more_color_item').css('background-color', START_COLOUR);
    var $picker = $('#le_more_color_colorpicker');
    $picker.colpick({
      flat: true,
      layout: 'hex',
      color: START_COLOUR.slice(1),
      submitText: 'OK',
      onSubmit: function (hsb, hex) {
        var colour = '#' + hex;
        $('#le_more_color_item').css('background-color', colour);
        var current = effect();
        var item = current ? itemOf(current.BLMode) : null;
        if (item) item.colour = colour;
        setLE();
        $picker.addClass('hidden');
      },
    });
    $('#le_more_color_title').on('click', function () {
      $picker.removeClass('hidden');
      MousePage.hideOnOutsideClick($picker);
    });
  };

  MousePage.initLEList = function () {
    var table = MousePage.modelConfig().LETable;
    if (!$.isArray(table) || !table.length) {
      $('#le_panel').addClass('hidden');
      $('#macro_panel').addClass('alone');
      return;
    }
    var $list = $('#le_list').empty();
    items = [];
    $.each(table, function (n, row) {
      var item = {
        name: String(row.Name == null ? '' : row.Name),
        lang: row.Lang ? String(row.Lang) : '',
        value: Number(row.Value),
        fullColor: num(row.FullColor, 0),
        singleColor: num(row.SingleColor, 0),
        moreColor: num(row.MoreColor, 0),
        config: num(row.Config, 255),
        colour: '',
      };
      items.push(item);
      var $item = $('<li class="le-item"></li>').attr('data-index', n).text(item.name);
      if (item.lang) $item.attr('ovix-lang', item.lang);
      $list.append($item);
    });
    $('#led_settings_holder').addClass('hidden');
    $list.on('click', 'li', function () {
      if ($(this).hasClass('active')) return;
      var le = effect();
      if (!le) return;
      var item = items[Number($(this).attr('data-index'))];
      $(this).addClass('active').siblings().removeClass('active');
      if (item.fullColor !== 1) $('#le_color_list > li').removeClass('hidden');
      display(item);
      le.BLMode = item.value;
      setLE();
    });
    $list.on('wheel', function (e) {
      e.preventDefault();
      var delta = e.originalEvent ? e.originalEvent.deltaY : 0;
      if (!delta) return;
      this.scrollTop += delta > 0 ? ITEM_HEIGHT : -ITEM_HEIGHT;
    });
    var le = effect();
    if (le) {
      var item = markItem(le.BLMode);
      if (item) $list.scrollTop(items.indexOf(item) * ITEM_HEIGHT);
      display(item);
    }
  };

  MousePage.initLESetting = function () {
    MousePage.slider($('#le_brightness'), function (value) {
      var le = effect();
      if (!le) return;
      le.Brightness = value;
      setLE();
    });
    MousePage.slider($('#le_speed'), function (value) {
      var le = effect();
      if (!le) return;
      le.Speed = 4 - value;
      setLE();
    });
    $('#le_direction').on('change', function () {
      var le = effect();
      if (!le) return;
      le.BLDirection = Number($(this).val());
      setLE();
    });
    var le = effect();
    if (le) showSettings(le);
  };

  // A report of the device with its lighting.
  MousePage.showLEDEffect = function (le) {
    var item = markItem(le.BLMode);
    var $list = $('#le_list');
    if (item) {
      var $lis = $list.children('li');
      var offset = Math.floor($lis.eq(items.indexOf(item)).position().top - $lis.eq(0).position().top);
      var top = $list.scrollTop();
      if (top < offset && offset - top > 160) $list.scrollTop(offset - 160);
      else if (top > offset) $list.scrollTop(offset);
    }
    showSettings(le);
    markSwatch(num(le.Color, 0));
    display(item);
  };

  // The lighting colours of the configuration block: each the own colour of its effect.
  MousePage.showLEColors = function (colours) {
    if (!$.isArray(colours)) return;
    var active = activeItem();
    $.each(colours, function (_, entry) {
      if (!entry) return;
      var colour = MousePage.colour(entry.Value);
      $.each(items, function (_, item) {
        if (item.moreColor !== Number(entry.Index) + 1) return;
        item.colour = colour;
        if (item === active) $('#le_more_color_item').css('background-color', colour);
      });
    });
  };
})(window, jQuery, window.MousePage);
