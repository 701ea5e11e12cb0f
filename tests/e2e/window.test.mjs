// The program's real window as a user sees it: the real `tovi` on a private X server with a
// small window manager, looked at from outside (its X properties, the screen) and used with
// real pointer events (xdotool). Screenshots of the whole screen go to the test artefacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startTovi, haveTovi, haveHeadful, toviBinary, repoRoot, appOrigin } from './lib/tovi.mjs';
import { simulated, haveHidsim, frameShows } from './lib/pages.mjs';
import { until } from './lib/wait.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const WIDTH = 1200;
const HEIGHT = 900;
const OFF_SCREEN = -32000;
const ICONIC = 3;
const NORMAL = 1;

function skipFor(windowManager) {
  return (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set') ||
    (!haveHeadful(windowManager) && `no Xvfb, xdotool, x11_probe or ${windowManager}`);
}

// The program's window as the X server sees it.
async function appWindow(app) {
  const pid = await app.browserPid();
  const windows = await app.x11('windows', pid);
  return windows.find((w) => w.width > 100 && w.height > 100) ?? null;
}

async function shownWindow(app) {
  return until('the window on the screen', async () => {
    const w = await appWindow(app);
    return w && w.mapped && w.wmState === NORMAL && w.x !== OFF_SCREEN ? w : null;
  });
}

// The page keeps the time of every animation frame it gets, by its own clock: one a screen
// refresh while the browser draws it, about one a second once the browser has stopped drawing.
async function recordFrames(page) {
  await page.evaluate(() => {
    if (window.frameTimes) return;
    window.frameTimes = [];
    const tick = () => { window.frameTimes.push(performance.now()); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
}

const framesSoFar = (page) => page.evaluate(() => window.frameTimes.length);

async function draws(page, what) {
  await recordFrames(page);
  const before = await framesSoFar(page);
  await until(`an animation frame ${what}`, async () => (await framesSoFar(page)) > before);
}

// Hidden, the page gets about a frame a second instead of one a refresh, however slow the
// machine: once a pause of half a second between two frames shows the browser stopped drawing,
// two seconds by the page's clock bring at most a frame a second (and a stray one or two).
// Frames never come sooner than the browser makes them, so a slow machine only makes fewer.
async function drawsAlmostNothing(page, what) {
  const from = await framesSoFar(page);
  const stopped = await until(`a pause in the animation frames ${what}`, () => page.evaluate((i) => {
    const t = window.frameTimes;
    for (let k = Math.max(i, 1); k < t.length; k += 1) if (t[k] - t[k - 1] >= 500) return t[k];
    return null;
  }, from));
  const seen = await until(`two seconds ${what}`, () => page.evaluate((since) => {
    const now = performance.now();
    if (now - since < 2000) return null;
    return { seconds: (now - since) / 1000, frames: window.frameTimes.filter((t) => t > since && t <= now).length };
  }, stopped));
  assert.ok(seen.frames <= Math.floor(seen.seconds) + 2,
    `at most a frame a second ${what}: ${seen.frames} in ${seen.seconds.toFixed(1)} s`);
}

// The centre of an element of the shell page, on the screen.
async function onScreen(page, window, selector) {
  const r = await page.$eval(selector, (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; });
  return [Math.round(window.x + r[0] + r[2] / 2), Math.round(window.y + r[1] + r[3] / 2)];
}

async function click(app, [x, y]) {
  await app.xdotool('mousemove', x, y, 'click', 1);
}

async function endProgram(app) {
  if (app.process.exitCode === null && app.process.signalCode === null) await app.secondStart(['-k']);
  await until('the program to end', async () => app.process.exitCode !== null || app.process.signalCode !== null);
  return app.stop();
}

async function openWindow(options) {
  const dir = await scratchFolder('tovi-window-');
  const app = await startTovi({ ...options, env: { ...simulated('mouse.json', path.join(dir, 'hidsim.sock')), ...options.env } });
  const page = await app.page();
  await frameShows(page, 'mouse_game.html');
  return { app, page, window: await shownWindow(app) };
}

for (const windowManager of ['openbox', 'icewm']) {
  test(`under ${windowManager}: an application window of the configured size, frameless, fixed-size and centred; ` +
    'the header moves it, its controls do not; minimised without a tray, it draws nothing', {
    // 176 s under openbox in a run with six times as many runnable processes as processors.
    skip: skipFor(windowManager), timeout: 600000,
  }, async (t) => {
    const { app, page, window } = await openWindow({ headful: { windowManager } });
    try {
      await t.test('the page area is the configured size, and the browser shows nothing of its own', async () => {
        const view = await page.evaluate(() => ({
          inner: [innerWidth, innerHeight], outer: [outerWidth, outerHeight],
          screen: [screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight],
        }));
        assert.deepEqual(view.inner, [WIDTH, HEIGHT]);
        assert.deepEqual(view.outer, [WIDTH, HEIGHT], 'no tab strip, address bar or info bar around the page');
        assert.deepEqual([window.width, window.height], [WIDTH, HEIGHT]);
        // Nothing to go back to: the browser's own first page is gone from the history.
        const cdp = await page.context().newCDPSession(page);
        const { entries } = await cdp.send('Page.getNavigationHistory');
        await cdp.detach();
        assert.deepEqual(entries.filter((e) => !e.url.startsWith('http://tovi.invalid/')).map((e) => e.url), []);
        const [left, top, availWidth, availHeight] = view.screen;
        assert.ok(Math.abs(window.x - (left + (availWidth - WIDTH) / 2)) <= 1, `centred across: ${window.x}`);
        assert.ok(Math.abs(window.y - (top + (availHeight - HEIGHT) / 2)) <= 1, `centred down: ${window.y}`);
      });

      await t.test('the window manager draws no frame and offers no resizing', async () => {
        assert.equal(window.motifHintsType, '_MOTIF_WM_HINTS');
        assert.equal(window.motifHints[0] & 2, 2, 'the decorations field counts');
        assert.equal(window.motifHints[2], 0, 'no decorations');
        assert.deepEqual(window.frameExtents, [0, 0, 0, 0], 'the window manager added no frame');
        const hints = window.normalHints;
        assert.equal(hints[0] & 48, 48, 'minimum and maximum size given');
        assert.deepEqual(hints.slice(5, 9), [WIDTH, HEIGHT, WIDTH, HEIGHT]);
        t.diagnostic(`screenshot: ${await app.screenshot(`window-${windowManager}`)}`);
      });

      await t.test('dragging the header moves the window; a press on a tab switches the tab', async () => {
        const [x, y] = await onScreen(page, window, '#header .header-space');
        await app.xdotool('mousemove', x, y, 'mousedown', 1);
        // The move starts once the window manager has the pointer: until then the pointer is
        // nudged back and forth, and the window follows it from then on.
        let nudge = 0;
        await until('the window to follow the pointer', async () => {
          nudge = 1 - nudge;
          await app.xdotool('mousemove', x - 60 - nudge, y - 30);
          return (await appWindow(app)).x === window.x - 60 - nudge;
        });
        await app.xdotool('mousemove', x - 120, y - 60);
        const moved = await until('the window moved', async () => {
          const w = await appWindow(app);
          return w.x === window.x - 120 && w.y === window.y - 60 ? w : null;
        });
        await app.xdotool('mouseup', 1);
        await click(app, await onScreen(page, moved, '#header_navbar li:nth-child(2) a'));
        await frameShows(page, 'macro_manager.html');
        const still = await appWindow(app);
        assert.deepEqual([still.x, still.y], [moved.x, moved.y]);
        await click(app, await onScreen(page, moved, '#header_navbar li:nth-child(1) a'));
        await frameShows(page, 'mouse_game.html');
        Object.assign(window, moved);
      });

      await t.test('a tap on the header (press and release at once) leaves the window in place, ' +
        'and the next click reaches the page', async () => {
        const [x, y] = await onScreen(page, window, '#header .header-space');
        await app.xdotool('mousemove', x, y, 'mousedown', 1, 'mouseup', 1);
        // Had the tap started a move, the window would now follow the pointer to the tab, and
        // the click there would only end that move.
        await app.xdotool('mousemove', x - 40, y + 200);
        await click(app, await onScreen(page, window, '#header_navbar li:nth-child(2) a'));
        await frameShows(page, 'macro_manager.html');
        const still = await appWindow(app);
        assert.deepEqual([still.x, still.y], [window.x, window.y]);
        t.diagnostic(`screenshot: ${await app.screenshot(`window-header-tap-${windowManager}`)}`);
        await click(app, await onScreen(page, window, '#header_navbar li:nth-child(1) a'));
        await frameShows(page, 'mouse_game.html');
      });

      await t.test('without a tray, minimise and close leave the window minimised in the task bar, drawing nothing; ' +
        'a second start brings it back where it was', async () => {
        await draws(page, 'while shown');
        for (const control of ['.header-controls-minimize', '.header-controls-close']) {
          await click(app, await onScreen(page, window, control));
          const w = await until('the window minimised', async () => {
            const now = await appWindow(app);
            return now.wmState === ICONIC ? now : null;
          });
          assert.ok(!w.netWmState.includes('_NET_WM_STATE_SKIP_TASKBAR'), 'still in the task bar');
          await drawsAlmostNothing(page, 'minimised');
          assert.equal(await app.secondStart([]), 0);
          await until('the window back where it was', async () => {
            const back = await shownWindow(app);
            return back.x === window.x && back.y === window.y;
          });
        }
        assert.equal(app.process.exitCode, null, 'the program still runs');
      });
    } finally {
      await endProgram(app);
    }
  });
}

test('with a tray, closing takes the window out of the task bar and minimises it, and it draws nothing; ' +
  'the tray icon brings it back where it was', { skip: skipFor('openbox'), timeout: 180000 }, async () => {
  const { app, page, window } = await openWindow({ headful: { windowManager: 'openbox' }, trayHost: true });
  try {
    await draws(page, 'while shown');
    await click(app, await onScreen(page, window, '.header-controls-close'));
    const hidden = await until('the window hidden', async () => {
      const w = await appWindow(app);
      return w.wmState === ICONIC && w.netWmState.includes('_NET_WM_STATE_SKIP_TASKBAR') ? w : null;
    });
    assert.ok(hidden.netWmState.includes('_NET_WM_STATE_SKIP_PAGER'));
    await drawsAlmostNothing(page, 'hidden');
    await app.clickTray();
    const back = await until('the window back where it was', async () => {
      const w = await shownWindow(app);
      return w.x === window.x && w.y === window.y ? w : null;
    });
    assert.ok(!back.netWmState.includes('_NET_WM_STATE_SKIP_TASKBAR'), 'in the task bar again');
  } finally {
    await endProgram(app);
  }
});

test('a tray host that starts after the program gets its icon, as pixels; closing then hides the window to the tray',
  { skip: skipFor('openbox'), timeout: 180000 }, async () => {
    const { app, page, window } = await openWindow({ headful: { windowManager: 'openbox' }, trayHost: 'later' });
    try {
      await until('no tray at first', async () => /running without a tray: no tray host/.test(app.stderr));
      await app.startTrayHost();
      await until('the icon shown', async () => /a tray host appeared: the tray icon is shown/.test(app.stderr));
      const pixmaps = await app.trayProperty('IconPixmap');
      const sides = [...pixmaps.matchAll(/\((\d+), (\d+), \[(?:byte )?0x/g)].map((m) => [Number(m[1]), Number(m[2])]);
      assert.deepEqual(sides, [128, 96, 80, 72, 64, 48, 32, 24, 16].map((n) => [n, n]));
      assert.equal((await app.trayProperty('IconName')).trim(), "(<''>,)");

      await click(app, await onScreen(page, window, '.header-controls-close'));
      await until('the window hidden to the tray', async () => {
        const w = await appWindow(app);
        return w.wmState === ICONIC && w.netWmState.includes('_NET_WM_STATE_SKIP_TASKBAR');
      });
      await app.clickTray();
      await until('the window back', async () => (await shownWindow(app)).x === window.x);
    } finally {
      await endProgram(app);
    }
  });

// The browser's own shortcuts for windows and tabs of its own: a new window, a new tab, a private
// window, history, downloads, the page's source, the bookmarks, and its developer tools.
const BROWSER_KEYS = ['ctrl+n', 'ctrl+t', 'ctrl+shift+n', 'ctrl+h', 'ctrl+j', 'ctrl+u', 'ctrl+shift+o', 'F12', 'ctrl+shift+i'];

// The program's name when no settings name another: the class of its window.
async function builtInAppName() {
  const header = await readFile(path.join(repoRoot, 'core', 'app_config.h'), 'utf8');
  return header.match(/kBuiltInAppName = "(.*)";/)[1];
}

test('the user reaches nothing of the browser: its shortcuts for windows, tabs, history, source and developer tools ' +
  'leave no second window and the page as it was; the window carries the program\'s class', {
  skip: skipFor('openbox'), timeout: 180000,
}, async (t) => {
  const { app, page, window } = await openWindow({ headful: { windowManager: 'openbox' } });
  try {
    const name = await builtInAppName();
    assert.deepEqual(window.wmClass, [name, name], 'WM_CLASS: instance and class are the program\'s name');
    const pid = await app.browserPid();
    const shown = async () => (await app.x11('windows', pid)).filter((w) => w.mapped);
    await page.evaluate(() => { window.stillThisPage = true; });
    // Not even for a moment: every window that comes on the screen is seen.
    const watch = await app.watchWindows();
    await watch.caughtUp();
    assert.deepEqual(watch.maps, [], 'no window before the keys');
    await page.evaluate(() => {
      window.shiftsSeen = 0;
      addEventListener('keydown', (e) => { if (e.key === 'Shift' && !e.ctrlKey) window.shiftsSeen += 1; }, true);
    });
    for (const key of BROWSER_KEYS) {
      // The user's keys go to the program's window: it has the focus from a click on its footer.
      await click(app, await onScreen(page, window, '#footer'));
      const before = await page.evaluate(() => window.shiftsSeen);
      await app.xdotool('key', '--clearmodifiers', key);
      // A Shift pressed alone after it does nothing; once the page has it, the browser is done
      // with the key before it, and the watch then has every window that key brought up.
      await until(`the page to take the key after ${key}`, async () => {
        await app.xdotool('key', 'shift');
        return (await page.evaluate(() => window.shiftsSeen)) > before;
      });
      await watch.caughtUp();
      assert.deepEqual(watch.maps, [], `no window came on the screen after ${key}`);
      assert.deepEqual((await shown()).map((w) => w.id), [window.id], key);
    }
    await watch.stop();
    assert.deepEqual(watch.maps, [], 'no window came on the screen');
    assert.equal(await page.evaluate(() => window.stillThisPage === true && location.origin), 'http://tovi.invalid');
    const pages = (await app.browser()).contexts().flatMap((c) => c.pages()).map((p) => p.url());
    assert.deepEqual(pages.filter((u) => !u.startsWith('http://tovi.invalid/')), [], 'no page but the program\'s');
    t.diagnostic(`screenshot: ${await app.screenshot('window-after-browser-keys')}`);
  } finally {
    await endProgram(app);
  }
});

// Every visible control of the page and its frame, and whether the user can reach it: inside
// the window (or inside a scrolling box that is) and not covered by anything else.
function unreachableControls(page) {
  return page.evaluate(() => {
    const out = [];
    const interactive = 'input, select, button, textarea, a, li, [class*="button"], [class*="tab"]';
    const scrollBox = (e) => {
      for (let p = e.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (/(auto|scroll)/.test(s.overflowY + s.overflowX) && (p.scrollHeight > p.clientHeight || p.scrollWidth > p.clientWidth)) return p;
      }
      return null;
    };
    const check = (doc, offsetX, offsetY, where) => {
      for (const e of doc.querySelectorAll(interactive)) {
        const r = e.getBoundingClientRect();
        const style = doc.defaultView.getComputedStyle(e);
        if (r.width === 0 || r.height === 0 || style.visibility === 'hidden' || style.pointerEvents === 'none') continue;
        const box = scrollBox(e);
        const target = box ?? e;
        const b = target.getBoundingClientRect();
        const left = b.left + offsetX, top = b.top + offsetY;
        const name = `${where} ${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}${e.className && typeof e.className === 'string' ? '.' + e.className.trim().replace(/\s+/g, '.') : ''}`;
        if (left < 0 || top < 0 || left + b.width > innerWidth + 0.5 || top + b.height > innerHeight + 0.5) {
          out.push(`${name} outside the window (${Math.round(left)},${Math.round(top)} ${Math.round(b.width)}x${Math.round(b.height)})`);
          continue;
        }
        if (box) continue;
        const hit = doc.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (hit && hit !== e && !e.contains(hit) && !hit.contains(e)) out.push(`${name} covered by ${hit.tagName.toLowerCase()}${hit.id ? '#' + hit.id : ''}`);
      }
    };
    check(document, 0, 0, 'shell');
    const frame = document.getElementById('main');
    const fr = frame.getBoundingClientRect();
    check(frame.contentDocument, fr.left, fr.top, frame.getAttribute('src'));
    return out;
  });
}

test('the mouse page at the real window size: every control of every tab can be reached, and the last DPI row, ' +
  'the macro play options and the Set button work with real clicks', { skip: skipFor('openbox'), timeout: 180000 }, async (t) => {
  const dataFolder = await scratchFolder('tovi-data-');
  const category = path.join(dataFolder, 'accounts', '0', 'macros', 'Default');
  await mkdir(category, { recursive: true });
  const steps = [{ Type: 'KeyDown', Name: 'A', Code: 'KeyA', Lang: '' }, { Type: 'KeyUp', Name: 'A', Code: 'KeyA', Lang: '' }];
  await writeFile(path.join(category, 'RapidFire'), JSON.stringify({ Version: 1, Name: 'RapidFire', Type: '', Cycles: '', Content: steps }));
  const { app, page } = await openWindow({ headful: { windowManager: 'openbox' }, dataFolder });
  const frame = page.frame({ name: 'main' });
  const mouse = async (f, selector, at = 0.5) => {
    const box = await (await f.$(selector)).boundingBox();
    await page.mouse.click(box.x + box.width * at, box.y + box.height / 2);
  };
  try {
    await frame.waitForFunction(() => document.querySelectorAll('#key_function_list li').length > 0 &&
      document.querySelectorAll('#macro_list li').length > 0);
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [WIDTH, HEIGHT]);

    await t.test('configuration, DPI: every control reachable; the last DPI row takes a click on its slider', async () => {
      await mouse(frame, '#set_tab_dpi');
      assert.deepEqual(await unreachableControls(page), []);
      const last = await frame.$$eval('.dpi-level', (rows) => rows.filter((r) => !r.classList.contains('hidden')).pop().id);
      const before = await frame.$eval(`#${last} .dpi-value`, (e) => e.textContent);
      await mouse(frame, `#${last} .dpi-slider`, 0.25);
      await until('the DPI value changed', async () =>
        (await frame.$eval(`#${last} .dpi-value`, (e) => e.textContent)) !== before);
    });

    await t.test('configuration, macro panel: a play option and Set bind the macro to the chosen key', async () => {
      await mouse(frame, '#key_function_list li[data-logiccode="4"]');
      await mouse(frame, '#macro_list li[data-name="RapidFire"]');
      await mouse(frame, 'input[name="macro_control"][value="2"]');
      assert.equal(await frame.$eval('input[name="macro_control"][value="2"]', (e) => e.checked), true);
      await mouse(frame, '#macro_set');
      const key = await frame.evaluate(() => window.MouseConfig.keyCurrent.flat()
        .find((k) => k.Index === 4 && k.Value === '0x8000'));
      assert.ok(key, 'key 4 of a mode plays a macro');
      assert.equal(key.Value, '0x8000');
      assert.equal(key.Macro.Name, 'RapidFire');
      assert.equal(key.Macro.Type, '2');
    });

    await t.test('configuration, advanced settings: every control reachable', async () => {
      await mouse(frame, '#set_tab_advance');
      await frame.waitForSelector('#set_advance:not(.hidden)');
      assert.deepEqual(await unreachableControls(page), []);
      t.diagnostic(`screenshot: ${await app.screenshot('mouse-page-advance')}`);
    });

    await t.test('macro manager: every control reachable', async () => {
      await page.mouse.click(...(await (async () => {
        const b = await (await page.$('#header_navbar li:nth-child(2) a')).boundingBox();
        return [b.x + b.width / 2, b.y + b.height / 2];
      })()));
      await frameShows(page, 'macro_manager.html');
      assert.deepEqual(await unreachableControls(page), []);
    });
  } finally {
    await endProgram(app);
  }
});

test('without a display the program ends at once with one line that says what is missing', {
  skip: !haveTovi() && 'tovi not built', timeout: 60000,
}, async () => {
  const home = await scratchFolder('tovi-nodisplay-');
  const env = { ...process.env, HOME: home, APPDATA: path.join(home, 'appdata'), XDG_RUNTIME_DIR: home };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'TOVI_TEST_BROWSER_ARGS']) delete env[name];
  const child = spawn(toviBinary(), ['-r', path.join(home, 'data')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 1);
  const failed = stderr.split('\n').filter((l) => l.includes('running bootstrap failed'));
  assert.equal(failed.length, 1, stderr);
  assert.match(failed[0], / running bootstrap failed: no display: set DISPLAY or start Tovi from a desktop session$/);
});

test('the page reaches nothing outside the app origin: the program refuses those requests itself', {
  skip: !haveTovi() && 'tovi not built', timeout: 60000,
}, async () => {
  const app = await startTovi({});
  try {
    const page = await app.page();
    const failed = [];
    page.on('requestfailed', (r) => failed.push([new URL(r.url()).hostname, r.failure()?.errorText]));
    const outcome = await page.evaluate(async () => {
      const img = await new Promise((resolve) => {
        const i = new Image();
        i.onload = () => resolve('loaded');
        i.onerror = () => resolve('refused');
        i.src = 'http://outside.invalid/img.png';
      });
      const got = await fetch('http://elsewhere.invalid/').then(() => 'answered', () => 'refused');
      return [img, got];
    });
    assert.deepEqual(outcome, ['refused', 'refused']);
    // Refused by the program (through DevTools: "...Inspector"), not tried on the network (which
    // would fail to resolve the name).
    await until('both requests reported', async () => failed.length >= 2);
    assert.deepEqual(failed.sort(), [['elsewhere.invalid', 'net::ERR_BLOCKED_BY_CLIENT.Inspector'],
      ['outside.invalid', 'net::ERR_BLOCKED_BY_CLIENT.Inspector']]);
    // Leaving the page for somewhere else ends where it began: the page stays as it was.
    await page.evaluate(() => { window.stillThisPage = true; location.href = 'http://elsewhere.invalid/away.html'; });
    await until('the way out refused', async () => failed.length === 3);
    assert.equal(failed[2][0], 'elsewhere.invalid');
    assert.equal(await page.evaluate(() => window.stillThisPage === true && location.href), `${appOrigin}/index.html`);
  } finally {
    await app.stop();
  }
});
