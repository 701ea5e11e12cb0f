/*
 * Macro manager page: categories, the macros of the chosen category, and the open macro's
 * steps; recording from the keyboard and the left and right mouse buttons, editing, saving,
 * import and export of "kmf" files. Runs in the shell page's frame and uses the shell's `App`
 * (texts, modal layer, notifications) and `Quibra` (every request).
 *
 * Steps are `MacroContent` records {Type, Name, Code, Lang}. The step list shows one row per
 * step, in the same order, so a row's position is its step's position; a step of a type the
 * page does not draw keeps a hidden row for that reason.
 *
 * Names and step texts come from files and the keyboard: they are always inserted as text.
 */
var App;
var Quibra;
var MacroManager;

(function (window, $) {
  'use strict';

  var IMG = 'res/img/macro_manager/';
  var MACRO_FILTERS = [{ name: 'Key Macro Files', extensions: ['kmf'] }];
  // Opening, a file kept under another name can be picked too.
  var MACRO_OPEN_FILTERS = MACRO_FILTERS.concat([{ name: 'All Files', extensions: ['*'] }]);
  var MINIMUM_DELAY_MS = 5;

  // Modifier keys are named by their side; the browser's key value does not tell the sides apart
  // (and Right Alt may come as "AltGraph").
  var MODIFIERS = {
    ShiftLeft: ['Left Shift', 'mm_record_left_shift'],
    ShiftRight: ['Right Shift', 'mm_record_right_shift'],
    ControlLeft: ['Left Ctrl', 'mm_record_left_ctrl'],
    ControlRight: ['Right Ctrl', 'mm_record_right_ctrl'],
    AltLeft: ['Left Alt', 'mm_record_left_alt'],
    AltRight: ['Right Alt', 'mm_record_right_alt'],
    MetaLeft: ['Left Win', 'mm_record_left_win'],
    MetaRight: ['Right Win', 'mm_record_right_win'],
    OSLeft: ['Left Win', 'mm_record_left_win'],
    OSRight: ['Right Win', 'mm_record_right_win'],
  };

  var BUTTONS = {
    0: { down: ['LeftDown', 'mm_record_left_down'], up: ['LeftUp', 'mm_record_left_up'] },
    2: { down: ['RightDown', 'mm_record_right_down'], up: ['RightUp', 'mm_record_right_up'] },
  };

  MacroManager = {
    recordMacro: false,
    editMacro: false,
    saveMacro: false,
    macroRecordTime: 0,
    macroSaved: [],
    macroCurrent: [],
    macroRecordEvent: null,
    DelayType: 0,
    DelayValue: 1000,
  };

  // The chosen category and macro ('' when none) and the names the macro list shows.
  var chosenCategory = '';
  var chosenMacro = '';
  var shownMacros = [];

  // ---- helpers ----

  function T(key) {
    var text = App && App.getLanguage ? App.getLanguage(key) : undefined;
    return text === undefined || text === null ? '[' + key + ']' : String(text);
  }

  function warn(answer) {
    if (App && App.warning) App.warning(answer);
  }

  function copySteps(steps) {
    return $.isArray(steps) ? JSON.parse(JSON.stringify(steps)) : [];
  }

  // A category or macro name becomes one path component in the core: refuse what cannot be one,
  // and the shape of the core's temporary files (".<name>~tovi-tmp-" and six letters or digits).
  function safeName(name) {
    if (typeof name !== 'string' || name === '' || name === '.' || name === '..') return false;
    return !/[\/\\\u0000-\u001f\u007f]/.test(name) && !/^\.[\s\S]+~tovi-tmp-[A-Za-z0-9]{6}$/.test(name);
  }

  function now() {
    return window.performance.now();
  }

  // ---- step rows ----

  function picture(file, cls) {
    return $('<img>').attr({ src: IMG + file, alt: '', draggable: 'false' }).addClass(cls || '');
  }

  function stepLabel(step) {
    return '"' + (step.Lang ? T(step.Lang) : String(step.Name == null ? '' : step.Name)) + '"';
  }

  function stepRow(step) {
    var $row = $('<div class="macro-step">');
    var edit = MacroManager.editMacro;
    var type = step && step.Type;
    if (type === 'KeyDown' || type === 'KeyUp' || type === 'MouseDown' || type === 'MouseUp') {
      var file = type === 'KeyDown' ? 'key_down.png' : type === 'KeyUp' ? 'key_up.png'
        : step.Code === '0' ? 'mouse_left.png' : step.Code === '2' ? 'mouse_right.png' : '';
      if (file) $row.append(picture(file, 'macro-step-icon'));
      else $row.append($('<span class="macro-step-icon">'));
      $row.append($('<span class="macro-step-text">').text(stepLabel(step)));
      $row.append(picture('delete_macro_op.png', 'macro-step-delete').toggleClass('hidden', !edit));
      $row.append(picture('edit_macro_op.png', 'macro-step-edit').toggleClass('hidden', !edit));
    } else if (type === 'Delay') {
      $row.addClass('macro-step-delay');
      $row.append(picture('delay.png', 'macro-step-icon'));
      $row.append($('<input type="text" class="macro-step-delay-value" inputmode="numeric">')
        .val(String(step.Name == null ? '' : step.Name)).prop('readOnly', !edit));
      $row.append($('<span class="macro-step-unit">').text('ms'));
      $row.append(picture('delete_macro_op.png', 'macro-step-delete').toggleClass('hidden', !edit));
    } else {
      // Not drawn, but kept in line with its step.
      $row.addClass('macro-step-other hidden');
    }
    return $row;
  }

  function scrollToEnd() {
    var list = document.getElementById('macro_content');
    list.scrollTop = list.scrollHeight;
  }

  function appendRow(step) {
    $('#macro_content').append(stepRow(step));
    scrollToEnd();
  }

  function drawSteps(steps) {
    var $list = $('#macro_content').empty();
    $.each(steps, function (_, step) { $list.append(stepRow(step)); });
    scrollToEnd();
  }

  // ---- page states ----

  function markUnsaved() {
    MacroManager.saveMacro = true;
    $('#macro_record_save').addClass('active');
  }

  function markClean() {
    MacroManager.saveMacro = false;
    $('#macro_record_save').removeClass('active');
  }

  function showRecordButtons(recording) {
    $('#macro_record_start, #macro_record_edit, #macro_record_save, #macro_record_cancel').toggleClass('hidden', recording);
    $('#macro_record_stop').toggleClass('hidden', !recording);
  }

  function setEditMode(on) {
    MacroManager.editMacro = on;
    $('#macro_record_edit').toggleClass('active', on);
    var $list = $('#macro_content');
    $list.find('.macro-step-delay-value').prop('readOnly', !on);
    $list.find('.macro-step-delete, .macro-step-edit').toggleClass('hidden', !on);
    if (!on) disarmEdit();
  }

  // An armed row edit that did not get its action is given up when edit mode ends.
  function disarmEdit() {
    var $armed = $('#macro_content .macro-step.active');
    if ($armed.length) {
      $armed.removeClass('active');
      if (MacroManager.editMacro) $armed.find('.macro-step-edit').removeClass('hidden');
      if (!MacroManager.recordMacro) MacroManager.macroRecordEvent = null;
    }
  }

  // Clean and idle: nothing recorded or edited, the given steps saved and shown.
  function idle(steps) {
    MacroManager.recordMacro = false;
    MacroManager.macroRecordTime = 0;
    MacroManager.macroRecordEvent = null;
    setEditMode(false);
    MacroManager.macroSaved = copySteps(steps);
    MacroManager.macroCurrent = copySteps(steps);
    drawSteps(MacroManager.macroCurrent);
    showRecordButtons(false);
    markClean();
  }

  // ---- dialogs in the shell's modal layer ----

  function layer() {
    return App && App.getModelWindow ? App.getModelWindow() : $();
  }

  // Elements of the shell page's document, so they belong where they are shown.
  function shellElement(tag) {
    var doc = layer()[0] ? layer()[0].ownerDocument : document;
    return $(doc.createElement(tag));
  }

  function closeDialog() {
    layer().addClass('hidden').empty();
  }

  // opts: {title, input: {id, hint} | text, buttons: [{id, key, click} | {id, key, cancel: true}]}
  // A dialog takes one answer at a time: from a click until its `click(text, dialog)` calls
  // dialog.again() (the answer was refused and the dialog stays), its buttons take no click, so
  // a double click on Confirm sends one request. Cancel is always taken, so an answer that never
  // comes cannot keep the user in the dialog. An answer that comes once its dialog has gone does
  // what the core did to the page's lists, never to the layer: dialog.close() closes this dialog
  // only, and dialog.open() tells whether it is still the one shown.
  function openDialog(opts) {
    var $layer = layer();
    if (!$layer.length) return null;
    var $content = shellElement('div').addClass('modal-content');
    $content.append(shellElement('div').addClass('modal-title').text(T(opts.title)));
    var $input = null;
    if (opts.input) {
      $input = shellElement('input').attr({ type: 'text', id: opts.input.id, placeholder: T(opts.input.hint) });
      $content.append($input);
    } else {
      $content.append(shellElement('div').addClass('modal-text').text(opts.text));
    }
    var $buttons = shellElement('div').addClass('btn-list');
    var answering = false;
    var dialog = {
      open: function () { return $content[0].parentNode === $layer[0]; },
      close: function () { if (dialog.open()) closeDialog(); },
      again: function () { answering = false; },
    };
    $.each(opts.buttons, function (_, b) {
      $buttons.append(shellElement('button').attr({ type: 'button', id: b.id }).text(T(b.key))
        .on('click', function () {
          if (b.cancel) {
            dialog.close();
            return;
          }
          if (answering) return;
          answering = true;
          b.click($input ? String($input.val()) : '', dialog);
        }));
    });
    $content.append($buttons);
    $layer.empty().append($content).removeClass('hidden');
    if ($input) $input.trigger('focus');
    return dialog;
  }

  // A refusal is told in its dialog, which then takes the next answer. Once the dialog was
  // cancelled nothing was done and the user has moved on: nothing is told.
  function refusedIn(dialog, answer) {
    if (!dialog.open()) return;
    warn(answer);
    dialog.again();
  }

  function nameDialog(title, id, hint, confirm) {
    openDialog({
      title: title,
      input: { id: id, hint: hint },
      buttons: [
        { id: 'modal_btn_cancel', key: 'mm_model_cancel', cancel: true },
        {
          id: 'modal_btn_confirm',
          key: 'mm_model_confirm',
          click: function (text, dialog) {
            var name = $.trim(text);
            if (!safeName(name)) {
              warn(T(hint));
              dialog.again();
              return;
            }
            confirm(name, dialog);
          },
        },
      ],
    });
  }

  function questionDialog(title, text, confirm) {
    openDialog({
      title: title,
      text: text,
      buttons: [
        { id: 'modal_btn_cancel', key: 'mm_model_cancel', cancel: true },
        { id: 'modal_btn_confirm', key: 'mm_model_confirm', click: confirm },
      ],
    });
  }

  // ---- category list ----

  function loadCategories(choose) {
    Quibra.getMacroCategorys(function (names) {
      if (!$.isArray(names)) return;
      var $list = $('#macro_category_list').empty();
      chosenCategory = '';
      $.each(names, function (_, name) {
        var $row = $('<li class="macro-category">').attr('data-name', name);
        $row.append(picture('category.png', 'macro-category-icon'));
        $row.append($('<span class="macro-category-name">').text(name));
        $row.append(picture('delete_category.png', 'macro-category-delete'));
        if (choose !== undefined && name === choose) {
          $row.addClass('active');
          chosenCategory = name;
        }
        $list.append($row);
      });
    });
  }

  function chooseCategory($row) {
    if ($row.hasClass('active')) return;
    $('#macro_category_list .macro-category').removeClass('active');
    $row.addClass('active');
    chosenCategory = String($row.attr('data-name'));
    loadMacros();
  }

  function deleteCategory(name) {
    questionDialog('mm_model_dmc_title', T('mm_model_dmc_name'), function (_, dialog) {
      Quibra.delMacroCategory(name, function (answer) {
        if (answer !== true) {
          refusedIn(dialog, answer);
          return;
        }
        categoryDeleted(name);
        dialog.close();
      });
    });
  }

  // The category is gone. When the dialog was cancelled before the answer, another category may
  // have been chosen meanwhile: that one stays chosen, with its macros.
  function categoryDeleted(name) {
    if (chosenCategory && chosenCategory !== name) {
      loadCategories(chosenCategory);
      return;
    }
    loadCategories();
    chosenCategory = '';
    chosenMacro = '';
    shownMacros = [];
    $('#macro_list').empty();
    $('#macro_name').val('');
    idle([]);
  }

  function addCategory() {
    if (MacroManager.recordMacro || MacroManager.editMacro) return;
    nameDialog('mm_model_amc_title', 'modal_category_name', 'mm_model_amc_name', function (name, dialog) {
      Quibra.addMacroCategory(name, function (answer) {
        if (answer !== true) {
          refusedIn(dialog, answer);
          return;
        }
        loadCategories(chosenCategory || undefined);
        dialog.close();
      });
    });
  }

  // ---- macro list ----

  // Drops the open macro: no steps, nothing recorded or edited; the name field keeps its text.
  function dropMacro() {
    chosenMacro = '';
    idle([]);
  }

  // Rebuilds the macro list of the chosen category; `choose` marks that macro as chosen, else
  // the open macro is dropped. `then` runs once the list is drawn.
  function loadMacros(choose, then) {
    if (choose === undefined) dropMacro();
    var category = chosenCategory;
    Quibra.getMacros(category, function (names) {
      if (category !== chosenCategory || !$.isArray(names)) return;
      var $list = $('#macro_list').empty();
      shownMacros = names.slice();
      $.each(names, function (_, name) {
        var $item = $('<li class="macro">').attr('data-name', name);
        $item.append(picture('macro.png', 'macro-icon'));
        $item.append($('<span class="macro-name">').text(name));
        if (choose !== undefined && name === choose) $item.addClass('active');
        $list.append($item);
      });
      if (choose !== undefined) chosenMacro = choose;
      if (then) then();
    });
  }

  function chooseMacro($item) {
    if ($item.hasClass('active')) return;
    $('#macro_list .macro').removeClass('active');
    $item.addClass('active');
    var category = chosenCategory;
    var name = String($item.attr('data-name'));
    chosenMacro = name;
    $('#macro_name').val(name);
    idle([]);
    Quibra.readMacro(category, name, function (macrofile) {
      if (category !== chosenCategory || name !== chosenMacro) return; // another one was chosen meanwhile
      if (macrofile && $.isArray(macrofile.Content)) idle(macrofile.Content);
    });
  }

  function addMacro() {
    if (MacroManager.recordMacro || MacroManager.editMacro || !chosenCategory) return;
    var category = chosenCategory;
    nameDialog('mm_model_amn_title', 'modal_macro_name', 'mm_model_amn_name', function (name, dialog) {
      Quibra.addMacro(category, name, function (answer) {
        if (answer !== true) {
          refusedIn(dialog, answer);
          return;
        }
        if (category === chosenCategory) loadMacros(chosenMacro || '');
        dialog.close();
      });
    });
  }

  function deleteMacro() {
    if (MacroManager.recordMacro || MacroManager.editMacro || !chosenCategory || !chosenMacro) return;
    Quibra.delMacro(chosenCategory, chosenMacro, function (answer) {
      if (answer !== true) {
        warn(answer);
        return;
      }
      $('#macro_name').val('');
      loadMacros();
    });
  }

  // ---- delay mode ----

  function chooseDelayMode(value) {
    MacroManager.DelayType = value;
    $('#delay_mode_control .delay-mode').each(function () {
      $(this).toggleClass('active', Number($(this).attr('data-value')) === value);
    });
    $('#delay_value').prop('readOnly', value !== 2);
  }

  // Digits only; an emptied field keeps the last fixed delay.
  function onDelayValueInput() {
    var digits = String(this.value).replace(/\D+/g, '');
    if (digits !== this.value) this.value = digits;
    if (digits !== '') MacroManager.DelayValue = parseInt(digits, 10);
  }

  // ---- recording ----

  function delayStep(ms) {
    var text = String(ms);
    return { Type: 'Delay', Name: text, Code: text, Lang: '' };
  }

  function nextDelay(at) {
    if (MacroManager.DelayType === 1) return MINIMUM_DELAY_MS;
    if (MacroManager.DelayType === 2) return MacroManager.DelayValue;
    return Math.round(at - MacroManager.macroRecordTime);
  }

  // The step of a captured action, or null when the action is not recorded.
  function actionStep(e) {
    var ev = e.originalEvent || e;
    if (e.type === 'keydown' || e.type === 'keyup') {
      if (ev.key === 'Unidentified' || (e.type === 'keydown' && ev.repeat)) return null;
      var type = e.type === 'keydown' ? 'KeyDown' : 'KeyUp';
      var modifier = MODIFIERS[ev.code];
      if (modifier) return { Type: type, Name: modifier[0], Code: String(ev.code), Lang: modifier[1] };
      return { Type: type, Name: String(ev.key), Code: String(ev.code || ''), Lang: '' };
    }
    if (e.type === 'mousedown' || e.type === 'mouseup') {
      var button = BUTTONS[ev.button];
      if (!button) return null;
      if ($(e.target).closest('#macro_record_stop').length) return null;
      var down = e.type === 'mousedown';
      var which = down ? button.down : button.up;
      return { Type: down ? 'MouseDown' : 'MouseUp', Name: which[0], Code: String(ev.button), Lang: which[1] };
    }
    return null;
  }

  function record(step) {
    var at = now();
    if (MacroManager.macroRecordTime !== 0) {
      var delay = delayStep(nextDelay(at));
      MacroManager.macroCurrent.push(delay);
      appendRow(delay);
    }
    MacroManager.macroCurrent.push(step);
    appendRow(step);
    markUnsaved();
    MacroManager.macroRecordTime = at;
  }

  function startRecording() {
    MacroManager.recordMacro = true;
    MacroManager.macroRecordTime = 0;
    MacroManager.macroRecordEvent = record;
    showRecordButtons(true);
  }

  function stopRecording() {
    MacroManager.recordMacro = false;
    MacroManager.macroRecordTime = 0;
    MacroManager.macroRecordEvent = null;
    showRecordButtons(false);
    if (MacroManager.saveMacro) $('#macro_record_save').addClass('active');
  }

  function onStart() {
    // Recording in edit mode would mix row edits with new steps: finish editing first.
    if (!chosenCategory || !chosenMacro || MacroManager.recordMacro || MacroManager.editMacro) return;
    if (!MacroManager.macroCurrent.length) {
      startRecording();
      return;
    }
    openDialog({
      title: 'mm_model_mri_title',
      text: T('mm_model_mri_info'),
      buttons: [
        {
          id: 'modal_btn_clear',
          key: 'mm_model_mri_clear',
          click: function (_, dialog) {
            MacroManager.macroCurrent = [];
            $('#macro_content').empty();
            markUnsaved();
            startRecording();
            dialog.close();
            window.focus();
          },
        },
        {
          id: 'modal_btn_continue',
          key: 'mm_model_mri_continue',
          click: function (_, dialog) {
            startRecording();
            dialog.close();
            window.focus();
          },
        },
      ],
    });
  }

  // Document-wide capture; only acts while a capture handler is set. Without one, Escape
  // closes the program (while capturing it is recorded like any key).
  function onCapture(e) {
    var handler = MacroManager.macroRecordEvent;
    if (!handler) {
      var ev = e.originalEvent;
      if (e.type === 'keydown' && ev && ev.code === 'Escape' && !ev.repeat && Quibra) Quibra.closeApp();
      return;
    }
    // A row armed for editing takes a button press only on itself; a press anywhere else is
    // meant for that control (save, edit, another row...), so it gives the edit up first.
    if (!MacroManager.recordMacro && (e.type === 'mousedown' || e.type === 'mouseup') && !inArmedRow(e.target)) {
      if (e.type === 'mousedown') disarmEdit();
      return;
    }
    var step = actionStep(e);
    if (!step) return;
    // A captured key must not also type, scroll or move the focus in the page.
    if (e.type === 'keydown') e.preventDefault();
    if (e.type === 'mousedown' && step.Code === '2') rightPressCaptured = true;
    handler(step);
  }

  // The armed row's own area: the row, but not its delete and edit pictures.
  function inArmedRow(target) {
    var $target = $(target);
    return $target.closest('#macro_content .macro-step.active').length > 0 &&
      $target.closest('.macro-step-delete, .macro-step-edit').length === 0;
  }

  // The right button's press was recorded: its menu must not open either.
  var rightPressCaptured = false;

  // ---- editing ----

  function onEdit() {
    if (MacroManager.recordMacro) return;
    setEditMode(!MacroManager.editMacro);
  }

  function onDelayStepInput() {
    var digits = String(this.value).replace(/\D+/g, '');
    if (digits !== this.value) this.value = digits;
    var step = MacroManager.macroCurrent[$(this).closest('.macro-step').index()];
    if (!step) return;
    step.Name = digits;
    step.Code = digits;
    markUnsaved();
  }

  function onDeleteStep(e) {
    e.stopPropagation();
    if (!MacroManager.editMacro) return;
    var $row = $(this).closest('.macro-step');
    var index = $row.index();
    if (index < 0 || index >= MacroManager.macroCurrent.length) return;
    if ($row.hasClass('active')) MacroManager.macroRecordEvent = null;
    MacroManager.macroCurrent.splice(index, 1);
    $row.remove();
    markUnsaved();
  }

  function onEditStep(e) {
    e.stopPropagation();
    if (!MacroManager.editMacro || MacroManager.recordMacro) return;
    disarmEdit();
    var $row = $(this).closest('.macro-step');
    $row.addClass('active');
    $(this).addClass('hidden');
    MacroManager.macroRecordEvent = function (step) {
      var index = $row.index();
      MacroManager.macroRecordEvent = null;
      if (index < 0 || !$row.hasClass('active')) return;
      var target = MacroManager.macroCurrent[index];
      target.Type = step.Type;
      target.Name = step.Name;
      target.Code = step.Code;
      target.Lang = step.Lang;
      $row.replaceWith(stepRow(target));
      markUnsaved();
    };
  }

  // ---- save, cancel ----

  function onSave() {
    if (!chosenCategory || !chosenMacro) return;
    // A delay the user emptied has no value to store: edit mode stays on to mend it.
    var empty = emptyDelayRow();
    if (empty >= 0) {
      warn(T('mm_delay_value_empty'));
      $('#macro_content .macro-step').eq(empty).find('.macro-step-delay-value').trigger('focus');
      return;
    }
    if (MacroManager.editMacro) setEditMode(false);
    var category = chosenCategory;
    var name = chosenMacro;
    var steps = copySteps(MacroManager.macroCurrent);
    Quibra.saveMacro(category, name, { Content: steps }, function (answer) {
      if (answer !== true) {
        warn(answer);
        return;
      }
      if (category !== chosenCategory || name !== chosenMacro) return;
      MacroManager.recordMacro = false;
      MacroManager.macroRecordTime = 0;
      MacroManager.macroRecordEvent = null;
      MacroManager.macroSaved = steps;
      markClean();
    });
  }

  // The position of the first delay step without a value, or -1.
  function emptyDelayRow() {
    var steps = MacroManager.macroCurrent;
    for (var i = 0; i < steps.length; i++) {
      if (steps[i] && steps[i].Type === 'Delay' && !/^[0-9]+$/.test(String(steps[i].Name))) return i;
    }
    return -1;
  }

  function onCancel() {
    if (MacroManager.editMacro) setEditMode(false);
    if (!MacroManager.saveMacro) return;
    markClean();
    MacroManager.macroCurrent = copySteps(MacroManager.macroSaved);
    drawSteps(MacroManager.macroCurrent);
  }

  // ---- import, export ----

  // After the imported macro is stored: list it as chosen and open it clean.
  function showImported(category, macrofile) {
    $('#macro_content').empty();
    chosenMacro = macrofile.Name;
    $('#macro_name').val(macrofile.Name);
    loadMacros(macrofile.Name, function () {
      idle(macrofile.Content);
    });
  }

  // Stored over the open macro after the question was cancelled: the open macro shows what is
  // stored now, unless it holds steps of the user's (unsaved, or being recorded), which stay
  // shown, with Cancel going back to the stored ones.
  function storedOver(category, macrofile) {
    if (category !== chosenCategory || macrofile.Name !== chosenMacro) return;
    if (MacroManager.saveMacro || MacroManager.recordMacro) MacroManager.macroSaved = copySteps(macrofile.Content);
    else idle(macrofile.Content);
  }

  // `added`: the macro was made for this import, so a failed save takes it away again rather
  // than leave an empty macro the list does not show. `dialog`: the question that asked to store
  // over an existing macro, closed by the answer.
  function saveImported(category, macrofile, added, dialog) {
    Quibra.saveMacro(category, macrofile.Name, { Content: macrofile.Content }, function (answer) {
      if (answer !== true) {
        if (dialog) refusedIn(dialog, answer);
        else warn(answer);
        if (added) {
          Quibra.delMacro(category, macrofile.Name, function (removed) {
            // Still there: list it, so that the user sees it and can delete it.
            if (removed !== true && category === chosenCategory) loadMacros(chosenMacro);
          });
        }
        return;
      }
      if (dialog && !dialog.open()) {
        storedOver(category, macrofile);
        return;
      }
      if (dialog) dialog.close();
      if (category === chosenCategory) showImported(category, macrofile);
    });
  }

  function onImport() {
    if (MacroManager.recordMacro || MacroManager.editMacro || !chosenCategory) return;
    var category = chosenCategory;
    Quibra.showOpenDialog(MACRO_OPEN_FILTERS, function (path) {
      Quibra.importMacro(path, function (macrofile) {
        if (!macrofile || typeof macrofile !== 'object') return;
        if (typeof macrofile.Name !== 'string' || !$.isArray(macrofile.Content)) return;
        if (!safeName(macrofile.Name)) {
          window.console.warn('Import refused: the file names its macro with an unusable name');
          return;
        }
        if (category !== chosenCategory) return;
        if ($.inArray(macrofile.Name, shownMacros) < 0) {
          Quibra.addMacro(category, macrofile.Name, function (answer) {
            if (answer !== true) {
              warn(answer);
              return;
            }
            saveImported(category, macrofile, true);
          });
          return;
        }
        var text = T('mm_model_ama_info_1') + ' " ' + macrofile.Name + ' " ' + T('mm_model_ama_info_2');
        questionDialog('mm_model_ama_title', text, function (_, dialog) {
          saveImported(category, macrofile, false, dialog);
        });
      });
    });
  }

  function onExport() {
    if (MacroManager.recordMacro || MacroManager.editMacro || !chosenCategory || !chosenMacro) return;
    var name = chosenMacro;
    var steps = copySteps(MacroManager.macroCurrent);
    Quibra.showSaveDialog(MACRO_FILTERS, function (path) {
      Quibra.exportMacro(name, { Content: steps }, path, function (answer) {
        if (answer === true) {
          window.console.log('Macro "' + name + '" exported to ' + path);
          return;
        }
        // The user believes the file written: the core's reason (such as a file of that name
        // that was not chosen) is told.
        window.console.error('Macro "' + name + '" not exported: ' + answer);
        if (typeof answer === 'string' && answer) warn(answer);
      });
    });
  }

  // ---- set-up ----

  function bindControls() {
    $('#add_macro_category').on('click', addCategory);
    $('#macro_category_list')
      .on('click', '.macro-category-delete', function () {
        // The click goes on to the row, which chooses the category.
        deleteCategory(String($(this).closest('.macro-category').attr('data-name')));
      })
      .on('click', '.macro-category', function () { chooseCategory($(this)); });
    $('#macro_list').on('click', '.macro', function () { chooseMacro($(this)); });
    $('#macro_add').on('click', addMacro);
    $('#macro_delete').on('click', deleteMacro);
    $('#macro_import').on('click', onImport);
    $('#macro_export').on('click', onExport);

    $('#delay_mode_control').on('click', '.delay-mode', function () {
      chooseDelayMode(Number($(this).attr('data-value')));
    });
    $('#delay_value').on('input', onDelayValueInput);

    $('#macro_record_start').on('click', onStart);
    $('#macro_record_stop').on('click', stopRecording);
    $('#macro_record_edit').on('click', onEdit);
    $('#macro_record_save').on('click', onSave);
    $('#macro_record_cancel').on('click', onCancel);

    $('#macro_content')
      .on('input', '.macro-step-delay-value', onDelayStepInput)
      .on('click', '.macro-step-delete', onDeleteStep)
      .on('click', '.macro-step-edit', onEditStep);

    $(document).on('keydown keyup mousedown mouseup', onCapture);
    // A dialog of this page must not outlive it in the shell's layer (its buttons call in here).
    window.addEventListener('pagehide', closeDialog);
    // The right button is recorded, not a menu opener, while capturing.
    $(document).on('contextmenu', function (e) {
      if (MacroManager.macroRecordEvent || rightPressCaptured) e.preventDefault();
      rightPressCaptured = false;
    });
  }

  $(function () {
    var shell = window.parent !== window ? window.parent : null;
    App = shell && shell.App;
    Quibra = shell && shell.Quibra;

    // No back navigation inside the frame.
    window.history.pushState(null, '', window.location.href);
    window.addEventListener('popstate', function () {
      window.history.pushState(null, '', window.location.href);
    });

    $('img').attr('draggable', 'false');
    bindControls();
    chooseDelayMode(0);
    $('#delay_value').val(String(MacroManager.DelayValue));
    showRecordButtons(false);
    if (!App || !Quibra) return;
    loadCategories();
    App.setLanguage();
  });
})(window, jQuery);
