// The browser under the program's window stays out of the user's reach: its keys, menus and
// zoom change nothing, on every page. Real keys and clicks (xdotool) on the real window under a
// window manager, checked from outside: every window that comes on the screen however briefly
// (x11_probe watch), the browser's windows sampled while each key acts, the window's size and
// place, the window's pixels against a screenshot from before, and the page's zoom through the
// browser connection. Each key is first seen to reach the page, so nothing passes because a key
// went nowhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startTovi, haveTovi, haveHeadful, profileFolder } from './lib/tovi.mjs';
import { simulated, haveHidsim, frameShows } from './lib/pages.mjs';
import { until, sleep, endProgram } from './lib/program.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const WIDTH = 1200;
const HEIGHT = 900;
const NORMAL = 1;

function skipFor(windowManager) {
  return (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set') ||
    (!haveHeadful(windowManager) && `no Xvfb, xdotool, x11_probe or ${windowManager}`);
}

// The browser's own keys (zoom, full screen, print, save, find, caret browsing, new tab and
// window), as xdotool writes them, and how the page sees each one.
const KEYS = [
  { key: 'ctrl+plus', seen: 'Control+' },
  { key: 'ctrl+minus', seen: 'Control-' },
  { key: 'ctrl+0', seen: 'Control0' },
  { key: 'F11', seen: 'F11' },
  { key: 'ctrl+p', seen: 'Controlp' },
  { key: 'ctrl+s', seen: 'Controls' },
  { key: 'ctrl+f', seen: 'Controlf' },
  { key: 'ctrl+g', seen: 'Controlg' },
  { key: 'F7', seen: 'F7' },
  { key: 'ctrl+t', seen: 'Controlt' },
  { key: 'ctrl+n', seen: 'Controln' },
];

// A window manager may draw a glyph's edge differently when the window is drawn anew (a pixel or
// two); whatever the browser shows (a menu, a bar, a zoom) changes thousands. Pixels that moved
// by a shade only (the browser drew a picture or text anew) do not count.
const STRAY_PIXELS = 50;

// No animation, transition or caret: the window's pixels stay the same unless something changes.
const STILL = `(() => {
  const style = document.createElement('style');
  style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; caret-color: transparent !important; }';
  document.head.appendChild(style);
})()`;

// Records in each document what reaches the page: keys, Ctrl+wheel, the context menu.
const RECORD = `(() => {
  window.__seen = [];
  addEventListener('keydown', (e) => __seen.push((e.ctrlKey ? 'Control' : '') + (e.shiftKey && e.key.length > 1 ? 'Shift' : '') + e.key), true);
  addEventListener('wheel', (e) => { if (e.ctrlKey) __seen.push('ControlWheel'); }, true);
  addEventListener('contextmenu', (e) => __seen.push('contextmenu:' + (e.target.tagName || '').toLowerCase()), true);
})()`;

// The program's window as the X server sees it, among the browser's windows.
async function browserWindows(app, pid) {
  return app.x11('windows', pid);
}

async function centreOf(page, window, frame, selector) {
  const box = await (await frame.$(selector)).boundingBox();
  assert.ok(box, selector);
  return [Math.round(window.x + box.x + box.width / 2), Math.round(window.y + box.y + box.height / 2)];
}

// One program under one window manager, with the tools to check that an action changed nothing.
async function openProgram(windowManager, options = {}) {
  const app = await startTovi({ headful: { windowManager }, ...options });
  const page = await app.page();
  const pid = await app.browserPid();
  // Shown where it belongs: centred on the screen's free area.
  const [left, top, width, height] = await page.evaluate(() => [screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]);
  const window = await until('the window on the screen', async () => {
    const w = (await browserWindows(app, pid)).find((x) => x.width > 100 && x.height > 100);
    return w && w.mapped && w.wmState === NORMAL && Math.abs(w.x - (left + (width - WIDTH) / 2)) <= 1 &&
      Math.abs(w.y - (top + (height - HEIGHT) / 2)) <= 1 ? w : null;
  });
  const cdp = await page.context().newCDPSession(page);
  return { app, page, pid, window, cdp };
}

// Every document of the page settles into stillness and records what reaches it.
async function prepareDocuments(page) {
  for (const frame of page.frames()) {
    await frame.evaluate(STILL);
    await frame.evaluate(RECORD);
  }
}

async function seenIn(frame) {
  return frame.evaluate(() => window.__seen.slice());
}

// Acts, then checks from outside that nothing of the browser showed or changed. The window is
// pictured right before: `focus` first puts the keyboard focus where the action itself will
// leave it (a right-click moves it as a click does), so that the page's own answer to that does
// not count.
async function checkNothingChanged(t, ctx, what, act, { seenFrame, seen, park, focus }) {
  const { app, page, pid, window, cdp, watch } = ctx;
  if (focus) await focus();
  await app.xdotool('mousemove', ...park);
  const baseline = await app.screenshot(`keys-${ctx.name}-before-${what.replace(/\W+/g, '_')}`);
  const mapsBefore = watch.maps.length;
  const seenBefore = (await seenIn(seenFrame)).length;
  await act();
  // The page has the event: the browser acts on it (or not) right after the page's handlers.
  await until(`${what} reaching the page`, async () => (await seenIn(seenFrame)).slice(seenBefore).includes(seen))
    .catch(async (err) => {
      throw new Error(`${err.message}; it saw ${JSON.stringify(await seenIn(seenFrame))}, the other documents ` +
        JSON.stringify(await Promise.all(page.frames().map(seenIn))));
    });
  // The browser is done with the event once the page has it: whatever it opened for it is on
  // the screen by the time the watch has caught up.
  await app.xdotool('mousemove', ...park);
  await watch.caughtUp();
  assert.deepEqual(watch.maps.slice(mapsBefore), [], `${what}: a window came on the screen`);
  const shown = (await browserWindows(app, pid)).filter((w) => w.mapped);
  assert.deepEqual(shown.map((w) => [w.id, w.x, w.y, w.width, w.height]),
    [[window.id, window.x, window.y, WIDTH, HEIGHT]], `${what}: the browser's windows`);
  const { cssVisualViewport } = await cdp.send('Page.getLayoutMetrics');
  assert.equal(cssVisualViewport.zoom, 1, `${what}: the page's zoom`);
  assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight, devicePixelRatio]), [WIDTH, HEIGHT, 1], what);
  const shot = await app.screenshot(`keys-${ctx.name}-${what.replace(/\W+/g, '_')}`);
  const diff = await app.compareScreenshots(baseline, shot, window);
  assert.ok(diff.sameSize && diff.differing <= STRAY_PIXELS,
    `${what}: ${diff.differing} pixels of the window changed (${JSON.stringify(diff.box)}; ${diff.faint} by a shade): ${shot}`);
  t.diagnostic(`${what}: nothing changed`);
}

// A click at `at` that gives `frame`'s document the keyboard focus: a Shift pressed alone (which
// does nothing) reaches it.
async function focusWithClick(ctx, frame, at) {
  await ctx.app.xdotool('mousemove', ...at, 'click', 1);
  await until(`the keyboard focus in ${frame === ctx.page ? 'the shell' : 'the frame'} after a click at ${at}`, async () => {
    const before = (await seenIn(frame)).length;
    await ctx.app.xdotool('key', 'shift');
    await sleep(100);
    return (await seenIn(frame)).slice(before).includes('ShiftShift');
  });
}

// Every key of the list, Ctrl+wheel both ways, and the context menu on the page, a picture and
// a text field, with the keyboard focus in `focusFrame` (given a click at `focusAt`).
async function tryEverything(t, ctx, { focusFrame, focusAt, park, targets }) {
  const { app } = ctx;
  await focusWithClick(ctx, focusFrame, focusAt);
  for (const { key, seen } of KEYS) {
    await checkNothingChanged(t, ctx, key, () => app.xdotool('key', '--clearmodifiers', key), { seenFrame: focusFrame, seen, park });
  }
  for (const [button, name] of [[4, 'ctrl+wheel up'], [5, 'ctrl+wheel down']]) {
    await checkNothingChanged(t, ctx, name,
      () => app.xdotool('keydown', 'ctrl', 'click', button, 'keyup', 'ctrl'), { seenFrame: targets.wheel, seen: 'ControlWheel', park });
  }
  for (const [name, frame, selector, tag] of targets.menus) {
    const at = await centreOf(ctx.page, ctx.window, frame, selector);
    // The press focuses a text field, and otherwise the document under it.
    const focus = () => frame.evaluate((s) => {
      const target = document.querySelector(s);
      if (target.matches('input, textarea')) target.focus();
      else {
        if (document.activeElement) document.activeElement.blur();
        window.focus();
      }
    }, selector);
    await checkNothingChanged(t, ctx, `right-click on ${name}`,
      () => app.xdotool('mousemove', ...at, 'click', 3), { seenFrame: frame, seen: `contextmenu:${tag}`, park, focus });
  }
}

// Shift+Esc: the browser's task manager never shows. The page itself takes Escape (with Shift
// or not) as "close", which hides the window; a second start brings it back. (IceWM keeps
// Shift+Esc for its own window menu: there the key never reaches the program.)
async function shiftEscape(ctx, focusFrame, focusAt) {
  const { app } = ctx;
  await focusWithClick(ctx, focusFrame, focusAt);
  const mapsBefore = ctx.watch.maps.length;
  const seenBefore = (await seenIn(focusFrame)).length;
  await app.xdotool('key', '--clearmodifiers', 'shift+Escape');
  await until('Shift+Esc reaching the page', async () => (await seenIn(focusFrame)).slice(seenBefore).includes('ShiftEscape'));
  await ctx.watch.caughtUp();
  assert.deepEqual(ctx.watch.maps.slice(mapsBefore), [], 'Shift+Esc: no window came on the screen');
  const shown = (await browserWindows(app, ctx.pid)).filter((w) => w.mapped && w.id !== ctx.window.id);
  assert.deepEqual(shown, [], 'Shift+Esc: no window of the browser');
  assert.equal(await app.secondStart([]), 0);
  await until('the window back', async () => {
    const w = (await browserWindows(app, ctx.pid)).find((x) => x.id === ctx.window.id);
    return w && w.wmState === NORMAL && w.x === ctx.window.x && w.y === ctx.window.y;
  });
}

// Everything on each of these pages, in turn.
async function tryPages(t, ctx, windowManager, pages) {
  const { app, page, window } = ctx;
  const park = await centreOf(page, window, page, '#footer');
  for (const { name, open, shows, focusIn, focus, menus } of pages) {
    const documentOf = (where) => (where === 'frame' ? page.frame({ name: 'main' }) : page);
    if (open) {
      const [where, selector] = open;
      await app.xdotool('mousemove', ...(await centreOf(page, window, documentOf(where), selector)), 'click', 1);
      if (shows) await frameShows(page, shows);
    }
    await documentOf('frame').waitForFunction(() => document.readyState === 'complete');
    await documentOf(focusIn).waitForSelector(focus, { state: 'visible' });
    await prepareDocuments(page);
    ctx.name = `${windowManager}-${name}`;
    const focusFrame = documentOf(focusIn);
    const focusAt = await centreOf(page, window, focusFrame, focus);
    await tryEverything(t, ctx, {
      focusFrame,
      focusAt,
      park,
      targets: { wheel: page, menus: menus.map(([what, where, selector, tag]) => [what, documentOf(where), selector, tag]) },
    });
    if (windowManager !== 'icewm') await shiftEscape(ctx, focusFrame, focusAt);
  }
}

// The pages tried, and where the keyboard focus is while the keys go (in the inner page's
// document, "frame", or the shell's, "shell"): the mouse page with the focus in its search
// field, the macro manager with the focus in the shell's footer, and the macro manager's
// pop-up (in the shell's modal layer) with the focus in its text field. Each is opened by a
// click on `open`; the context menu is tried on each of `menus` ([name, document, selector,
// the element the page sees it on]).
const PAGES = [
  { name: 'mouse', focusIn: 'frame', focus: '#query_macro_name',
    menus: [['the page', 'shell', '#footer', 'div'], ['a picture', 'frame', '.device-panel', 'img'],
      ['a text field', 'frame', '#query_macro_name', 'input']] },
  { name: 'macros', open: ['shell', '#header_navbar li:nth-child(2) a'], shows: 'macro_manager.html', focusIn: 'shell',
    focus: '#footer',
    menus: [['the page', 'shell', '#footer', 'div'], ['a picture', 'frame', '.mm-title-icon', 'img'],
      ['a text field', 'frame', '#macro_name', 'input']] },
  { name: 'pop-up', open: ['frame', '#add_macro_category'], focusIn: 'shell', focus: '#modal_window input',
    menus: [['the page under it', 'shell', '#footer', 'div'], ['the pop-up\'s text field', 'shell', '#modal_window input', 'input']] },
];

for (const windowManager of ['openbox', 'icewm']) {
  test(`under ${windowManager}, on the mouse page, the macro manager and a pop-up: the browser's zoom, full screen, print, ` +
    'save, find, caret browsing, task manager, context menu, tabs and windows never reach the user', {
    // 140-185 s each beside a full test run; with busy loops besides, one ran past 300 s.
    skip: skipFor(windowManager), timeout: 600000,
  }, async (t) => {
    const dir = await scratchFolder('tovi-keys-');
    const { app, page, pid, window, cdp } = await openProgram(windowManager, { env: simulated('mouse.json', path.join(dir, 'hidsim.sock')) });
    const watch = await app.watchWindows();
    try {
      // The watch sees a window that shows for a moment.
      await watch.caughtUp();
      watch.maps.length = 0;

      const ctx = { app, page, pid, window, cdp, watch };
      await frameShows(page, 'mouse_game.html');
      await page.frame({ name: 'main' }).waitForFunction(() => document.querySelectorAll('#key_function_list li').length > 0);
      await tryPages(t, ctx, windowManager, PAGES);
    } finally {
      await watch.stop();
      await endProgram(app);
      await rm(dir, { recursive: true, force: true });
    }
  });
}

test('under openbox, on the no-device page: the browser\'s keys and menus never reach the user', {
  skip: skipFor('openbox'), timeout: 180000,
}, async (t) => {
  // No simulated devices: the program finds none.
  const { app, page, pid, window, cdp } = await openProgram('openbox');
  const watch = await app.watchWindows();
  try {
    await frameShows(page, 'no_device.html');
    await tryPages(t, { app, page, pid, window, cdp, watch }, 'openbox', [
      { name: 'no-device', focusIn: 'frame', focus: '#no_device img',
        menus: [['the page', 'shell', '#footer', 'div'], ['a picture', 'frame', '#no_device img', 'img']] },
    ]);
  } finally {
    await watch.stop();
    await endProgram(app);
  }
});

test('a zoom level stored in the profile never applies: the page is drawn at 100 % in a window of the configured size', {
  skip: skipFor('openbox'), timeout: 180000,
}, async () => {
  // A data folder whose browser profile holds a zoom level for the app's origin and a default
  // one, as an earlier version or a hand could leave them.
  const dataFolder = await scratchFolder('tovi-zoom-');
  const prefs = path.join(profileFolder(dataFolder), 'Default');
  await mkdir(prefs, { recursive: true });
  await writeFile(path.join(prefs, 'Preferences'), JSON.stringify({
    browser: { custom_chrome_frame: false },
    partition: {
      default_zoom_level: { x: 1.0 },
      per_host_zoom_levels: { x: { 'tovi.invalid': { last_modified: '13441617595045142', zoom_level: 3.0 } } },
    },
  }));
  const app = await startTovi({ headful: { windowManager: 'openbox' }, dataFolder });
  try {
    const page = await app.page();
    await frameShows(page, 'no_device.html');
    const pid = await app.browserPid();
    const window = await until('the window on the screen', async () =>
      (await browserWindows(app, pid)).find((w) => w.mapped && w.wmState === NORMAL && w.width > 100));
    const cdp = await page.context().newCDPSession(page);
    const { cssVisualViewport } = await cdp.send('Page.getLayoutMetrics');
    assert.equal(cssVisualViewport.zoom, 1);
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight, devicePixelRatio]), [WIDTH, HEIGHT, 1]);
    assert.deepEqual([window.width, window.height], [WIDTH, HEIGHT]);
  } finally {
    await endProgram(app);
    await rm(dataFolder, { recursive: true, force: true });
  }
});
