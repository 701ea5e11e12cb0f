// The window's start as the user sees it: the real `tovi` on a private X server, without a
// window manager and with the ones that take a new window onto the screen at once, every window
// that comes on the screen watched from outside while it comes up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startTovi, haveTovi, haveHeadful } from './lib/tovi.mjs';
import { simulated, haveHidsim } from './lib/pages.mjs';
import { until } from './lib/wait.mjs';
import { endProgram } from './lib/program.mjs';

const NORMAL = 1;   // WM_STATE
const ICONIC = 3;

const skipFor = (windowManager) => (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set') ||
  (!haveHeadful(windowManager) && `no Xvfb, xdotool, x11_probe${windowManager ? ` or ${windowManager}` : ''}`);

// How long after a window of the program first came on the screen the page first drew anything
// (< 0: before), for the program started on a private display with `windowManager` (null: none).
async function drawnBeforeSeen(windowManager) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tovi-start-'));
  const app = await startTovi({ headful: { windowManager }, env: simulated('mouse.json', path.join(dir, 'hidsim.sock')) });
  const name = `window-start-${windowManager ?? 'no-wm'}`;
  let watch = null;
  try {
    // Started while the browser starts: it takes far longer to make its window.
    watch = await app.watchWindows();
    assert.deepEqual(watch.seen, [], 'nothing large on the screen before the program made its window');
    await until('a window on the screen', async () => watch.seen.length > 0, 60000);
    const seenAt = watch.seen[0].at;
    await app.screenshot(`${name}-first-seen`);
    const page = await app.page();
    // When the page first drew anything, on the same clock (it may not have yet).
    let paintedAt = null;
    for (const deadline = Date.now() + 20000; paintedAt === null && Date.now() < deadline;) {
      paintedAt = await page.evaluate(() => {
        const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
        return paint ? performance.timeOrigin + paint.startTime : null;
      }).catch(() => null);
      if (paintedAt === null) await new Promise((r) => setTimeout(r, 50));
    }
    await app.screenshot(name);
    assert.ok(paintedAt !== null, 'the page has drawn');
    // Shown once, where it stays: centred on the screen's free area, without a frame.
    const pid = await app.browserPid();
    const [w] = (await app.x11('windows', pid)).filter((x) => x.mapped && x.width > 100);
    const [left, top, width, height] = await page.evaluate(() => [screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]);
    assert.deepEqual([w.x, w.y, w.width, w.height], [left + Math.floor((width - 1200) / 2), top + Math.floor((height - 900) / 2), 1200, 900],
      'centred');
    assert.deepEqual(w.frameExtents.length ? w.frameExtents : [0, 0, 0, 0], [0, 0, 0, 0], 'no frame');
    assert.equal(watch.seen.length, 1, `came on the screen once: ${JSON.stringify(watch.seen)}`);
    // The program says when its show stopped waiting for the page.
    const why = app.stderr.split('\n').filter((l) => l.includes('the window is shown before')).join('; ');
    return { late: paintedAt - seenAt, why };
  } finally {
    await watch?.stop();
    await app.stop();
    await rm(dir, { recursive: true, force: true });
  }
}

for (const windowManager of [null, 'openbox', 'icewm']) {
  test(`${windowManager ? `under ${windowManager}` : 'without a window manager'}, no window of the program is on the screen before its page has been drawn`,
    { skip: skipFor(windowManager), timeout: 180000 }, async () => {
      const { late, why } = await drawnBeforeSeen(windowManager);
      assert.ok(late < 0, `first drawn ${Math.round(late)} ms after a window came on the screen ${why ? `(${why})` : ''}`);
    });
}

// Started hidden (-s), the window waits minimised, out of the task bar with a tray and in it
// without one (without a window manager: off the screen), never on the screen, until a second
// start shows it: centred, drawn, once.
for (const [windowManager, tray] of [[null, true], ['openbox', true], ['icewm', true], ['openbox', false]]) {
  test(`${windowManager ? `under ${windowManager}` : 'without a window manager'}, ${tray ? 'with' : 'without'} a tray, ` +
    'a start with s puts no window on the screen until a second start shows it',
    { skip: skipFor(windowManager), timeout: 180000 }, async () => {
      const dir = await mkdtemp(path.join(tmpdir(), 'tovi-start-'));
      const app = await startTovi({
        headful: { windowManager }, trayHost: tray, args: ['-s'], env: simulated('mouse.json', path.join(dir, 'hidsim.sock')),
      });
      let watch = null;
      try {
        watch = await app.watchWindows();
        const page = await app.page();
        // The window is shown (or not) before the page is told to start: decided once it has its list.
        await page.waitForFunction(() => window.App && window.App.listed === true, null, { timeout: 60000 });
        const pid = await app.browserPid();
        if (windowManager) {
          const waiting = await until(`the window minimised ${tray ? 'out of' : 'in'} the task bar`, async () => {
            const w = (await app.x11('windows', pid)).find((x) => x.width > 100);
            return w && w.wmState === ICONIC && w.netWmState.includes('_NET_WM_STATE_SKIP_TASKBAR') === tray ? w : null;
          }, 60000);
          assert.equal(waiting.mapped, false);
        }
        await watch.caughtUp();
        assert.deepEqual(watch.seen, [], 'nothing came on the screen');
        const name = `window-start-hidden-${windowManager ?? 'no-wm'}${tray ? '' : '-no-tray'}`;
        await app.screenshot(name);

        assert.equal(await app.secondStart(), 0);
        await until('the window on the screen', async () => watch.seen.length > 0, 60000);
        // The window manager writes its state after the map: waited for, as the user would see it.
        const shown = await until('the window shown, in the task bar', async () => {
          const w = (await app.x11('windows', pid)).find((x) => x.width > 100);
          return w && w.mapped && (!windowManager || w.wmState === NORMAL) &&
            !w.netWmState.includes('_NET_WM_STATE_SKIP_TASKBAR') ? w : null;
        }, 60000);
        await app.screenshot(`${name}-shown`);
        const [left, top, width, height] = await page.evaluate(() => [screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]);
        assert.deepEqual([shown.x, shown.y], [left + Math.floor((width - 1200) / 2), top + Math.floor((height - 900) / 2)], 'centred');
        assert.equal(watch.seen.length, 1, `came on the screen once: ${JSON.stringify(watch.seen)}`);
      } finally {
        await watch?.stop();
        await endProgram(app);
        await rm(dir, { recursive: true, force: true });
      }
    });
}
