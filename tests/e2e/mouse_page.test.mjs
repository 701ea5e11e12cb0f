// The mouse configuration page, served by the real `tovi` over the simulated wired mouse.
// Each panel's changes are checked in the simulated firmware's state; the mouse's own reports
// (pushed through the control socket) must show on the page. The test acts as the user does:
// pointer clicks and key presses where the controls are drawn (lib/user.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile, readFile, readdir, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import { hidsim, simulated, haveHidsim, frameShows, prepareDataFolder, editJSON, fixtures } from './lib/pages.mjs';
import {
  WINDOW, click, hover, pick, typeInto, clickThumb, thumbPoint, screenshot, watchProblems, loadsSettled,
} from './lib/user.mjs';
import { skipHeadful, openWindow, noticeShows, recordDialogs } from './lib/headful.mjs';
import { until, PATIENCE } from './lib/wait.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');

function mouseState(socket) {
  return hidsim(socket, { cmd: 'device', name: 'mouse', request: { op: 'state' } });
}

async function firmwareShows(socket, what, check) {
  let state;
  try {
    await until(what, async () => { state = await mouseState(socket); return check(state); });
  } catch (err) {
    assert.fail(`${err.message}; firmware state: ${JSON.stringify({ mode: state.mode, modes: state.modes,
      dpiValues: state.dpiValues, lighting: state.lighting, advanced: state.advanced })}`);
  }
  return state;
}

// Starts the program over the wired mouse, waits for the mouse page and its answers, and
// records every message the shell page sends from then on (window.__sent).
async function openMousePage({ scenario = 'mouse_page/wired.json', dataFolder, dialogAnswer, env = {} } = {}) {
  const dir = await scratchFolder('tovi-mouse-');
  const socket = path.join(dir, 'hidsim.sock');
  const app = await startTovi({ dataFolder, dialogAnswer, env: { ...simulated(scenario, socket), ...env } });
  // The control socket's folder goes with the program.
  const stop = app.stop.bind(app);
  app.stop = async () => {
    const code = await stop();
    await rm(dir, { recursive: true, force: true });
    return code;
  };
  const page = await app.page();
  // Headless Chromium keeps room for browser controls the product's window does not have:
  // give the page the window's own 1200 x 900, once the frame's first page has settled (see
  // macro_manager.test.mjs).
  await frameShows(page, 'mouse_game.html');
  await page.setViewportSize(WINDOW);
  const frame = page.frame({ name: 'main' });
  await mousePageReady(frame);
  await recordSent(page);
  return { app, page, frame, socket, dir };
}

async function mousePageReady(frame) {
  await frame.waitForFunction(() => window.MouseConfig && window.MouseConfig.configData &&
    window.MouseConfig.keyCurrent.length === 4 && document.querySelectorAll('#key_function_list li').length > 0 &&
    document.querySelector('#dpi_level_0 .dpi-value').textContent === '1200');
}

// Every message the shell page sends from now on (window.__sent).
async function recordSent(page) {
  await page.evaluate(() => {
    window.__sent = [];
    window.__unanswered = 0;
    const shell = window.astilectron;
    const send = shell.sendMessage;
    shell.sendMessage = function (message, callback) {
      window.__sent.push(JSON.parse(JSON.stringify(message)));
      if (typeof callback !== 'function') return send.call(shell, message, callback);
      window.__unanswered += 1;
      return send.call(shell, message, function (...answer) {
        window.__unanswered -= 1;
        return callback.apply(this, answer);
      });
    };
  });
}

const sent = (page, name) => page.evaluate((n) => window.__sent.filter((m) => m.name === n), name);
const clearSent = (page) => page.evaluate(() => { window.__sent = []; });

// The page is done with what the user did: every request it made is answered, and the answers'
// handlers sent nothing new. Checks that something was not sent come after this.
async function requestsSettled(page) {
  await until('the page\'s requests answered', () => page.evaluate(() =>
    new Promise((resolve) => setTimeout(() => resolve(window.__unanswered === 0), 0))));
}

const shot = (page, name) => screenshot(page, `mouse_${name}`);

// The notifications the shell page shows (AlertifyJS).
const notices = (page) => page.locator('.ajs-message').allTextContents();
async function dismissNotices(page) {
  await page.evaluate(() => window.alertify.dismissAll());
  await page.waitForFunction(() => document.querySelectorAll('.ajs-message').length === 0);
}

// What the five function lists of the key box show, in order ('' for nothing).
const functionLists = (frame) => frame.evaluate(() => ['mouse', 'dpi', 'media', 'advance', 'shortcut']
  .map((n) => { const s = document.getElementById(`key_function_set_${n}`); return s.selectedIndex < 0 ? '' : s.options[s.selectedIndex].textContent; }));
const keyOf = (frame, mode, index) => frame.evaluate(([m, i]) => window.MouseConfig.keyCurrent[m].find((k) => k.Index === i), [mode, index]);
const keyItem = (frame, logicCode) => frame.locator(`#key_function_list li[data-logiccode="${logicCode}"]`);
// Chooses a key in the list unless it is the chosen one already (a click on that unchooses it).
async function chooseKey(page, frame, logicCode) {
  const item = keyItem(frame, logicCode);
  if (!(await item.evaluate((e) => e.classList.contains('chosen')))) await click(page, item);
  await frame.locator('#key_function_set').waitFor({ state: 'visible' });
}
const modeButton = (frame, mode) => frame.locator(`.key_layer[data-mode="${mode}"]`);

// Shows the mouse page anew, as the user does: the macro manager's tab, then the first tab.
async function reloadMousePage(page, frame) {
  await click(page, page.locator('#header_navbar a[data-index="1"]'));
  await frameShows(page, 'macro_manager.html');
  await click(page, page.locator('#header_navbar a[data-index="0"]'));
  await frameShows(page, 'mouse_game.html');
  const again = page.frame({ name: 'main' });
  await mousePageReady(again);
  return again;
}

// The no-device page in the frame once its script has chosen what it shows (it does so when its
// document is ready, which may come after the document is complete).
async function noDevicePage(page) {
  await frameShows(page, 'no_device.html');
  const frame = page.frame({ name: 'main' });
  await frame.waitForFunction(() => window.App && (!document.getElementById('no_device').classList.contains('hidden') ||
    !document.getElementById('device_reset').classList.contains('hidden')));
  return frame;
}

// The outline's animation timing and, at every animation frame for `ms` and then until both of
// its ends (0.2 and 1) have been seen, at most PATIENCE, the animation's own time and the
// outline's opacity as the page computes it: { timing, samples: [[time, opacity]] }. The ends are
// held for one step only: a busy machine may skip the frames of one sweep's end.
function outlinePulse(frame, ms) {
  return frame.evaluate(([duration, limit]) => new Promise((resolve) => {
    const outline = document.querySelector('#device .device-outline');
    const [animation] = outline.getAnimations();
    const { duration: d, iterations, direction } = animation.effect.getTiming();
    const samples = [];
    const start = performance.now();
    let low = false;
    let high = false;
    const step = (now) => {
      const opacity = Number(getComputedStyle(outline).opacity);
      samples.push([animation.currentTime, opacity]);
      low ||= opacity < 0.2 + 1e-6;
      high ||= opacity > 1 - 1e-6;
      if (now - start < limit && (now - start < duration || !low || !high)) requestAnimationFrame(step);
      else resolve({ timing: { duration: d, iterations, direction }, samples });
    };
    requestAnimationFrame(step);
  }), [ms, PATIENCE]);
}

// Progress 0..1 of a one-second animation that runs back and forth, at its time in ms.
function pulseProgress(time) {
  const t = time / 1000;
  const within = t - Math.floor(t);
  return Math.floor(t) % 2 === 0 ? within : 1 - within;
}

// CSS ease-in-out, cubic-bezier(0.42, 0, 0.58, 1): the time's share to the value's.
function easeInOut(x) {
  const bezier = (u, a, b) => 3 * (1 - u) * (1 - u) * u * a + 3 * (1 - u) * u * u * b + u * u * u;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 50; i += 1) {
    const mid = (lo + hi) / 2;
    if (bezier(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bezier((lo + hi) / 2, 0, 1);
}

async function findFile(folder, name) {
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      const found = await findFile(full, name);
      if (found) return found;
    } else if (entry.name === name) {
      return full;
    }
  }
  return null;
}

// Seventeen steps on one mouse page: 202 s in a run with six times as many runnable processes as processors.
test('mouse page over the simulated mouse: every panel reaches the firmware, its reports come back',
  { skip, timeout: 600000 }, async (t) => {
    // The desktop's double-click time, read by "GetSystemConfig".
    const config = await scratchFolder('tovi-gsettings-');
    await mkdir(path.join(config, 'glib-2.0', 'settings'), { recursive: true });
    await writeFile(path.join(config, 'glib-2.0', 'settings', 'keyfile'),
      '[org/gnome/desktop/peripherals/mouse]\ndouble-click=500\n');
    // A macro library of one category.
    const dataFolder = await scratchFolder('tovi-data-');
    const category = path.join(dataFolder, 'accounts', '0', 'macros', 'Default');
    await mkdir(category, { recursive: true });
    const steps = [{ Type: 'KeyDown', Name: 'A', Code: 'KeyA', Lang: '' }, { Type: 'Delay', Name: '', Code: '20', Lang: '' },
      { Type: 'KeyUp', Name: 'A', Code: 'KeyA', Lang: '' }];
    for (const name of ['Fire1', 'RapidFire', 'fire2']) {
      await writeFile(path.join(category, name), JSON.stringify({ Version: 1, Name: name, Type: '', Cycles: '', Content: steps }));
    }
    const { app, page, frame, socket } = await openMousePage({
      dataFolder, env: { GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: config },
    });
    try {
      await t.test('start: the DPI walk fills six rows from the mouse, level 3 active, mode 1', async () => {
        const rows = await frame.$$eval('.dpi-level', (els) => els.filter((e) => !e.classList.contains('hidden'))
          .map((e) => e.querySelector('.dpi-value').textContent));
        assert.deepEqual(rows, ['1200', '2400', '3200', '4800', '6400', '12000']);
        assert.equal(await frame.$eval('#dpi_setting_levels', (e) => e.value), '6');
        assert.equal(await frame.$eval('.dpi-value.active', (e) => e.closest('.dpi-level').id), 'dpi_level_2');
        assert.equal(await frame.$eval('.key_layer.active', (e) => e.dataset.mode), '0');
        assert.equal(await frame.$eval('#snipe_dpi_plus option:checked', (e) => e.textContent), '800');
        assert.equal(await frame.$eval('#snipe_dpi_sub option:checked', (e) => e.textContent), '400');
        assert.equal(await frame.locator('#offline_mask').isHidden(), true);
        // The key pictures keep the artwork's 28 x 28 px in the middle of each key's box.
        const keys = await frame.$$eval('#device .device-keystate, #device .device-keylight', (els) => els.map((e) => {
          const style = getComputedStyle(e);
          return [style.backgroundSize, style.backgroundPosition];
        }));
        assert.equal(keys.length, 16);
        assert.deepEqual([...new Set(keys.map((k) => k.join(' / ')))], ['28px 28px / 50% 50%']);
        await shot(page, 'dpi');
      });

      await t.test('the device picture\'s outline pulses between 0.2 and 1 along ease-in-out, in a few steps a second',
        async () => {
          const { timing, samples } = await outlinePulse(frame, 2200);
          assert.deepEqual(timing, { duration: 1000, iterations: Infinity, direction: 'alternate' });
          const values = samples.map(([, opacity]) => opacity);
          assert.ok(samples.length > 40, `sampled at every frame: ${samples.length}`);
          assert.ok(values.every((v) => v >= 0.2 - 1e-6 && v <= 1 + 1e-6), `within 0.2..1: ${values}`);
          assert.ok(Math.min(...values) < 0.2 + 1e-6 && Math.max(...values) > 1 - 1e-6, 'reaches both ends');
          // Each value follows the curve at the animation's own time (no wall-clock timing).
          for (const [time, opacity] of samples) {
            const expected = 0.2 + 0.8 * easeInOut(pulseProgress(time));
            assert.ok(Math.abs(opacity - expected) <= 0.0201, `${opacity} at ${time} ms, curve ${expected}`);
          }
          // Held between steps, so the compositor draws a few frames a second, not every frame.
          const levels = new Set(values.map((v) => v.toFixed(3)));
          assert.ok(levels.size >= 10 && levels.size <= 21, `distinct levels: ${[...levels]}`);
        });

      await t.test('the pulsing outline is clipped to what its picture draws, and looks the same as unclipped',
        async () => {
          const outline = frame.locator('#device .device-outline');
          const clip = await outline.evaluate((e) => getComputedStyle(e).clipPath);
          assert.match(clip, /^inset\(/, `the outline's clip: ${clip}`);
          // The part left is the picture's drawn part: about a third of its rectangle.
          const [top, right, bottom, left] = [...clip.matchAll(/([\d.]+)%/g)].map((m) => Number(m[1]));
          const kept = ((100 - left - right) * (100 - top - bottom)) / 1e4;
          assert.ok(kept > 0.2 && kept < 0.5, `part of the picture kept: ${kept}`);
          // Held at one step of the pulse, the outline looks the same with the clip and without.
          await outline.evaluate((e) => { const [a] = e.getAnimations(); a.pause(); a.currentTime = 500; });
          try {
            const clipped = await outline.screenshot();
            await outline.evaluate((e) => { e.dataset.clip = e.style.clipPath; e.style.clipPath = 'none'; });
            const whole = await outline.screenshot();
            await outline.evaluate((e) => { e.style.clipPath = e.dataset.clip; });
            // Drawn through a clip, a pixel may round to the next level of a channel, no more.
            const { differing, most } = await frame.evaluate(async ([a, b]) => {
              const pixels = async (base64) => {
                const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
                const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
                const context = canvas.getContext('2d');
                context.drawImage(bitmap, 0, 0);
                return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
              };
              const [pa, pb] = [await pixels(a), await pixels(b)];
              let differing = pa.length === pb.length ? 0 : Infinity;
              let most = 0;
              for (let i = 0; i < pa.length && i < pb.length; i++) {
                const d = Math.abs(pa[i] - pb[i]);
                if (d) differing += 1;
                most = Math.max(most, d);
              }
              return { differing, most };
            }, [clipped.toString('base64'), whole.toString('base64')]);
            assert.ok(Number.isFinite(differing) && most <= 1, `with the clip, ${differing} channel values differ by up to ${most}`);
          } finally {
            await outline.evaluate((e) => e.getAnimations()[0].play());
          }
        });

      await t.test('lighting: picking an effect sets the firmware\'s effect', async () => {
        // Two effects other than the mouse's own (the list holds effects 1 to 4 in order).
        const own = (await mouseState(socket)).lighting.effect;
        const [a, b] = [1, 2, 3, 4].filter((e) => e !== own);
        await click(page, frame.locator(`#le_list li:nth-child(${a})`));
        await firmwareShows(socket, `effect ${a}`, (s) => s.lighting.effect === a);
        await click(page, frame.locator(`#le_list li:nth-child(${a})`)); // the active item: nothing is sent
        await click(page, frame.locator(`#le_list li:nth-child(${b})`));
        await firmwareShows(socket, `effect ${b}`, (s) => s.lighting.effect === b);
        assert.deepEqual((await sent(page, 'SetLEDEffect')).map((m) => m.payload.LEDEffect.BLMode), [a, b]);
        await shot(page, 'lighting');
      });

      await t.test('DPI slider: a click far from the thumb moves one step; a drag goes where released', async () => {
        const row = '#dpi_level_0 .dpi-slider';
        const { box } = await thumbPoint(frame.locator(row));
        await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
        assert.equal(await frame.$eval('#dpi_level_0 .dpi-value', (e) => e.textContent), '1400');
        await firmwareShows(socket, 'row 0 at 1400 DPI', (s) => s.dpiValues[0] === 6);

        await clearSent(page);
        const thumb = await thumbPoint(frame.locator(row));
        await page.mouse.move(thumb.x, thumb.y);
        await page.mouse.down();
        for (let i = 1; i <= 10; i++) await page.mouse.move(thumb.x + (box.x + box.width + 20 - thumb.x) * i / 10, thumb.y);
        await page.mouse.up();
        assert.equal(await frame.$eval('#dpi_level_0 .dpi-value', (e) => e.textContent), '12000');
        // However the drag's requests were handled, the mouse ends on the last value.
        const state = await firmwareShows(socket, 'row 0 at 12000 DPI', (s) => s.dpiValues[0] === 59);
        await requestsSettled(page);
        assert.equal((await mouseState(socket)).dpiValues[0], 59, JSON.stringify(state.dpiValues));
        const last = (await sent(page, 'SetDPI')).at(-1);
        assert.equal(last.payload.DPI.DPIs[0].Value, 59);
      });

      await t.test('DPI reset: the defaults in one "SetDPI", no "SetConfigData"', async () => {
        await clearSent(page);
        await click(page, frame.locator('#dpi_setting_reset'));
        await firmwareShows(socket, 'default DPI values', (s) =>
          JSON.stringify(s.dpiValues.slice(0, 6)) === JSON.stringify([5, 11, 15, 23, 31, 59]) && s.modes[0].dpiLevel === 2);
        await requestsSettled(page);
        assert.equal((await sent(page, 'SetDPI')).length, 1);
        assert.equal((await sent(page, 'SetConfigData')).length, 0);
        assert.equal(await frame.$eval('#dpi_level_0 .dpi-value', (e) => e.textContent), '1200');
      });

      await t.test('DPI: level count, active level and snipe step reach the firmware', async () => {
        await pick(page, frame.locator('#dpi_setting_levels'), '4');
        await firmwareShows(socket, 'four levels', (s) => s.dpiValues[4] === 255 && s.dpiValues[3] === 23);
        await click(page, frame.locator('#dpi_level_1 .dpi-value'));
        await firmwareShows(socket, 'level 2 active in mode 1', (s) => s.modes[0].dpiLevel === 1);
        await click(page, frame.locator('#dpi_level_0 .dpi-color')); // the model's colours cannot be edited
        assert.equal(await frame.locator('#dpi_color_setting').isHidden(), true);
        await pick(page, frame.locator('#snipe_dpi_plus'), '2000'); // register value 9
        await firmwareShows(socket, 'snipe up 2000 DPI', (s) => s.config[2] === 9);
      });

      await t.test('advanced: 1000 Hz by cable in mode 3 changes that entry alone; sleep, lift-off, switches', async () => {
        await click(page, frame.locator('#set_tab_advance'));
        await click(page, frame.locator('.key_layer[data-mode="2"]'));
        await firmwareShows(socket, 'mode 3', (s) => s.mode === 2);
        await click(page, frame.locator('#usb_report_rate [data-code="3"]'));
        await firmwareShows(socket, '1000 Hz in mode 3', (s) => s.modes[2].usbRate === 3);
        const state = await mouseState(socket);
        assert.deepEqual(state.modes.map((m) => m.usbRate), [0, 0, 3, 0]);
        assert.deepEqual(state.modes.map((m) => m.wlRate), [0, 0, 0, 0]);
        await pick(page, frame.locator('#wl_deep_sleep'), { value: '4' });
        await firmwareShows(socket, 'deep sleep code 4', (s) => s.advanced.wlDeepSleep === 4);
        await click(page, frame.locator('#silent_altitude [data-code="2"]'));
        await firmwareShows(socket, 'lift-off 3 mm', (s) => s.advanced.silentAltitude === 2);
        const before = (await mouseState(socket)).advanced.ultraLowPower;
        await click(page, frame.locator('label:has(#ultralow_power)'));
        await firmwareShows(socket, 'ultra low power switched', (s) => s.advanced.ultraLowPower === !before);
        await shot(page, 'advance');
      });

      await t.test('the mouse\'s own reports: the mode button stays, the levels shown are that mode\'s', async () => {
        // The user presses the mouse's mode button, then its DPI button.
        await hidsim(socket, { cmd: 'device', name: 'mouse', request: { op: 'selectMode', mode: 1 } });
        await hidsim(socket, { cmd: 'device', name: 'mouse', request: { op: 'selectDpiLevel', level: 4 } });
        const modes = (await firmwareShows(socket, 'mode 2, level 5', (s) => s.mode === 1 && s.modes[1].dpiLevel === 4)).modes;
        assert.equal(await frame.$eval('.key_layer.active', (e) => e.dataset.mode), '2');
        await frame.waitForFunction((level) => {
          const active = document.querySelector('.dpi-value.active');
          return active && active.closest('.dpi-level').id === 'dpi_level_' + level;
        }, modes[2].dpiLevel);
        // Back to the mouse's mode: its own new level shows.
        await click(page, frame.locator('.key_layer[data-mode="1"]'));
        await frame.waitForFunction(() => document.querySelector('.dpi-value.active')?.closest('.dpi-level').id === 'dpi_level_4');
      });

      await t.test('system settings: a double-click time of 500 shows 5; one step towards Fast sends 480', async () => {
        await frame.waitForFunction(() => window.MouseConfig.systemConfig !== null);
        assert.equal(await frame.$eval('#double_click_speed', (e) => e.value), '5');
        await clearSent(page);
        await clickThumb(page, frame.locator('#double_click_speed'));
        await page.keyboard.press('ArrowRight');
        await until('"SetSystemConfig"', async () => (await sent(page, 'SetSystemConfig')).length === 1);
        assert.equal((await sent(page, 'SetSystemConfig'))[0].payload.Config.DoubleClickTime, 480);
        const keyfile = path.join(config, 'glib-2.0', 'settings', 'keyfile');
        await until('the desktop\'s double-click time 480', async () =>
          (await readFile(keyfile, 'utf8')).includes('double-click=480'));
        await click(page, frame.locator('#set_tab_dpi'));
      });

      await t.test('keys: the only "Left Click" of a mode keeps its function and the alert shows', async () => {
        await click(page, frame.locator('.key_layer[data-mode="0"]'));
        await click(page, frame.locator('#key_function_list li[data-logiccode="0"]'));
        await pick(page, frame.locator('#key_function_set_mouse'), 'Right Click');
        await page.waitForSelector('#modal_window:not(.hidden) #mouse_setkey_left_confirm');
        await shot(page, 'left_click_guard');
        await click(page, page.locator('#mouse_setkey_left_confirm'));
        assert.equal(await page.locator('#modal_window').isHidden(), true);
        assert.equal(await frame.evaluate(() => window.MouseConfig.keyCurrent[0].find((k) => k.Index === 0).Value), '0x4181');
        assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), false);
        // The list picked from shows the key's own function again, not the refused one.
        assert.deepEqual(await functionLists(frame), ['Left Click', '', '', '', '']);
        await click(page, frame.locator('#key_function_list li[data-logiccode="0"]')); // unchoose
        assert.equal(await frame.locator('#key_function_set').isHidden(), true);
      });

      await t.test('keys: the lists show the chosen key\'s function or nothing, and every pick applies', async () => {
        // Key2 (Right Click): the mouse list shows it, the others nothing.
        await click(page, keyItem(frame, 1));
        assert.deepEqual(await functionLists(frame), ['Right Click', '', '', '', '']);
        // "Left Click" for a second key, picked from the list.
        await pick(page, frame.locator('#key_function_set_mouse'), 'Left Click');
        assert.equal((await keyOf(frame, 0, 1)).Value, '0x4181');
        assert.equal(await keyItem(frame, 1).locator('.key-value').textContent(), 'Left Click');
        // The first entry of another list.
        await pick(page, frame.locator('#key_function_set_dpi'), 'DPI Loop');
        assert.equal((await keyOf(frame, 0, 1)).Value, '0x4802');
        assert.deepEqual(await functionLists(frame), ['', 'DPI Loop', '', '', '']);
        // Another key: the lists show its function, so the same entry applies to it too.
        await click(page, keyItem(frame, 2));
        assert.deepEqual(await functionLists(frame), ['Middle Click', '', '', '', '']);
        await pick(page, frame.locator('#key_function_set_dpi'), 'DPI Loop');
        assert.equal((await keyOf(frame, 0, 2)).Value, '0x4802');
        assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), true);
        await shot(page, 'key_function');
        // Back to the mode's default keys, and nothing chosen.
        await click(page, frame.locator('#key_function_reset'));
        assert.equal((await keyOf(frame, 0, 1)).Value, '0x4182');
        assert.deepEqual(await functionLists(frame), ['Middle Click', '', '', '', '']);
        await click(page, keyItem(frame, 2));
        assert.equal(await frame.locator('#key_function_set').isHidden(), true);
      });

      await t.test('keys: Ctrl+Shift+A is 0x3304; Escape is captured while the box is open; Apply writes the mouse',
        async () => {
          await click(page, frame.locator('#key_function_list li[data-logiccode="1"]'));
          await click(page, frame.locator('#key_function_set_combination'));
          await hover(page, frame.locator('#combination_key_function'));
          await click(page, frame.locator('.combination-toggle[data-mod="ctrl"]'));
          await click(page, frame.locator('.combination-toggle[data-mod="shift"]'));
          await page.keyboard.press('Shift'); // a modifier alone changes nothing
          assert.equal(await frame.$eval('#combination_key', (e) => e.dataset.code), '0');
          await page.keyboard.press('Escape'); // captured, the window stays
          assert.equal(await frame.$eval('#combination_key', (e) => e.dataset.code), '41');
          await page.keyboard.press('KeyA');
          await shot(page, 'combination');
          await click(page, frame.locator('#combination_key_save'));
          const key = await frame.evaluate(() => window.MouseConfig.keyCurrent[0].find((k) => k.Index === 1));
          assert.equal(key.Value, '0x3304');
          assert.equal(key.Show, 'Ctrl+Shift+a');
          assert.equal(await frame.$eval('#key_function_list li[data-logiccode="1"] .key-value', (e) => e.textContent),
            'Ctrl+Shift+a');
          assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), true);
          assert.ok(await frame.$eval('#key_apply', (e) => e.classList.contains('pulse')));

          // Mode 4's wheel-down key gets "DPI+" from the catalogue.
          await click(page, frame.locator('.key_layer[data-mode="3"]'));
          await click(page, frame.locator('#key_function_list li[data-logiccode="9"]'));
          await pick(page, frame.locator('#key_function_set_dpi'), 'DPI+');
          await shot(page, 'keys');

          await click(page, frame.locator('#key_apply'));
          await frame.waitForFunction(() => window.MouseConfig.keyApply === false);
          const state = await firmwareShows(socket, 'new key layers', (s) =>
            s.keyLayers[0] && s.keyLayers[0][1].code === 0x3304 && s.keyLayers[3][9].code === 0x4801);
          assert.equal(state.keyLayers[0][0].code, 0x4181);
          const file = await findFile(app.dataFolder, 'profile.kpf');
          assert.ok(file, 'profile.kpf written');
          const profile = JSON.parse(await readFile(file, 'utf8'));
          assert.equal(profile.KeySet[0].find((k) => k.Index === 1).Value, '0x3304');
        });

      await t.test('macros: the filter keeps names with its text (exact case); a filtered macro is bound and applied',
        async () => {
          assert.deepEqual(await frame.$$eval('#query_macro_category option', (els) => els.map((e) => e.value)), ['Default']);
          await typeInto(page, frame.locator('#query_macro_name'), 'Fire');
          assert.deepEqual(await frame.$$eval('#macro_list li', (els) => els.map((e) => e.textContent)), ['Fire1', 'RapidFire']);
          // Mode 4's "Advance" key plays RapidFire three times.
          await click(page, frame.locator('#key_function_list li[data-logiccode="4"]'));
          await click(page, frame.locator('#macro_list li[data-name="RapidFire"]'));
          await typeInto(page, frame.locator('#macro_cycles'), '3x');
          assert.equal(await frame.$eval('#macro_cycles', (e) => e.value), '3');
          await click(page, frame.locator('#macro_set'));
          const key = await frame.evaluate(() => window.MouseConfig.keyCurrent[3].find((k) => k.Index === 4));
          assert.equal(key.Value, '0x8000');
          assert.deepEqual(key.Macro, { Category: 'Default', Name: 'RapidFire', Type: '0', Cycles: '3' });
          assert.equal(await frame.$eval('#key_function_list li[data-logiccode="4"] .key-value', (e) => e.textContent), 'RapidFire');
          await shot(page, 'macro');
          await click(page, frame.locator('#key_apply'));
          await frame.waitForFunction(() => window.MouseConfig.keyApply === false);
          const state = await firmwareShows(socket, 'a macro on mode 4\'s key 4', (s) => s.keyLayers[3] && s.keyLayers[3][4].macro);
          assert.equal(state.keyLayers[3][4].macro.playCount, 3);
          await typeInto(page, frame.locator('#query_macro_name'), '');
        });

      await t.test('macros: a play count over 255 or left empty is refused with a message; the key keeps its macro',
        async () => {
          await dismissNotices(page);
          const before = await keyOf(frame, 3, 4); // RapidFire, three times
          await chooseKey(page, frame, 4);
          await click(page, frame.locator('#macro_list li[data-name="Fire1"]'));
          for (const count of ['256', '']) {
            await typeInto(page, frame.locator('#macro_cycles'), count);
            await click(page, frame.locator('#macro_set'));
            await page.waitForFunction(() => document.querySelectorAll('.ajs-message').length > 0);
            assert.deepEqual(await notices(page), ['The number of cycles must be a whole number from 0 to 255.'], count);
            assert.deepEqual(await keyOf(frame, 3, 4), before, count);
            assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), false);
            if (count) await shot(page, 'macro_count_refused');
            await dismissNotices(page);
          }
          // 255 is a count the mouse takes.
          await typeInto(page, frame.locator('#macro_cycles'), '255');
          await click(page, frame.locator('#macro_set'));
          assert.deepEqual((await keyOf(frame, 3, 4)).Macro, { Category: 'Default', Name: 'Fire1', Type: '0', Cycles: '255' });
          assert.deepEqual(await notices(page), []);
          await click(page, frame.locator('#key_delete')); // back to the saved keys
          assert.deepEqual(await keyOf(frame, 3, 4), before);
          await click(page, keyItem(frame, 4));
        });

      await t.test('Apply: keys the mouse does not take are told, and Apply stays lit until they are written', async () => {
        await dismissNotices(page);
        await chooseKey(page, frame, 9);
        await pick(page, frame.locator('#key_function_set_dpi'), 'DPI-');
        await hidsim(socket, { cmd: 'fault', name: 'mouse', fault: { kind: 'noReply', count: -1 } });
        try {
          await click(page, frame.locator('#key_apply'));
          await page.waitForFunction(() => document.querySelectorAll('.ajs-message').length > 0);
        } finally {
          await hidsim(socket, { cmd: 'clearFaults', name: 'mouse' });
        }
        assert.deepEqual(await notices(page), ['The mouse did not take the key settings. Apply them again.']);
        assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), true);
        assert.ok(await frame.$eval('#key_apply', (e) => e.classList.contains('pulse')));
        await shot(page, 'apply_refused');
        await dismissNotices(page);
        await click(page, frame.locator('#key_apply'));
        await frame.waitForFunction(() => window.MouseConfig.keyApply === false);
        await firmwareShows(socket, 'DPI- on mode 4\'s wheel-down key', (s) => s.keyLayers[3] && s.keyLayers[3][9].code === 0x4800);
        assert.deepEqual(await notices(page), []);
        await click(page, keyItem(frame, 9));
      });

      await t.test('Escape outside the combination box closes the window to the tray', async () => {
        await clearSent(page);
        await click(page, frame.locator('#set_tab_dpi'));
        await click(page, frame.locator('.dpi-head'));
        await page.keyboard.press('Escape');
        await until('"CloseApp"', async () => (await sent(page, 'CloseApp')).length === 1);
      });
    } finally {
      await app.stop();
      await rm(config, { recursive: true, force: true });
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

test('mouse page: an invalid stored snipe step is written back as 200 DPI; lighting controls; import of another model\'s ' +
  'profile changes nothing; reset saves the defaults and shows the reconnect notice', { skip, timeout: 180000 }, async (t) => {
  // The model's sensor table without 400 and 800 DPI: the mouse's stored snipe steps
  // (register values 1 and 3) are then no steps of the table.
  const dataFolder = await prepareDataFolder(async (folder) => {
    await editJSON(path.join(folder, 'resources', 'app', 'device', '0x00710243', 'config.json'), (c) => {
      c.SensorInfo.DPIs = c.SensorInfo.DPIs.filter((s) => s.DPI !== 400 && s.DPI !== 800);
      // Effects that offer their controls: brightness and colour only, one colour (2); all
      // controls (3); all controls, full colour (4).
      c.LETable[1].Config = 9;
      c.LETable[1].SingleColor = 1;
      c.LETable[2].Config = 15;
      c.LETable[3].Config = 15;
      c.LETable[3].FullColor = 1;
      c.DPI.DPILEDEditable = true;
    });
  });
  const { app, page, frame, socket } = await openMousePage({
    dataFolder, dialogAnswer: path.join(fixtures, 'mouse_page', 'other_model.kpf'),
  });
  try {
    await t.test('snipe steps that the table lacks: step 0 shown and written back', async () => {
      await firmwareShows(socket, 'snipe steps 200 DPI', (s) => s.config[2] === 0 && s.config[3] === 0);
      assert.equal(await frame.$eval('#snipe_dpi_plus option:checked', (e) => e.textContent), '200');
      assert.equal(await frame.$eval('#snipe_dpi_sub option:checked', (e) => e.textContent), '200');
    });

    await t.test('lighting controls: brightness, speed, direction and colour reach the firmware', async () => {
      const visible = () => frame.evaluate(() => ['le_brightness_block', 'le_speed_block', 'le_direction_block', 'le_color']
        .filter((id) => !document.getElementById(id).classList.contains('hidden')));
      if ((await mouseState(socket)).lighting.effect === 3) await click(page, frame.locator('#le_list li:nth-child(1)'));
      await click(page, frame.locator('#le_list li:nth-child(3)'));
      await firmwareShows(socket, 'effect 3', (s) => s.lighting.effect === 3);
      assert.deepEqual(await visible(), ['le_brightness_block', 'le_speed_block', 'le_direction_block', 'le_color']);
      const before = (await mouseState(socket)).lighting;

      const brightness = await frame.$eval('#le_brightness', (e) => +e.value);
      await clickThumb(page, frame.locator('#le_brightness'));
      await page.keyboard.press(brightness < 4 ? 'ArrowRight' : 'ArrowLeft');
      const wanted = brightness < 4 ? brightness + 1 : brightness - 1;
      await firmwareShows(socket, `brightness ${wanted}`, (s) => s.lighting.brightness === wanted);

      // The slider's "Fast" end is speed 0.
      const slider = await frame.$eval('#le_speed', (e) => +e.value);
      assert.equal(slider, 4 - before.speed);
      await clickThumb(page, frame.locator('#le_speed'));
      await page.keyboard.press(slider < 4 ? 'ArrowRight' : 'ArrowLeft');
      const speed = 4 - (slider < 4 ? slider + 1 : slider - 1);
      await firmwareShows(socket, `speed ${speed}`, (s) => s.lighting.speed === speed);

      const direction = before.direction === 1 ? '0' : '1';
      await pick(page, frame.locator('#le_direction'), { value: direction });
      await firmwareShows(socket, `direction ${direction}`, (s) => s.lighting.direction === Number(direction));

      const colour = before.color === 5 ? 1 : 5;
      await click(page, frame.locator(`#le_color_list li[data-color="${colour}"]`));
      await firmwareShows(socket, `colour ${colour}`, (s) => s.lighting.color === colour);
      await shot(page, 'lighting_controls');

      // Full colour: only the rainbow, and palette clicks send nothing.
      await click(page, frame.locator('#le_list li:nth-child(4)'));
      await firmwareShows(socket, 'effect 4', (s) => s.lighting.effect === 4);
      assert.deepEqual(await frame.$$eval('#le_color_list li:not(.hidden)', (els) => els.map((e) => e.dataset.color)), ['7']);
      await clearSent(page);
      await click(page, frame.locator('#le_color_list li[data-color="7"]'));
      await requestsSettled(page);
      assert.equal((await sent(page, 'SetLEDEffect')).length, 0);

      // Brightness and colour only; one colour: no rainbow.
      await click(page, frame.locator('#le_list li:nth-child(2)'));
      assert.deepEqual(await visible(), ['le_brightness_block', 'le_color']);
      assert.deepEqual(await frame.$$eval('#le_color_list li:not(.hidden)', (els) => els.map((e) => e.dataset.color)),
        ['0', '1', '2', '3', '4', '5', '6']);
    });

    await t.test('DPI colours: a swatch paints the row and goes out in the block; the same colour again sends nothing',
      async () => {
        await click(page, frame.locator('#dpi_level_1 .dpi-color'));
        await frame.waitForSelector('#dpi_color_setting:not(.hidden)');
        await hover(page, frame.locator('#dpi_color_setting'));
        await shot(page, 'dpi_colour');
        await clearSent(page);
        await click(page, frame.locator('#dpi_color_list li[data-colour="#ffa500"]'));
        // Row 1's indicator colour sits at 0x1C of the block.
        await firmwareShows(socket, 'row 2 orange', (s) => s.config[0x1C] === 0xFF && s.config[0x1D] === 0xA5 && s.config[0x1E] === 0);
        await click(page, frame.locator('#dpi_color_list li[data-colour="#ffa500"]'));
        await requestsSettled(page);
        assert.equal((await sent(page, 'SetConfigData')).length, 1);
        await hover(page, frame.locator('#le_list'));
        await frame.waitForSelector('#dpi_color_setting.hidden', { state: 'attached' });
      });

    await t.test('import of another model\'s profile: nothing changes', async () => {
      const before = await frame.evaluate(() => JSON.stringify(window.MouseConfig.keyCurrent));
      await clearSent(page);
      await click(page, frame.locator('#key_import'));
      await until('"ImportProfile"', async () => (await sent(page, 'ImportProfile')).length === 1);
      await requestsSettled(page);
      assert.equal(await frame.evaluate(() => JSON.stringify(window.MouseConfig.keyCurrent)), before);
      assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), false);
    });

    await t.test('reset: defaults saved, the mouse reset, the reconnect notice while it restarts', async () => {
      const resets = (await mouseState(socket)).resets;
      await click(page, frame.locator('#key_reset'));
      await until('"Reset"', async () => (await sent(page, 'Reset')).length === 1);
      assert.equal(await page.evaluate(() => window.App.reset), true);
      await firmwareShows(socket, 'a reset', (s) => s.resets > resets);
      const file = await findFile(app.dataFolder, 'profile.kpf');
      assert.ok(file, 'profile.kpf written');
      const profile = JSON.parse(await readFile(file, 'utf8'));
      assert.equal(profile.KeySet[0].find((k) => k.Index === 0).Value, '0x4181');
      // The mouse restarts: it leaves the bus and comes back. While it is away the frame shows
      // the no-device page with the reconnect notice.
      await hidsim(socket, { cmd: 'unplug', name: 'mouse' });
      const notice = await noDevicePage(page);
      assert.equal(await notice.locator('#device_reset').isVisible(), true);
      assert.equal(await notice.locator('#no_device').isVisible(), false);
      await shot(page, 'reset_notice');
      await hidsim(socket, { cmd: 'plug', name: 'mouse' });
      await frameShows(page, 'mouse_game.html');
    });

    await t.test('reset of a mouse that does not come back: the notice ends, the no-device picture shows', async () => {
      const again = await page.frame({ name: 'main' });
      await mousePageReady(again);
      await click(page, again.locator('#key_reset'));
      await until('a second "Reset"', async () => (await sent(page, 'Reset')).length === 2);
      await hidsim(socket, { cmd: 'unplug', name: 'mouse' });
      const notice = await noDevicePage(page);
      // When the notice ends, by the page's own clock (from its load), however slow the machine.
      const ended = notice.evaluate(() => new Promise((resolve) => {
        const picture = document.getElementById('no_device');
        new MutationObserver(() => { if (!picture.classList.contains('hidden')) resolve(performance.now()); })
          .observe(picture, { attributes: true, attributeFilter: ['class'] });
      }));
      assert.equal(await notice.locator('#device_reset').isVisible(), true, 'the notice is up while the page watches');
      const endedAt = await ended;
      assert.equal(await notice.locator('#device_reset').isVisible(), false);
      assert.ok(endedAt >= 5000, `the notice stays while a restart may still come (ended at ${endedAt} ms)`);
      await shot(page, 'reset_notice_ended');
      await hidsim(socket, { cmd: 'plug', name: 'mouse' });
      await frameShows(page, 'mouse_game.html');
    });
  } finally {
    await app.stop();
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

test('mouse page: eight levels held by the mouse show eight rows though the model offers seven',
  { skip, timeout: 180000 }, async () => {
    const { app, frame } = await openMousePage({ scenario: 'mouse_page/eight_levels.json' });
    try {
      const rows = await frame.$$eval('.dpi-level', (els) => els.filter((e) => !e.classList.contains('hidden'))
        .map((e) => e.querySelector('.dpi-value').textContent));
      assert.deepEqual(rows, ['1200', '2400', '3200', '4800', '6400', '8000', '10000', '12000']);
      assert.equal(await frame.$eval('#dpi_setting_levels', (e) => e.options.length), 7);
      assert.equal(await frame.$eval('#dpi_setting_levels', (e) => e.selectedIndex), -1);
    } finally {
      await app.stop();
    }
  });

test('mouse page over the receiver: the paired mouse going offline masks the page; back online it is read again',
  { skip, timeout: 180000 }, async () => {
    const { app, page, frame, socket } = await openMousePage({ scenario: 'mouse_page/receiver.json' });
    const link = (online) => hidsim(socket, { cmd: 'device', name: 'receiver',
      request: { op: 'link', slot: 'mouse', online, battery: 74 } });
    try {
      assert.equal(await frame.locator('#offline_mask').isHidden(), true);
      await link(false);
      await frame.waitForSelector('#offline_mask:not(.hidden)');
      await shot(page, 'offline');
      await clearSent(page);
      await link(true);
      await frame.waitForSelector('#offline_mask.hidden', { state: 'attached' });
      await until('"GetDPI" and "GetConfigData" again', async () =>
        (await sent(page, 'GetDPI')).length === 1 && (await sent(page, 'GetConfigData')).length === 1);
      await frame.waitForFunction(() => document.querySelector('#dpi_level_0 .dpi-value').textContent === '1200');
    } finally {
      await app.stop();
    }
  });

test('mouse page: a load without console errors; keys that cannot be saved are told; a device state without DPI ' +
  'levels still sends the mouse\'s own', { skip, timeout: 180000 }, async (t) => {
  // Key profiles cannot be stored: their folder's place is taken by a file.
  const dataFolder = await prepareDataFolder(async (folder) => {
    await mkdir(path.join(folder, 'accounts', '0'), { recursive: true });
    await writeFile(path.join(folder, 'accounts', '0', 'devices'), 'not a folder');
  });
  const dir = await scratchFolder('tovi-mouse-');
  const socket = path.join(dir, 'hidsim.sock');
  const app = await startTovi({ dataFolder, env: simulated('mouse_page/wired.json', socket) });
  try {
    const page = await app.page();
    let frame;

    await t.test('the shell page and the mouse page load without an error or a missing file', async () => {
      await frameShows(page, 'mouse_game.html');
      await page.setViewportSize(WINDOW);
      await mousePageReady(page.frame({ name: 'main' }));
      const problems = watchProblems(page);
      await page.reload();
      await frameShows(page, 'mouse_game.html');
      frame = page.frame({ name: 'main' });
      await mousePageReady(frame);
      frame = await reloadMousePage(page, frame); // the page in the frame, loaded once more
      await loadsSettled(problems);
      // The language loader first asks for the file of the stem alone, which is not carried.
      assert.deepEqual(problems.failed, ['res/lang/ovixui.ovixl']);
      assert.deepEqual(problems.errors, ['Failed to load resource: the server responded with a status of 404 (Not Found)']);
      await recordSent(page);
    });

    await t.test('Apply and Reset whose profile cannot be saved: told, nothing sent to the mouse, Apply lit', async () => {
      await chooseKey(page, frame, 2);
      await pick(page, frame.locator('#key_function_set_media'), 'Mute');
      for (const button of ['#key_apply', '#key_reset']) {
        await click(page, frame.locator(button));
        await page.waitForFunction(() => document.querySelectorAll('.ajs-message').length > 0);
        assert.deepEqual(await notices(page), ['The key settings could not be saved.'], button);
        assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), true, button);
        assert.ok(await frame.$eval('#key_apply', (e) => e.classList.contains('pulse')), button);
        await dismissNotices(page);
      }
      assert.deepEqual((await sent(page, 'SaveProfile')).length, 2);
      assert.deepEqual((await sent(page, 'SetKeyDefine')).length + (await sent(page, 'Reset')).length, 0);
      assert.equal(await page.evaluate(() => window.App.reset), false);
    });

    await t.test('a device state without DPI levels: a DPI change carries the mouse\'s own levels', async () => {
      const levels = (await mouseState(socket)).modes.map((m) => m.dpiLevel);
      await page.evaluate(() => { delete window.App.devices[window.App.deviceID].Info.DPILevels; });
      frame = await reloadMousePage(page, frame);
      await clearSent(page);
      const { box } = await thumbPoint(frame.locator('#dpi_level_0 .dpi-slider'));
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2); // one step up: 1400 DPI
      await firmwareShows(socket, 'row 0 at 1400 DPI', (s) => s.dpiValues[0] === 6);
      assert.deepEqual((await mouseState(socket)).modes.map((m) => m.dpiLevel), levels);
      assert.deepEqual((await sent(page, 'SetDPI')).at(-1).payload.DPI.DPILevels, levels);
      assert.equal(await frame.$eval('.dpi-value.active', (e) => e.closest('.dpi-level').id), `dpi_level_${levels[0]}`);
    });
  } finally {
    await app.stop();
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    await rm(dir, { recursive: true, force: true });
  }
});

test('mouse page: a model\'s default level for the mouse\'s sensor goes to the mode the mouse is in',
  { skip, timeout: 180000 }, async () => {
    // Default levels for the simulated mouse's sensor (17), level 5 active.
    const dataFolder = await prepareDataFolder(async (folder) => {
      await editJSON(path.join(folder, 'resources', 'app', 'device', '0x00710243', 'config.json'), (c) => {
        c.DPIs = { 17: { DPIs: [1200, 2400, 3200, 4800, 6400, 12000], DPILevel: 4 } };
      });
    });
    const { app, page, frame, socket } = await openMousePage({ scenario: 'mouse_page/mode_three.json', dataFolder });
    try {
      assert.equal(await frame.$eval('.key_layer.active', (e) => e.dataset.mode), '2');
      assert.equal(await frame.$eval('.dpi-value.active', (e) => e.closest('.dpi-level').id), 'dpi_level_4');
      assert.deepEqual(await page.evaluate(() => window.App.devices[window.App.deviceID].Info.DPILevels), [1, 2, 4, 1]);
      // The next DPI change sends that level for mode 3 and leaves mode 1's as the mouse has it.
      const { box } = await thumbPoint(frame.locator('#dpi_level_0 .dpi-slider'));
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
      await firmwareShows(socket, 'row 0 at 1400 DPI', (s) => s.dpiValues[0] === 6);
      assert.deepEqual((await mouseState(socket)).modes.map((m) => m.dpiLevel), [1, 2, 4, 1]);
      await shot(page, 'dpi_sensor_default');
    } finally {
      await app.stop();
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

// ---- in the real window: the page keeps showing what the mouse and the desktop hold ----

const pulsing = (frame) => frame.$eval('#key_apply', (e) => e.classList.contains('pulse'));
const keyShown = (frame, logicCode) => keyItem(frame, logicCode).locator('.key-value').textContent();

// The mouse page of the device shown, once it has loaded (by cable or through the receiver).
// The shell shows the device before the frame's new page has replaced the last one, so a page
// is handed out once: the next call waits for the page loaded after it.
async function mousePageOf(page, { paired }) {
  await page.waitForFunction((p) => {
    const d = window.App && App.devices[App.deviceID];
    return d && d.RFDevice === p;
  }, paired);
  await frameShows(page, 'mouse_game.html');
  const frame = page.frame({ name: 'main' });
  await frame.waitForFunction(() => {
    const ready = !window.handedOut && window.MouseConfig && window.MouseConfig.keyCurrent.length === 4 &&
      document.querySelectorAll('#key_function_list li').length > 0;
    if (ready) window.handedOut = true;
    return ready;
  });
  return frame;
}

test('in the window: an Apply cut off by an unplug stays lit on the page shown anew, through the receiver and ' +
  'by cable, until an Apply succeeds', { skip: skipHeadful, timeout: 180000 }, async () => {
  const run = await openWindow({ scenario: 'receiver_and_wired_mouse.json' });
  const { page, control, socket, app } = run;
  try {
    let frame = await mousePageOf(page, { paired: false });
    await chooseKey(page, frame, 4);
    await pick(page, frame.locator('#key_function_set_media'), 'Volume-');
    assert.equal(await pulsing(frame), true);
    // The cable goes while the keys are written.
    await control({ cmd: 'fault', name: 'mouse', fault: { kind: 'unplugAfterWrites', writes: 20 } });
    await click(page, frame.locator('#key_apply'));
    await noticeShows(page, 'The mouse did not take the key settings. Apply them again.');
    await control({ cmd: 'clearFaults', name: 'mouse' });

    // The same mouse through its receiver: its keys as saved, and not applied.
    frame = await mousePageOf(page, { paired: true });
    assert.equal(await keyShown(frame, 4), 'Volume-');
    assert.equal(await pulsing(frame), true);
    await app.screenshot('mouse_apply_cut_off_receiver');

    // Back by cable: the same, while the mouse still runs its old function.
    await control({ cmd: 'plug', name: 'mouse' });
    frame = await mousePageOf(page, { paired: false });
    assert.equal(await keyShown(frame, 4), 'Volume-');
    assert.equal(await pulsing(frame), true);
    assert.equal((await mouseState(socket)).keyLayers[0][4].code, 0x4190);
    await app.screenshot('mouse_apply_cut_off_cable');
    // Delete goes back to the saved keys, which the mouse has not taken either.
    await click(page, frame.locator('#key_delete'));
    assert.equal(await pulsing(frame), true);

    await dismissNotices(page);
    await click(page, frame.locator('#key_apply'));
    await frame.waitForFunction(() => window.MouseConfig.keyApply === false);
    assert.equal(await pulsing(frame), false);
    await firmwareShows(socket, 'Volume- on key 4', (s) => s.keyLayers[0][4].code === 0x50EA);

    // Applied: shown anew, the page has nothing waiting.
    await control({ cmd: 'unplug', name: 'mouse' });
    frame = await mousePageOf(page, { paired: true });
    assert.equal(await pulsing(frame), false);
  } finally {
    await run.close();
  }
});

test('in the window: fewer DPI levels than the active one bring it into range; a mouse setting the desktop refuses ' +
  'shows the value in force again and is told; a key profile exported without extension gets ".kpf", and the open ' +
  'dialog offers all files', { skip: skipHeadful, timeout: 180000 }, async (t) => {
  // The desktop's settings in a key file; the wheel settings' store cannot be written, as its
  // folder's place is taken by a file.
  const home = await scratchFolder('tovi-desktop-');
  await mkdir(path.join(home, 'config', 'glib-2.0', 'settings'), { recursive: true });
  await writeFile(path.join(home, 'config', 'glib-2.0', 'settings', 'keyfile'),
    '[org/gnome/desktop/peripherals/mouse]\ndouble-click=500\n');
  await mkdir(path.join(home, 'appdata'));
  await writeFile(path.join(home, 'appdata', 'tovi'), 'not a folder');
  // Every file dialog answers this name, without extension.
  const keys = path.join(home, 'keys');
  const run = await openWindow({
    scenario: 'mouse_page/level_five.json',
    dialogAnswer: keys,
    env: { GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: path.join(home, 'config'), APPDATA: path.join(home, 'appdata') },
  });
  const { page, socket, app } = run;
  try {
    const frame = await mousePageOf(page, { paired: false });
    await frame.waitForFunction(() => window.MouseConfig.configData &&
      document.querySelector('.dpi-value.active')?.closest('.dpi-level').id === 'dpi_level_4');

    await t.test('level 5 active, four levels chosen: level 4 active on the page and in every mode of the mouse', async () => {
      await pick(page, frame.locator('#dpi_setting_levels'), '4');
      await firmwareShows(socket, 'four levels, level 4 active', (s) => s.dpiValues[4] === 255 &&
        s.modes.every((m) => m.dpiLevel === 3));
      assert.equal(await frame.$eval('.dpi-value.active', (e) => e.closest('.dpi-level').id), 'dpi_level_3');
      assert.deepEqual(await page.evaluate(() => App.devices[App.deviceID].Info.DPILevels), [3, 3, 3, 3]);
      await app.screenshot('mouse_levels_lowered');
    });

    await t.test('wheel lines the desktop does not keep: the lines in force come back, the user is told', async () => {
      await click(page, frame.locator('#set_tab_advance'));
      await frame.waitForFunction(() => window.MouseConfig.systemConfig !== null);
      assert.equal(await frame.$eval('#wheel_scrolling', (e) => e.value), '3');
      await typeInto(page, frame.locator('#wheel_scrolling'), '7');
      await noticeShows(page, 'The system did not take the mouse setting. The setting in force is shown again.');
      await frame.waitForFunction(() => document.getElementById('wheel_scrolling').value === '3');
      assert.equal(await frame.evaluate(() => window.MouseConfig.systemConfig.WheelScrollLines), 3);
      await app.screenshot('mouse_setting_refused');
    });

    await t.test('key profiles: exported as "keys.kpf"; "keys", without extension, can be opened', async () => {
      await recordDialogs(page);
      await click(page, frame.locator('#key_export'));
      await until('keys.kpf written', async () => existsSync(`${keys}.kpf`));
      assert.equal(existsSync(keys), false);
      // A profile kept under a name without extension, with Key4 as Volume- in mode 1.
      const profile = JSON.parse(await readFile(`${keys}.kpf`, 'utf8'));
      profile.KeySet[0].find((k) => k.Index === 4).Value = '0x50EA';
      await writeFile(keys, JSON.stringify(profile));
      await click(page, frame.locator('#key_import'));
      await frame.waitForFunction(() => window.MouseConfig.keyApply === true);
      assert.equal((await keyOf(frame, 0, 4)).Value, '0x50EA');
      assert.deepEqual(await page.evaluate(() => window.dialogsAsked), [
        { kind: 'showSaveDialog', filters: [{ name: 'Key Profile Files', extensions: ['kpf'] }] },
        { kind: 'showOpenDialog', filters: [{ name: 'Key Profile Files', extensions: ['kpf'] }, { name: 'All Files', extensions: ['*'] }] },
      ]);
    });
  } finally {
    await run.close();
    await rm(home, { recursive: true, force: true });
  }
});

// ---- in the window: the page loaded anew shows the mouse as it is ----

test('in the window: the mode chosen is marked when the page loads again after the macro manager, and the next ' +
  'edits go to it', { skip: skipHeadful, timeout: 180000 }, async () => {
  const run = await openWindow({ scenario: 'mouse.json' });
  const { page, socket, app } = run;
  try {
    let frame = await mousePageOf(page, { paired: false });
    await click(page, modeButton(frame, 3));
    await firmwareShows(socket, 'mode 4', (s) => s.mode === 3);
    frame = await reloadMousePage(page, frame);
    assert.equal(await frame.$eval('.key_layer.active', (e) => e.dataset.mode), '3');
    await app.screenshot('mouse_mode_after_macro_manager');

    // A DPI level and an Apply of keys reach mode 4, which the mouse runs; mode 1 stays.
    const before = await mouseState(socket);
    const level = before.modes[3].dpiLevel === 2 ? 1 : 2;
    await click(page, frame.locator(`#dpi_level_${level} .dpi-value`));
    await firmwareShows(socket, `level ${level + 1} active in mode 4`, (s) => s.modes[3].dpiLevel === level);
    await chooseKey(page, frame, 4);
    await pick(page, frame.locator('#key_function_set_media'), 'Volume-');
    await click(page, frame.locator('#key_apply'));
    await firmwareShows(socket, 'Volume- on key 4 in mode 4', (s) => s.keyLayers[3][4].code === 0x50EA);
    const after = await mouseState(socket);
    assert.deepEqual(after.modes[0], before.modes[0]);
    assert.deepEqual(after.keyLayers[0][4], before.keyLayers[0][4]);
  } finally {
    await run.close();
  }
});

test('in the window: the "Left Click" alert goes with the mouse page under it when the mouse is plugged in again ' +
  'or another mouse is shown', { skip: skipHeadful, timeout: 300000 }, async () => {
  const cases = [
    { name: 'replugged', scenario: 'mouse.json', replug: true, next: { paired: false } },
    { name: 'other_mouse', scenario: 'mouse_page/two_mice.json', replug: false, next: { paired: true } },
  ];
  for (const c of cases) {
    const run = await openWindow({ scenario: c.scenario });
    const { page, control, app } = run;
    try {
      let frame = await mousePageOf(page, { paired: false });
      await chooseKey(page, frame, 0);
      await click(page, frame.locator('#key_function_set_disable'));
      await page.locator('#modal_window #mouse_setkey_left_confirm').waitFor({ state: 'visible' });
      await control({ cmd: 'unplug', name: 'mouse' });
      if (c.replug) {
        await frameShows(page, 'no_device.html');
        await control({ cmd: 'plug', name: 'mouse' });
      }
      frame = await mousePageOf(page, c.next);
      await until(`no alert over the page loaded anew (${c.name})`, () => page.locator('#modal_window').isHidden());
      // The page under it takes the user's clicks.
      await chooseKey(page, frame, 1);
      await app.screenshot(`mouse_alert_gone_${c.name}`);
    } finally {
      await run.close();
    }
  }
});

// The paired mouse's own state, as the receiver's simulated firmware holds it.
const receiverState = (socket) => hidsim(socket, { cmd: 'device', name: 'receiver', request: { op: 'state' } });

test('in the window: a second mouse of the model, which never took the keys saved in this run, shows them waiting ' +
  'until it takes them; after a new start nothing waits', { skip: skipHeadful, timeout: 300000 }, async () => {
  const dataFolder = await scratchFolder('tovi-two-mice-');
  const run = await openWindow({ scenario: 'mouse_page/two_mice.json', dataFolder });
  const { page, control, socket } = run;
  try {
    let frame = await mousePageOf(page, { paired: false });
    await chooseKey(page, frame, 1);
    await click(page, frame.locator('#key_function_set_disable'));
    await click(page, frame.locator('#key_apply'));
    await frame.waitForFunction(() => window.MouseConfig.keyApply === false);
    await firmwareShows(socket, 'key 2 disabled on the wired mouse', (s) => s.keyLayers[0][1].code === 0xFFFF);

    await control({ cmd: 'unplug', name: 'mouse' });
    frame = await mousePageOf(page, { paired: true });
    assert.equal(await keyShown(frame, 1), 'Disable Key');
    assert.equal((await receiverState(socket)).mouseState.keyLayers[0][1].code, 0x4182);
    assert.equal(await pulsing(frame), true);

    await click(page, frame.locator('#key_apply'));
    await frame.waitForFunction(() => window.MouseConfig.keyApply === false);
    assert.equal((await receiverState(socket)).mouseState.keyLayers[0][1].code, 0xFFFF);
    // Shown anew, the mouse holds the saved keys: nothing waits.
    frame = await reloadMousePage(page, frame);
    assert.equal(await pulsing(frame), false);
  } finally {
    await run.close();
  }
  // Started again: a real mouse keeps the keys it took in its flash, and of keys saved in an
  // earlier run nothing is known, so Apply is not lit when the page loads. (The simulated mice
  // start from the factory in every run.)
  const again = await openWindow({ scenario: 'mouse_page/two_mice.json', dataFolder });
  try {
    let frame = await mousePageOf(again.page, { paired: false });
    assert.equal(await keyShown(frame, 1), 'Disable Key');
    assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), false);
    assert.equal(await pulsing(frame), false);
    await again.control({ cmd: 'unplug', name: 'mouse' });
    frame = await mousePageOf(again.page, { paired: true });
    assert.equal(await keyShown(frame, 1), 'Disable Key');
    assert.equal(await frame.evaluate(() => window.MouseConfig.keyApply), false);
    assert.equal(await pulsing(frame), false);
  } finally {
    await again.close();
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
