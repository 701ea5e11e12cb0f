// The macro manager page in the real program: categories, macros, recording, editing, saving,
// import and export, with the macro files checked on disk.
//
// The page's clock is replaced by one the test moves, so recorded delays are exact.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import { frameShows, haveHidsim, simulated } from './lib/pages.mjs';
import { WINDOW, click, doubleClick, hover, typeInto, screenshot } from './lib/user.mjs';
import { skipHeadful, openWindow, noticeShows, recordDialogs } from './lib/headful.mjs';
import { until } from './lib/wait.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');
const EXISTS = 'The name already exists, please re-enter the name!';

// ---- helpers ----

// Opens the page the way the user does: the header's second tab, shown once the simulated mouse
// is. A tab that never shows fails the test. The window gets its real size once the frame's
// first page has settled: changed while that first navigation runs, Playwright may hold every
// later action back.
async function openMacroManager(page) {
  await page.waitForFunction(() => window.App && window.App.multilang, null, { timeout: 60000 });
  await frameShows(page, 'mouse_game.html');
  await page.setViewportSize(WINDOW);
  const tab = page.locator('#header_navbar a[data-index="1"]');
  await tab.waitFor();
  await click(page, tab);
  await frameShows(page, 'macro_manager.html');
  const frame = page.frame({ name: 'main' });
  await frame.waitForFunction(() => window.MacroManager && window.App && window.Quibra);
  // A clock the test moves: performance.now() answers `t`, window.advance(ms) moves it.
  await frame.evaluate(() => {
    let t = 10000;
    window.performance.now = () => t;
    window.advance = (ms) => { t += ms; };
  });
  return frame;
}

const advance = (frame, ms) => frame.evaluate((n) => window.advance(n), ms);
const current = (frame) => frame.evaluate(() => window.MacroManager.macroCurrent);
const saved = (frame) => frame.evaluate(() => window.MacroManager.macroSaved);

// The visible step rows: the quoted text of key and mouse steps, the value of delay steps.
async function rows(frame) {
  return frame.evaluate(() => [...document.querySelectorAll('#macro_content .macro-step')]
    .filter((r) => !r.classList.contains('hidden'))
    .map((r) => {
      const field = r.querySelector('.macro-step-delay-value');
      return field ? `${field.value} ms` : r.querySelector('.macro-step-text').textContent;
    }));
}

// Each shown step's own row text, so rows and steps can be compared position by position.
function expectedRows(steps) {
  const lang = {
    mm_record_left_down: 'LeftDown', mm_record_left_up: 'LeftUp', mm_record_right_down: 'RightDown',
    mm_record_right_up: 'RightUp', mm_record_left_shift: 'Left Shift', mm_record_right_alt: 'Right Alt',
  };
  return steps.map((s) => (s.Type === 'Delay' ? `${s.Name} ms` : `"${s.Lang ? lang[s.Lang] : s.Name}"`));
}

async function warnings(page) {
  return page.locator('.ajs-message').allTextContents();
}

async function waitForWarning(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.ajs-message')]
    .some((m) => t === undefined || m.textContent === t), text);
}

async function dismissWarnings(page) {
  await page.evaluate(() => window.alertify.dismissAll());
  await page.waitForFunction(() => document.querySelectorAll('.ajs-message').length === 0);
}

async function dialogConfirm(page, inputId, text, buttonId = 'modal_btn_confirm') {
  if (inputId) await typeInto(page, page.locator(`#${inputId}`), text);
  await click(page, page.locator(`#${buttonId}`));
}

const categoryRow = (frame, name) => frame.locator('#macro_category_list .macro-category')
  .filter({ has: frame.locator('.macro-category-name', { hasText: new RegExp(`^${escapeRe(name)}$`) }) });
const macroItem = (frame, name) => frame.locator('#macro_list .macro')
  .filter({ has: frame.locator('.macro-name', { hasText: new RegExp(`^${escapeRe(name)}$`) }) });

function escapeRe(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

async function addCategory(page, frame, name) {
  await click(page, frame.locator('#add_macro_category'));
  await dialogConfirm(page, 'modal_category_name', name);
  await categoryRow(frame, name).waitFor();
  await page.locator('#modal_window').waitFor({ state: 'hidden' });
}

async function chooseCategory(frame, name) {
  const page = frame.page();
  await click(page, categoryRow(frame, name).locator('.macro-category-name'));
  await frame.locator('#macro_category_list .macro-category.active').filter({ hasText: name }).waitFor();
}

async function addMacro(page, frame, name) {
  await click(page, frame.locator('#macro_add'));
  await dialogConfirm(page, 'modal_macro_name', name);
  await macroItem(frame, name).waitFor();
  await page.locator('#modal_window').waitFor({ state: 'hidden' });
}

async function openMacro(frame, name) {
  const page = frame.page();
  await click(page, macroItem(frame, name));
  await frame.waitForFunction((n) => document.getElementById('macro_name').value === n, name);
}

// A category with one open macro in it.
async function freshMacro(page, frame, category, name) {
  await addCategory(page, frame, category);
  await chooseCategory(frame, category);
  await addMacro(page, frame, name);
  await openMacro(frame, name);
}

async function save(frame) {
  const page = frame.page();
  await click(page, frame.locator('#macro_record_save'));
  await frame.waitForFunction(() => !window.MacroManager.saveMacro);
}

// Where the core keeps a macro.
function macroFile(app, category, name) {
  return path.join(app.dataFolder, 'accounts', '0', 'macros', category, name);
}

async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Records A pressed and released, then a left and a right click on the step list, `gap` ms
// apart on the page's clock.
async function recordSample(page, frame, gap) {
  await click(page, frame.locator('#macro_record_start'));
  await frame.locator('#macro_record_stop').waitFor();
  const at = await centre(frame.locator('#macro_content'));
  await page.mouse.move(at.x, at.y);
  await page.keyboard.down('a');
  await advance(frame, gap);
  await page.keyboard.up('a');
  await advance(frame, gap);
  await page.mouse.down({ button: 'left' });
  await advance(frame, gap);
  await page.mouse.up({ button: 'left' });
  await advance(frame, gap);
  await page.mouse.down({ button: 'right' });
  await advance(frame, gap);
  await page.mouse.up({ button: 'right' });
  await click(page, frame.locator('#macro_record_stop'));
  await frame.locator('#macro_record_start').waitFor();
}

function sampleSteps(delay) {
  const d = { Type: 'Delay', Name: delay, Code: delay };
  return [
    { Type: 'KeyDown', Name: 'a', Code: 'KeyA', Lang: '' }, d,
    { Type: 'KeyUp', Name: 'a', Code: 'KeyA', Lang: '' }, d,
    { Type: 'MouseDown', Name: 'LeftDown', Code: '0', Lang: 'mm_record_left_down' }, d,
    { Type: 'MouseUp', Name: 'LeftUp', Code: '0', Lang: 'mm_record_left_up' }, d,
    { Type: 'MouseDown', Name: 'RightDown', Code: '2', Lang: 'mm_record_right_down' }, d,
    { Type: 'MouseUp', Name: 'RightUp', Code: '2', Lang: 'mm_record_right_up' },
  ];
}

// Steps without the delay steps' Lang, which nothing reads.
function plain(steps) {
  return steps.map((s) => (s.Type === 'Delay' ? { Type: s.Type, Name: s.Name, Code: s.Code } : s));
}

// ---- tests ----

describe('macro manager page', { skip }, () => {
  let app;
  let page;
  let frame;
  let exchange; // the file every open and save dialog answers
  const scriptErrors = [];

  before(async () => {
    const folder = await scratchFolder('tovi-mm-');
    exchange = path.join(folder, 'exchange.kmf');
    app = await startTovi({
      dialogAnswer: exchange,
      env: simulated('macro_manager/mouse.json'),
    });
    app.exchangeFolder = folder;
    page = await app.page();
    page.on('pageerror', (err) => scriptErrors.push(err.message));
    frame = await openMacroManager(page);
  });

  after(async () => {
    if (app) {
      await app.stop();
      await rm(app.exchangeFolder, { recursive: true, force: true });
    }
  });

  test('records keys and buttons in each delay mode, saves, and finds the steps again after a reload', async () => {
    const modes = [
      { macro: 'measured', choice: 0, gap: 120, delay: '120' },
      { macro: 'minimum', choice: 1, gap: 120, delay: '5' },
      { macro: 'fixed', choice: 2, field: '250', gap: 40, delay: '250' },
    ];
    await addCategory(page, frame, 'Games');
    await chooseCategory(frame, 'Games');
    for (const m of modes) {
      await addMacro(page, frame, m.macro);
      await openMacro(frame, m.macro);
      await click(page, frame.locator(`#delay_mode_control .delay-mode[data-value="${m.choice}"] .delay-mode-ring`));
      if (m.field) await typeInto(page, frame.locator('#delay_value'), m.field);
      await recordSample(page, frame, m.gap);
      if (m.choice === 2) await screenshot(page, 'macro_manager_recorded');
      assert.deepEqual(plain(await current(frame)), sampleSteps(m.delay), m.macro);
      assert.deepEqual(await rows(frame), expectedRows(sampleSteps(m.delay)), m.macro);
      assert.equal(await frame.locator('#macro_record_save.active').count(), 1, 'unsaved mark');
      await save(frame);
      assert.equal(await frame.locator('#macro_record_save.active').count(), 0);

      const stored = JSON.parse(await readFile(macroFile(app, 'Games', m.macro), 'utf8'));
      assert.equal(stored.Version, 1);
      assert.equal(stored.Name, m.macro);
      assert.equal(stored.Type, '');
      assert.equal(stored.Cycles, '');
      assert.deepEqual(plain(stored.Content), sampleSteps(m.delay));
    }
    // The fixed-delay field is writable only in mode 2.
    assert.equal(await frame.locator('#delay_value').getAttribute('readonly'), null);
    await click(page, frame.locator('#delay_mode_control .delay-mode[data-value="0"] .delay-mode-ring'));
    assert.notEqual(await frame.locator('#delay_value').getAttribute('readonly'), null);

    await page.reload();
    frame = await openMacroManager(page);
    await chooseCategory(frame, 'Games');
    for (const m of modes) {
      await openMacro(frame, m.macro);
      await frame.waitForFunction(() => window.MacroManager.macroCurrent.length > 0);
      assert.deepEqual(plain(await current(frame)), sampleSteps(m.delay), m.macro);
      assert.deepEqual(await rows(frame), expectedRows(sampleSteps(m.delay)), m.macro);
    }
  });

  test('a held key records once, Right Alt by its side, "<" as text; the middle button and the stop button record nothing', async () => {
    await freshMacro(page, frame, 'Keys', 'held');
    await click(page, frame.locator('#macro_record_start'));
    const at = await centre(frame.locator('#macro_content'));
    await page.mouse.move(at.x, at.y);
    await page.keyboard.down('b');
    await page.keyboard.down('b'); // repeats while held
    await page.keyboard.down('b');
    await advance(frame, 30);
    await page.keyboard.up('b');
    await page.mouse.down({ button: 'middle' });
    await page.mouse.up({ button: 'middle' });
    await advance(frame, 30);
    await page.keyboard.down('AltRight');
    await page.keyboard.up('AltRight');
    await page.keyboard.down('<');
    await page.keyboard.up('<');
    await click(page, frame.locator('#macro_record_stop'));
    const steps = await current(frame);
    assert.deepEqual(steps.filter((s) => s.Type !== 'Delay'), [
      { Type: 'KeyDown', Name: 'b', Code: 'KeyB', Lang: '' },
      { Type: 'KeyUp', Name: 'b', Code: 'KeyB', Lang: '' },
      { Type: 'KeyDown', Name: 'Right Alt', Code: 'AltRight', Lang: 'mm_record_right_alt' },
      { Type: 'KeyUp', Name: 'Right Alt', Code: 'AltRight', Lang: 'mm_record_right_alt' },
      { Type: 'KeyDown', Name: '<', Code: 'Comma', Lang: '' },
      { Type: 'KeyUp', Name: '<', Code: 'Comma', Lang: '' },
    ]);
    // One delay between neighbouring actions, none before the first.
    assert.deepEqual(steps.map((s) => s.Type), ['KeyDown', 'Delay', 'KeyUp', 'Delay', 'KeyDown', 'Delay', 'KeyUp',
      'Delay', 'KeyDown', 'Delay', 'KeyUp']);
    assert.deepEqual(await rows(frame), expectedRows(steps));
    assert.ok((await rows(frame)).includes('"<"'));

    // Continue after a stop: the first new action has no delay before it.
    await click(page, frame.locator('#macro_record_start'));
    await click(page, page.locator('#modal_btn_continue'));
    await page.locator('#modal_window').waitFor({ state: 'hidden' });
    await advance(frame, 500);
    await page.keyboard.down('c');
    await click(page, frame.locator('#macro_record_stop'));
    const more = await current(frame);
    assert.equal(more.length, steps.length + 1);
    assert.equal(more.at(-1).Code, 'KeyC');

    // Clear starts over with nothing.
    await click(page, frame.locator('#macro_record_start'));
    await click(page, page.locator('#modal_btn_clear'));
    await page.keyboard.up('c');
    await click(page, frame.locator('#macro_record_stop'));
    assert.deepEqual(await current(frame), [{ Type: 'KeyUp', Name: 'c', Code: 'KeyC', Lang: '' }]);
  });

  test('edit mode: delete by position stays aligned, a row edit takes the next action, cancel restores', async () => {
    await freshMacro(page, frame, 'Edits', 'steps');
    await click(page, frame.locator('#macro_record_start'));
    await hover(page, frame.locator('#macro_content'));
    for (const key of ['1', '2', '3', '4']) {
      await page.keyboard.down(key);
      await advance(frame, 10);
    }
    await click(page, frame.locator('#macro_record_stop'));
    await save(frame);
    const recorded = await current(frame); // 1, 10, 2, 10, 3, 10, 4
    assert.equal(recorded.length, 7);

    // Edit mode switched on and off several times binds nothing twice.
    for (let i = 0; i < 5; i++) await click(page, frame.locator('#macro_record_edit'));
    assert.equal(await frame.evaluate(() => window.MacroManager.editMacro), true);
    await click(page, frame.locator('#macro_content .macro-step').nth(2).locator('.macro-step-delete'));
    let steps = await current(frame);
    assert.deepEqual(steps.map((s) => s.Name), ['1', '10', '10', '3', '10', '4']);
    assert.deepEqual(await rows(frame), expectedRows(steps));
    assert.equal(await frame.locator('#macro_record_save.active').count(), 1);

    // A delay field takes digits only.
    const delay = frame.locator('#macro_content .macro-step').nth(1).locator('.macro-step-delay-value');
    await typeInto(page, delay, '');
    await page.keyboard.type('7x5');
    steps = await current(frame);
    assert.deepEqual(steps[1], { Type: 'Delay', Name: '75', Code: '75', Lang: '' });

    // Replace the first key step by Left Shift: its row shows the language text at once.
    await click(page, frame.locator('#macro_content .macro-step').nth(0).locator('.macro-step-edit'));
    await page.keyboard.down('ShiftLeft');
    await page.keyboard.up('ShiftLeft');
    steps = await current(frame);
    assert.deepEqual(steps[0], { Type: 'KeyDown', Name: 'Left Shift', Code: 'ShiftLeft', Lang: 'mm_record_left_shift' });
    assert.equal(steps.length, 6, 'one action replaces one step');
    assert.deepEqual(await rows(frame), expectedRows(steps));
    await screenshot(page, 'macro_manager_edit');
    assert.equal(await frame.locator('#macro_content .macro-step').nth(0).locator('.macro-step-edit:not(.hidden)').count(), 1);

    // Cancel: back to the saved steps, out of edit mode, no mark.
    await click(page, frame.locator('#macro_record_cancel'));
    assert.deepEqual(await current(frame), recorded);
    assert.deepEqual(await saved(frame), recorded);
    assert.deepEqual(await rows(frame), expectedRows(recorded));
    assert.equal(await frame.evaluate(() => window.MacroManager.editMacro), false);
    assert.equal(await frame.locator('#macro_record_save.active').count(), 0);
    assert.equal(await frame.locator('#macro_content .macro-step-delete:not(.hidden)').count(), 0);
  });

  test('an armed row takes only a press on itself; Save, Edit and other rows give the edit up first', async () => {
    await freshMacro(page, frame, 'Armed', 'steps');
    await click(page, frame.locator('#macro_record_start'));
    await hover(page, frame.locator('#macro_content'));
    for (const key of ['u', 'v']) {
      await page.keyboard.press(key);
      await advance(frame, 10);
    }
    await click(page, frame.locator('#macro_record_stop'));
    await save(frame);
    const recorded = await current(frame); // u down, up, v down, up, with delays between
    assert.equal(recorded.length, 7);
    const row = (i) => frame.locator('#macro_content .macro-step').nth(i);
    const armed = () => frame.locator('#macro_content .macro-step.active').count();
    const stored = async () => JSON.parse(await readFile(macroFile(app, 'Armed', 'steps'), 'utf8')).Content;

    // Armed, then Save: the press on Save is not a step; what is stored is what was recorded.
    await click(page, frame.locator('#macro_record_edit'));
    await click(page, row(0).locator('.macro-step-edit'));
    assert.equal(await armed(), 1);
    await screenshot(page, 'macro_manager_armed');
    await writeFile(macroFile(app, 'Armed', 'steps'), JSON.stringify({ Version: 1, Name: 'steps', Type: '', Cycles: '',
      Content: [] })); // so that the save below is seen on disk
    await click(page, frame.locator('#macro_record_save'));
    await until('the save', async () => (await stored()).length === recorded.length);
    assert.deepEqual(await stored(), recorded);
    assert.deepEqual(await current(frame), recorded);
    assert.equal(await armed(), 0);

    // Armed, then a press on another row, then on Edit: neither is taken.
    await click(page, frame.locator('#macro_record_edit'));
    await click(page, row(0).locator('.macro-step-edit'));
    await click(page, row(2).locator('.macro-step-text'));
    assert.equal(await armed(), 0);
    await click(page, row(0).locator('.macro-step-edit'));
    await click(page, frame.locator('#macro_record_edit')); // edit mode off
    assert.equal(await armed(), 0);
    assert.deepEqual(await current(frame), recorded);
    assert.equal(await frame.locator('#macro_record_save.active').count(), 0);

    // A press on the armed row itself is the new step.
    await click(page, frame.locator('#macro_record_edit'));
    await click(page, row(0).locator('.macro-step-edit'));
    await click(page, row(0).locator('.macro-step-text'));
    const steps = await current(frame);
    assert.deepEqual(steps[0], { Type: 'MouseDown', Name: 'LeftDown', Code: '0', Lang: 'mm_record_left_down' });
    assert.deepEqual(steps.slice(1), recorded.slice(1));
    await click(page, frame.locator('#macro_record_cancel'));
    assert.deepEqual(await current(frame), recorded);
  });

  test('a delay emptied in edit mode is refused on save with a message; the stored steps stay', async () => {
    await freshMacro(page, frame, 'Delays', 'gap');
    await click(page, frame.locator('#macro_record_start'));
    await hover(page, frame.locator('#macro_content'));
    await page.keyboard.down('x');
    await advance(frame, 30);
    await page.keyboard.up('x');
    await click(page, frame.locator('#macro_record_stop'));
    await save(frame);
    const recorded = await current(frame); // x, 30, x
    const stored = async () => JSON.parse(await readFile(macroFile(app, 'Delays', 'gap'), 'utf8')).Content;

    await click(page, frame.locator('#macro_record_edit'));
    const field = frame.locator('#macro_content .macro-step').nth(1).locator('.macro-step-delay-value');
    await typeInto(page, field, '');
    await dismissWarnings(page);
    await click(page, frame.locator('#macro_record_save'));
    await waitForWarning(page, 'Every delay needs a value in milliseconds.');
    await screenshot(page, 'macro_manager_delay_refused');
    assert.deepEqual(await stored(), recorded);
    assert.equal(await frame.locator('#macro_record_save.active').count(), 1);
    assert.equal(await frame.evaluate(() => window.MacroManager.editMacro), true, 'still in edit mode to mend it');
    await dismissWarnings(page);

    // A value typed into the field (it has the focus) is saved.
    await page.keyboard.type('45');
    await save(frame);
    assert.deepEqual((await stored())[1], { Type: 'Delay', Name: '45', Code: '45', Lang: '' });
  });

  test('an imported macro whose save is refused leaves no empty macro behind', async () => {
    await addCategory(page, frame, 'Imports');
    await chooseCategory(frame, 'Imports');
    await writeFile(exchange, JSON.stringify({ Version: 1, Name: 'fresh', Type: '', Cycles: '',
      Content: [{ Type: 'KeyDown', Name: 'q', Code: 'KeyQ', Lang: '' }] }));
    // The core refuses the save of the imported steps, as it does when the disk is full.
    const refusal = 'write fresh: No space left on device';
    await page.evaluate((text) => {
      const shell = window.astilectron;
      window.__realSend = shell.sendMessage;
      shell.sendMessage = function (message, callback) {
        if (message && message.name === 'SaveMacro' && message.payload.Name === 'fresh') {
          setTimeout(() => callback({ name: 'error', payload: text }), 0);
          return undefined;
        }
        return window.__realSend.call(shell, message, callback);
      };
    }, refusal);
    try {
      await dismissWarnings(page);
      await click(page, frame.locator('#macro_import'));
      await waitForWarning(page, refusal);
      await until('no macro "fresh" on disk', async () => !existsSync(macroFile(app, 'Imports', 'fresh')));
      assert.equal(await macroItem(frame, 'fresh').count(), 0);
      assert.deepEqual(await frame.evaluate(() => window.MacroManager.macroCurrent), []);
    } finally {
      await page.evaluate(() => { window.astilectron.sendMessage = window.__realSend; });
      await dismissWarnings(page);
      await rm(exchange, { force: true }); // later tests wait for the file to appear
    }
  });

  test('a stored step of another type gets no visible row and keeps rows and steps in line', async () => {
    await freshMacro(page, frame, 'Odd', 'wheel');
    const stored = [
      { Type: 'KeyDown', Name: 'a', Code: 'KeyA', Lang: '' },
      { Type: 'Wheel', Name: 'up', Code: '1', Lang: '' },
      { Type: 'KeyDown', Name: 'b', Code: 'KeyB', Lang: '' },
      { Type: 'KeyUp', Name: 'b', Code: 'KeyB', Lang: '' },
    ];
    await writeFile(macroFile(app, 'Odd', 'wheel'),
      JSON.stringify({ Version: 1, Name: 'wheel', Type: '', Cycles: '', Content: stored }));
    await addMacro(page, frame, 'other');
    await openMacro(frame, 'other');
    await openMacro(frame, 'wheel');
    await frame.waitForFunction(() => window.MacroManager.macroCurrent.length === 4);
    assert.deepEqual(await rows(frame), ['"a"', '"b"', '"b"']);
    await click(page, frame.locator('#macro_record_edit'));
    await click(page, frame.locator('#macro_content .macro-step:not(.hidden)').nth(1).locator('.macro-step-delete'));
    assert.deepEqual(await current(frame), [stored[0], stored[1], stored[3]]);
    await save(frame);
    assert.deepEqual(JSON.parse(await readFile(macroFile(app, 'Odd', 'wheel'), 'utf8')).Content,
      [stored[0], stored[1], stored[3]]);
  });

  test('duplicate names show the language\'s error text and keep the dialog; unsafe names are refused before any request', async () => {
    await addCategory(page, frame, 'Twice');
    await dismissWarnings(page);
    await click(page, frame.locator('#add_macro_category'));
    await dialogConfirm(page, 'modal_category_name', '  Twice ');
    await waitForWarning(page, EXISTS);
    assert.equal(await page.locator('#modal_category_name').count(), 1, 'the dialog stays open');
    await screenshot(page, 'macro_manager_dialog');
    await click(page, page.locator('#modal_btn_cancel'));
    await page.locator('#modal_window').waitFor({ state: 'hidden' });

    await chooseCategory(frame, 'Twice');
    await addMacro(page, frame, 'one');
    await dismissWarnings(page);
    await click(page, frame.locator('#macro_add'));
    await dialogConfirm(page, 'modal_macro_name', 'one');
    await waitForWarning(page, EXISTS);
    assert.equal(await page.locator('#modal_macro_name').count(), 1);
    await click(page, page.locator('#modal_btn_cancel'));

    // Names that are not one plain path component never reach the core.
    await page.evaluate(() => {
      window.__requests = 0;
      window.__real = {};
      const warning = window.App.warning;
      window.App.warning = function (text) { window.__warned.push(text); return warning.call(this, text); };
      window.__realWarning = warning;
      for (const f of ['addMacroCategory', 'addMacro']) {
        const real = window.Quibra[f];
        window.__real[f] = real;
        window.Quibra[f] = function (...args) { window.__requests++; return real.apply(this, args); };
      }
    });
    const unsafe = ['', '   ', '.', '..', '../x', 'a/b', 'a\\b', 'a\u0001b', 'a\u007fb', '.m~tovi-tmp-Ab3xYz'];
    for (const [button, input, hint] of [['#add_macro_category', 'modal_category_name', 'Please enter a Macro Parcel name'],
      ['#macro_add', 'modal_macro_name', 'Please enter Macro name']]) {
      await click(page, frame.locator(button));
      for (const name of unsafe) {
        await page.evaluate(() => { window.__warned = []; });
        await dialogConfirm(page, input, name);
        await page.waitForFunction(() => window.__warned.length > 0);
        assert.deepEqual(await page.evaluate(() => window.__warned), [hint], JSON.stringify(name));
        assert.equal(await page.locator(`#${input}`).count(), 1, 'the dialog stays open');
      }
      await click(page, page.locator('#modal_btn_cancel'));
    }
    assert.equal(await page.evaluate(() => window.__requests), 0);
    assert.ok(!existsSync(path.join(app.dataFolder, 'accounts', '0', 'x')));

    await page.evaluate(() => {
      Object.assign(window.Quibra, window.__real);
      window.App.warning = window.__realWarning;
    });

    // Markup in a name stays text.
    await addCategory(page, frame, '<em>x');
    assert.equal(await categoryRow(frame, '<em>x').locator('em').count(), 0);
    await dismissWarnings(page);
  });

  test('a dialog takes one Confirm: a double click adds a category or macro once and says nothing of its name; ' +
    'after a refusal the dialog takes the next', async () => {
    // What the page asks of the core and tells the user, seen on the shell page's own objects.
    // The core's answers wait at a gate while the test double-clicks, so the second click always
    // comes before the first answer, as it does for a user.
    await page.evaluate(() => {
      window.__asked = [];
      window.__warned = [];
      window.__gate = { open: true, waiting: [] };
      window.__real = { warning: window.App.warning };
      window.App.warning = function (text) { window.__warned.push(String(text)); return window.__real.warning.call(this, text); };
      for (const f of ['addMacroCategory', 'addMacro']) {
        const real = window.Quibra[f];
        window.__real[f] = real;
        window.Quibra[f] = function (...args) {
          const then = args.pop();
          window.__asked.push(`${f} ${args[args.length - 1]}`);
          return real.call(this, ...args, (answer) => {
            if (window.__gate.open) then(answer);
            else window.__gate.waiting.push(() => then(answer));
          });
        };
      }
    });
    const confirmTwice = async (input, name) => {
      await typeInto(page, page.locator(`#${input}`), name);
      await page.evaluate(() => { window.__gate.open = false; });
      await doubleClick(page, page.locator('#modal_btn_confirm'));
      await page.evaluate(() => {
        window.__gate.open = true;
        window.__gate.waiting.splice(0).forEach((answer) => answer());
      });
    };
    try {
      await click(page, frame.locator('#add_macro_category'));
      await confirmTwice('modal_category_name', 'Double');
      await categoryRow(frame, 'Double').waitFor();
      await page.locator('#modal_window').waitFor({ state: 'hidden' });

      await click(page, frame.locator('#add_macro_category'));
      await confirmTwice('modal_category_name', 'Double');
      await page.waitForFunction(() => window.__warned.length > 0);
      assert.equal(await page.locator('#modal_category_name').count(), 1, 'the dialog stays open');
      await dialogConfirm(page, 'modal_category_name', 'Double 2');
      await categoryRow(frame, 'Double 2').waitFor();
      await page.locator('#modal_window').waitFor({ state: 'hidden' });

      await chooseCategory(frame, 'Double');
      await click(page, frame.locator('#macro_add'));
      await confirmTwice('modal_macro_name', 'twice');
      await macroItem(frame, 'twice').waitFor();
      await page.locator('#modal_window').waitFor({ state: 'hidden' });

      // Each request was answered (each dialog closed on its answer): no other answer is coming.
      assert.deepEqual(await page.evaluate(() => window.__asked),
        ['addMacroCategory Double', 'addMacroCategory Double', 'addMacroCategory Double 2', 'addMacro twice']);
      assert.deepEqual(await page.evaluate(() => window.__warned), [EXISTS]);
      assert.deepEqual(await frame.locator('#macro_list .macro-name').allTextContents(), ['twice']);

      // The categories go again: the list shows the next tests' own without scrolling.
      for (const name of ['Double', 'Double 2']) {
        await click(page, categoryRow(frame, name).locator('.macro-category-delete'));
        await click(page, page.locator('#modal_btn_confirm'));
        await categoryRow(frame, name).waitFor({ state: 'detached' });
      }
    } finally {
      await page.evaluate(() => {
        window.App.warning = window.__real.warning;
        window.Quibra.addMacroCategory = window.__real.addMacroCategory;
        window.Quibra.addMacro = window.__real.addMacro;
      });
      await dismissWarnings(page);
    }
  });

  test('Cancel closes a dialog whose request is unanswered; the answer that comes later changes the lists as the core ' +
    'did, tells nothing of a refusal, and leaves every later dialog alone', async () => {
    // The page's requests run as ever; the answers of those the test names are held back in the
    // shell page until it releases them (window.__hold(label), window.__release(label)), so Cancel
    // is clicked while the core has answered and the page has not heard it yet.
    await dismissWarnings(page);
    await page.evaluate(() => {
      window.__warned = [];
      window.__real = { warning: window.App.warning };
      window.App.warning = function (text) { window.__warned.push(String(text)); return window.__real.warning.call(this, text); };
      const holding = new Set();
      window.__held = {};
      window.__hold = (label) => holding.add(label);
      window.__release = (label) => {
        const held = window.__held[label];
        held.released = true;
        held.deliver();
      };
      for (const f of ['addMacroCategory', 'addMacro', 'delMacroCategory', 'saveMacro']) {
        const real = window.Quibra[f];
        window.__real[f] = real;
        window.Quibra[f] = function (...args) {
          const then = args.pop();
          const label = `${f} ${f === 'addMacroCategory' || f === 'delMacroCategory' ? args[0] : args[1]}`;
          if (!holding.delete(label)) return real.call(this, ...args, then);
          const held = { arrived: false, released: false, done: false };
          held.deliver = () => {
            if (!held.arrived || !held.released || held.done) return;
            held.done = true;
            then(held.answer);
          };
          window.__held[label] = held;
          return real.call(this, ...args, (answer) => {
            held.arrived = true;
            held.answer = answer;
            held.deliver();
          });
        };
      }
    });
    const hold = (label) => page.evaluate((l) => window.__hold(l), label);
    const answered = (label) => page.waitForFunction((l) => window.__held[l] && window.__held[l].arrived, label);
    const release = async (label) => {
      await page.evaluate((l) => window.__release(l), label);
      await page.waitForFunction((l) => window.__held[l].done, label);
    };
    const layer = page.locator('#modal_window');
    // Confirm is clicked and the core's answer is in, held back: Cancel closes the dialog.
    const cancelUnanswered = async (label) => {
      await click(page, page.locator('#modal_btn_confirm'));
      await answered(label);
      assert.ok(await layer.isVisible(), 'the dialog waits for its answer');
      await click(page, page.locator('#modal_btn_cancel'));
      await layer.waitFor({ state: 'hidden' });
    };
    try {
      // A category: Cancel, then the page takes a new dialog; the late answer lists the category
      // and neither closes nor empties the new dialog.
      await hold('addMacroCategory Late');
      await click(page, frame.locator('#add_macro_category'));
      await typeInto(page, page.locator('#modal_category_name'), 'Late');
      await cancelUnanswered('addMacroCategory Late');
      await click(page, frame.locator('#add_macro_category'));
      await typeInto(page, page.locator('#modal_category_name'), 'Next');
      await release('addMacroCategory Late');
      await categoryRow(frame, 'Late').waitFor();
      assert.ok(await layer.isVisible(), 'the later dialog stays');
      assert.equal(await page.locator('#modal_category_name').inputValue(), 'Next');
      await click(page, page.locator('#modal_btn_confirm'));
      await categoryRow(frame, 'Next').waitFor();
      await layer.waitFor({ state: 'hidden' });

      // A refusal that comes after Cancel: nothing was made, nothing is told.
      await hold('addMacroCategory Next');
      await click(page, frame.locator('#add_macro_category'));
      await typeInto(page, page.locator('#modal_category_name'), 'Next');
      await cancelUnanswered('addMacroCategory Next');
      await release('addMacroCategory Next');
      assert.equal(await page.evaluate(() => window.__held['addMacroCategory Next'].answer), EXISTS);
      assert.ok(await layer.isHidden());

      // A macro: the later dialog's own request is unanswered too when the earlier answer comes;
      // the dialog stays until its own answer.
      await chooseCategory(frame, 'Late');
      await hold('addMacro one');
      await click(page, frame.locator('#macro_add'));
      await typeInto(page, page.locator('#modal_macro_name'), 'one');
      await cancelUnanswered('addMacro one');
      await hold('addMacro two');
      await click(page, frame.locator('#macro_add'));
      await typeInto(page, page.locator('#modal_macro_name'), 'two');
      await click(page, page.locator('#modal_btn_confirm'));
      await answered('addMacro two');
      await release('addMacro one');
      await macroItem(frame, 'one').waitFor();
      assert.ok(await layer.isVisible(), 'the later dialog waits for its own answer');
      await release('addMacro two');
      await macroItem(frame, 'two').waitFor();
      await layer.waitFor({ state: 'hidden' });
      assert.deepEqual(await frame.locator('#macro_list .macro-name').allTextContents(), ['one', 'two']);

      // Stored over the open macro after the question was cancelled: the macro shows what is stored.
      await openMacro(frame, 'one');
      const stored = [{ Type: 'KeyDown', Name: 'q', Code: 'KeyQ', Lang: '' }];
      await writeFile(exchange, JSON.stringify({ Version: 1, Name: 'one', Type: '', Cycles: '', Content: stored }));
      await hold('saveMacro one');
      await click(page, frame.locator('#macro_import'));
      await page.locator('#modal_window .modal-text').waitFor();
      await cancelUnanswered('saveMacro one');
      await release('saveMacro one');
      await frame.waitForFunction(() => window.MacroManager.macroCurrent.length === 1);
      assert.deepEqual(await current(frame), stored);
      assert.deepEqual(await saved(frame), stored);
      assert.deepEqual(JSON.parse(await readFile(macroFile(app, 'Late', 'one'), 'utf8')).Content, stored);
      await rm(exchange, { force: true }); // later tests wait for the file to appear

      // A category deleted after Cancel, while the user has chosen another: it goes from the
      // list, and the other stays chosen.
      await hold('delMacroCategory Late');
      await click(page, categoryRow(frame, 'Late').locator('.macro-category-delete'));
      await cancelUnanswered('delMacroCategory Late');
      await chooseCategory(frame, 'Next');
      await release('delMacroCategory Late');
      await categoryRow(frame, 'Late').waitFor({ state: 'detached' });
      await frame.locator('#macro_category_list .macro-category.active').filter({ hasText: 'Next' }).waitFor();
      assert.ok(!existsSync(path.join(app.dataFolder, 'accounts', '0', 'macros', 'Late')));

      assert.deepEqual(await page.evaluate(() => window.__warned), []);
      assert.equal(await page.locator('.ajs-message').count(), 0);

      // The category goes again: the list shows the next tests' own without scrolling.
      await click(page, categoryRow(frame, 'Next').locator('.macro-category-delete'));
      await click(page, page.locator('#modal_btn_confirm'));
      await categoryRow(frame, 'Next').waitFor({ state: 'detached' });
    } finally {
      await page.evaluate(() => {
        const real = window.__real;
        window.App.warning = real.warning;
        for (const f of ['addMacroCategory', 'addMacro', 'delMacroCategory', 'saveMacro']) window.Quibra[f] = real[f];
      });
      await rm(exchange, { force: true });
      await dismissWarnings(page);
    }
  });

  test('a refused save shows the error and keeps the unsaved mark', async () => {
    await freshMacro(page, frame, 'Refused', 'gone');
    await click(page, frame.locator('#macro_record_start'));
    await hover(page, frame.locator('#macro_content'));
    await page.keyboard.down('x');
    await page.keyboard.up('x');
    await click(page, frame.locator('#macro_record_stop'));
    await rm(macroFile(app, 'Refused', 'gone'));
    await dismissWarnings(page);
    await click(page, frame.locator('#macro_record_save'));
    await waitForWarning(page);
    assert.ok((await warnings(page)).every((t) => t.length > 0));
    assert.equal(await frame.locator('#macro_record_save.active').count(), 1);
    assert.equal(await frame.evaluate(() => window.MacroManager.saveMacro), true);
    assert.ok(!existsSync(macroFile(app, 'Refused', 'gone')), 'nothing written');
    await dismissWarnings(page);
  });

  test('a macro larger than the core keeps is refused with its message, and the stored one stays', async () => {
    await freshMacro(page, frame, 'Large', 'huge');
    const stored = await readFile(macroFile(app, 'Large', 'huge'), 'utf8');
    // A file another program wrote: 750,000 "<" read, but each one is written back as six bytes
    // ("\u003c"), more than a read would take.
    const steps = [{ Type: 'KeyDown', Name: '<'.repeat(750000), Code: 'KeyA', Lang: '' }];
    await writeFile(exchange, JSON.stringify({ Version: 1, Name: 'huge', Type: '', Cycles: '', Content: steps }));
    try {
      await dismissWarnings(page);
      await click(page, frame.locator('#macro_import'));
      await page.locator('#modal_window .modal-text').waitFor();
      await click(page, page.locator('#modal_btn_confirm'));
      await page.waitForFunction(() => [...document.querySelectorAll('.ajs-message')]
        .some((m) => m.textContent.includes('too large')));
      const shown = (await warnings(page)).find((t) => t.includes('too large'));
      assert.match(shown, /^too large to save: \d+ bytes, at most 4194304$/);
      // The program's log says so in a line of a log line's size, not the macro's.
      const said = await until('the refusal in the log',
        async () => app.stderr.split('\n').find((l) => l.includes('failed: too large to save')));
      assert.ok(said.length < 2000, `a log line of ${said.length} characters`);
      await screenshot(page, 'macro_manager_too_large');
      assert.equal(await readFile(macroFile(app, 'Large', 'huge'), 'utf8'), stored, 'the stored macro stays');
      assert.equal(await macroItem(frame, 'huge').count(), 1);
      // The question stays open, as after any refusal; the user cancels it.
      assert.ok(await page.locator('#modal_window').isVisible());
    } finally {
      if (await page.locator('#modal_window').isVisible()) await click(page, page.locator('#modal_btn_cancel'));
      await page.locator('#modal_window').waitFor({ state: 'hidden' });
      await dismissWarnings(page);
      await rm(exchange, { force: true }); // later tests wait for the file to appear
    }
  });

  test('export then import round-trips a macro; import over an existing name asks first', async () => {
    await freshMacro(page, frame, 'Trade', 'combo');
    await click(page, frame.locator('#delay_mode_control .delay-mode[data-value="1"] .delay-mode-ring'));
    await recordSample(page, frame, 10);
    await save(frame);
    const steps = await current(frame);

    // Export what is shown.
    await click(page, frame.locator('#macro_export'));
    await until(`the file ${exchange}`, () => existsSync(exchange));
    const exported = JSON.parse(await readFile(exchange, 'utf8'));
    assert.equal(exported.Version, 1);
    assert.equal(exported.Name, 'combo');
    assert.deepEqual(exported.Content, steps);

    // Delete it and import it back.
    await click(page, frame.locator('#macro_delete'));
    await macroItem(frame, 'combo').waitFor({ state: 'detached' });
    assert.ok(!existsSync(macroFile(app, 'Trade', 'combo')));
    await click(page, frame.locator('#macro_import'));
    await macroItem(frame, 'combo').and(frame.locator('.active')).waitFor();
    await frame.waitForFunction(() => window.MacroManager.macroCurrent.length > 0);
    assert.deepEqual(await current(frame), steps);
    assert.deepEqual(await saved(frame), steps);
    assert.equal(await frame.locator('#macro_record_save.active').count(), 0);
    assert.deepEqual(JSON.parse(await readFile(macroFile(app, 'Trade', 'combo'), 'utf8')).Content, steps);

    // Import over the existing name: the question names the macro; cancel leaves it alone.
    const other = [{ Type: 'KeyDown', Name: 'q', Code: 'KeyQ', Lang: '' }];
    await writeFile(exchange, JSON.stringify({ Version: 1, Name: 'combo', Type: '', Cycles: '', Content: other }));
    await click(page, frame.locator('#macro_import'));
    await page.locator('#modal_window .modal-text').waitFor();
    assert.equal(await page.locator('#modal_window .modal-title').textContent(), 'Alerts');
    assert.equal(await page.locator('#modal_window .modal-text').textContent(),
      'The macro " combo " already exists and will overwrite the original file. Do you want to continue?');
    await screenshot(page, 'macro_manager_import_over');
    await click(page, page.locator('#modal_btn_cancel'));
    await page.locator('#modal_window').waitFor({ state: 'hidden' });
    assert.deepEqual(JSON.parse(await readFile(macroFile(app, 'Trade', 'combo'), 'utf8')).Content, steps);

    // Confirm overwrites it with the file's steps and shows them.
    await click(page, frame.locator('#macro_import'));
    await click(page, page.locator('#modal_btn_confirm'));
    await page.locator('#modal_window').waitFor({ state: 'hidden' });
    await frame.waitForFunction(() => window.MacroManager.macroCurrent.length === 1);
    assert.deepEqual(await current(frame), other);
    assert.deepEqual(JSON.parse(await readFile(macroFile(app, 'Trade', 'combo'), 'utf8')).Content, other);

    // A file the core cannot take as a macro file changes nothing.
    await writeFile(exchange, JSON.stringify({ Version: 2, Name: 'newer', Content: other }));
    await frame.evaluate(() => {
      window.__importsHandled = 0;
      const importMacro = Quibra.importMacro;
      Quibra.importMacro = (file, callback) => importMacro.call(Quibra, file, (...answer) => {
        callback(...answer);
        window.__importsHandled += 1;
      });
    });
    await click(page, frame.locator('#macro_import'));
    await frame.waitForFunction(() => window.__importsHandled === 1);
    assert.equal(await macroItem(frame, 'newer').count(), 0);
    assert.ok(await page.locator('#modal_window').isHidden());
  });

  test('deleting a category that is not chosen chooses it, asks, and leaves the macro list empty', async () => {
    await addCategory(page, frame, 'Keep');
    await freshMacro(page, frame, 'Drop', 'inside');
    await chooseCategory(frame, 'Keep');
    await click(page, categoryRow(frame, 'Drop').locator('.macro-category-delete'));
    await macroItem(frame, 'inside').waitFor(); // chosen, so its macros are listed
    assert.equal(await page.locator('#modal_window .modal-title').textContent(), 'Alerts');
    await click(page, page.locator('#modal_btn_confirm'));
    await categoryRow(frame, 'Drop').waitFor({ state: 'detached' });
    assert.equal(await frame.locator('#macro_list .macro').count(), 0);
    assert.equal(await frame.locator('#macro_name').inputValue(), '');
    assert.ok(!existsSync(path.join(app.dataFolder, 'accounts', '0', 'macros', 'Drop')));
  });

  test('Escape sends "CloseApp" once per press, and is recorded instead while capturing', async () => {
    // Messages to the core are noted; "CloseApp" is held back so that the window stays.
    await page.evaluate(() => {
      window.__sent = [];
      const shell = window.astilectron;
      window.__realSend = shell.sendMessage;
      shell.sendMessage = function (message, callback) {
        window.__sent.push(JSON.stringify(message));
        if (message && message.name === 'CloseApp') return undefined;
        return window.__realSend.call(shell, message, callback);
      };
    });
    const closes = () => page.evaluate(() => window.__sent.filter((m) => m.includes('CloseApp')));
    try {
      await freshMacro(page, frame, 'Esc', 'key');
      await click(page, frame.locator('#macro_content'));
      await page.keyboard.down('Escape');
      await page.keyboard.down('Escape'); // a repeat
      await page.keyboard.up('Escape');
      assert.deepEqual(await closes(), ['{"name":"CloseApp"}']);

      await click(page, frame.locator('#macro_record_start'));
      await page.keyboard.down('Escape');
      await page.keyboard.up('Escape');
      await click(page, frame.locator('#macro_record_stop'));
      assert.equal((await closes()).length, 1);
      assert.deepEqual((await current(frame)).filter((s) => s.Type !== 'Delay').map((s) => s.Code), ['Escape', 'Escape']);
    } finally {
      await page.evaluate(() => { window.astilectron.sendMessage = window.__realSend; });
    }
  });

  test('no script error on the way', () => {
    assert.deepEqual(scriptErrors, []);
  });
});

// ---- in the real window: devices that come and go, and the desktop's own file dialogs ----

const STEPS = [{ Type: 'KeyDown', Name: 'a', Code: 'KeyA', Lang: '' }, { Type: 'Delay', Name: '20', Code: '20', Lang: '' },
  { Type: 'KeyUp', Name: 'a', Code: 'KeyA', Lang: '' }];

// A data folder whose macro library holds `macros`: { category: [names] } (each with STEPS).
async function libraryFolder(macros) {
  const folder = await scratchFolder('tovi-data-');
  for (const [category, names] of Object.entries(macros)) {
    const dir = path.join(folder, 'accounts', '0', 'macros', category);
    await mkdir(dir, { recursive: true });
    for (const name of names) {
      await writeFile(path.join(dir, name), JSON.stringify({ Version: 1, Name: name, Type: '', Cycles: '', Content: STEPS }));
    }
  }
  return folder;
}

// The macro manager through its tab, once the mouse's page has shown.
async function macroManagerTab(page) {
  await frameShows(page, 'mouse_game.html');
  await click(page, page.locator('#header_navbar a[data-index="1"]'));
  await frameShows(page, 'macro_manager.html');
  const frame = page.frame({ name: 'main' });
  await frame.waitForFunction(() => window.MacroManager && document.querySelectorAll('#macro_category_list .macro-category').length > 0);
  return frame;
}

const deviceShown = (page) => page.evaluate(() => window.App.deviceID);
const activeTab = (page) => page.$eval('#header_navbar li.active a', (a) => a.dataset.index).catch(() => null);

test('in the window: the mouse unplugged and back while recording leaves the macro manager recording, every step kept',
  { skip: skipHeadful, timeout: 180000 }, async () => {
    const dataFolder = await libraryFolder({ Default: ['Fire'] });
    const run = await openWindow({ scenario: 'macro_manager/mouse.json', dataFolder });
    const { page, control, app } = run;
    try {
      const frame = await macroManagerTab(page);
      await chooseCategory(frame, 'Default');
      await openMacro(frame, 'Fire');
      await click(page, frame.locator('#macro_record_start'));
      await dialogConfirm(page, null, null, 'modal_btn_clear');
      await frame.locator('#macro_record_stop').waitFor();
      for (const key of ['a', 'b', 'c']) await page.keyboard.press(key);
      await frame.waitForFunction(() => window.MacroManager.macroCurrent.length === 11);
      // Marks this document: a page loaded in its place would not have it.
      await frame.evaluate(() => { window.sameDocument = true; });
      const sameDocument = () => page.frame({ name: 'main' }).evaluate(() => window.sameDocument === true);

      await control({ cmd: 'unplug', name: 'mouse' });
      await until('no device shown', async () => !(await deviceShown(page)));
      await app.screenshot('macro_manager_device_gone');
      await control({ cmd: 'plug', name: 'mouse' });
      await until('the mouse shown again', async () => !!(await deviceShown(page)));
      await until('the tabs back, the macro manager\'s marked', async () => (await activeTab(page)) === '1');
      assert.equal(await sameDocument(), true);
      assert.equal(await frame.evaluate(() => window.MacroManager.recordMacro), true);
      assert.equal((await current(frame)).length, 11);
      await page.keyboard.press('d');
      await frame.waitForFunction(() => window.MacroManager.macroCurrent.length === 15);
      await click(page, frame.locator('#macro_record_stop'));
      await save(frame);
      const stored = JSON.parse(await readFile(macroFile(app, 'Default', 'Fire'), 'utf8'));
      assert.deepEqual(stored.Content.filter((s) => s.Type === 'KeyDown').map((s) => s.Name), ['a', 'b', 'c', 'd']);
      await app.screenshot('macro_manager_after_replug');

      // Without a device, the first tab shows that there is none.
      await control({ cmd: 'unplug', name: 'mouse' });
      await until('no device shown', async () => !(await deviceShown(page)));
      assert.equal(await sameDocument(), true);
      await click(page, page.locator('#header_navbar a[data-index="0"]'));
      await frameShows(page, 'no_device.html');
      assert.equal(await page.locator('#header_navbar li').count(), 0);
      await control({ cmd: 'plug', name: 'mouse' });
      await frameShows(page, 'mouse_game.html');
    } finally {
      await run.close();
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

test('in the window: an export named without extension is written with ".kmf" and replaces nothing unasked; the open ' +
  'dialog offers all files, so a file without the extension can be imported', { skip: skipHeadful, timeout: 180000 }, async () => {
  const dataFolder = await libraryFolder({ Default: ['Fire'], Other: [] });
  const files = await scratchFolder('tovi-files-');
  // Every dialog answers this name; a file of it, without extension, holds an older macro.
  const chosen = path.join(files, 'fire');
  const legacy = JSON.stringify({ Version: 1, Name: 'Legacy', Type: '', Cycles: '', Content: STEPS });
  await writeFile(chosen, legacy);
  const run = await openWindow({ scenario: 'macro_manager/mouse.json', dataFolder, dialogAnswer: chosen });
  const { page, app } = run;
  try {
    const frame = await macroManagerTab(page);
    await recordDialogs(page);
    await chooseCategory(frame, 'Default');
    await openMacro(frame, 'Fire');

    await click(page, frame.locator('#macro_export'));
    await until('fire.kmf written', async () => existsSync(`${chosen}.kmf`));
    assert.equal(JSON.parse(await readFile(`${chosen}.kmf`, 'utf8')).Name, 'Fire');
    assert.equal(await readFile(chosen, 'utf8'), legacy);
    const written = await stat(`${chosen}.kmf`);

    // The same name again: the dialog asked about "fire", not about the "fire.kmf" there.
    await click(page, frame.locator('#macro_export'));
    await noticeShows(page, 'A file of that name exists already. To replace it, choose it by its full name.');
    assert.equal((await stat(`${chosen}.kmf`)).ino, written.ino);
    await app.screenshot('macro_manager_export_exists');

    // The file without extension, picked in the open dialog, is imported.
    await chooseCategory(frame, 'Other');
    await click(page, frame.locator('#macro_import'));
    await macroItem(frame, 'Legacy').waitFor();
    await frame.waitForFunction(() => document.getElementById('macro_name').value === 'Legacy');
    assert.deepEqual(JSON.parse(await readFile(macroFile(app, 'Other', 'Legacy'), 'utf8')).Content, STEPS);
    assert.deepEqual(await page.evaluate(() => window.dialogsAsked), [
      { kind: 'showSaveDialog', filters: [{ name: 'Key Macro Files', extensions: ['kmf'] }] },
      { kind: 'showSaveDialog', filters: [{ name: 'Key Macro Files', extensions: ['kmf'] }] },
      { kind: 'showOpenDialog', filters: [{ name: 'Key Macro Files', extensions: ['kmf'] }, { name: 'All Files', extensions: ['*'] }] },
    ]);
    await app.screenshot('macro_manager_imported_without_extension');
  } finally {
    await run.close();
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    await rm(files, { recursive: true, force: true });
  }
});
