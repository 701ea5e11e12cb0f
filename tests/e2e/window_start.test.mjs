// The window's start as the user sees it: the real `tovi` on a private X server with openbox,
// the window watched from outside while it comes up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startTovi, haveTovi, haveHeadful } from './lib/tovi.mjs';
import { simulated, haveHidsim } from './lib/pages.mjs';

const OFF_SCREEN = -32000;
const skipFor = (windowManager) => (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set') ||
  (!haveHeadful(windowManager) && `no Xvfb, xdotool, x11_probe${windowManager ? ` or ${windowManager}` : ''}`);

// How long after the window was first seen on the screen the page first drew anything (< 0:
// before), for the program started on a private display with `windowManager` (null: none).
async function drawnBeforeSeen(windowManager) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tovi-start-'));
  const app = await startTovi({ headful: { windowManager }, env: simulated('mouse.json', path.join(dir, 'hidsim.sock')) });
  try {
    const pid = await app.browserPid();
    // The first moment the window is seen on the screen, asking the X server as often as it
    // answers (the window was there a little before).
    let seenAt = null;
    for (const deadline = Date.now() + 60000; seenAt === null && Date.now() < deadline;) {
      const w = (await app.x11('windows', pid).catch(() => []) ?? []).find((x) => x.width > 100 && x.height > 100);
      if (w && w.mapped && w.x !== OFF_SCREEN) seenAt = Date.now();
    }
    assert.ok(seenAt !== null, 'the window came on the screen');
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
    await app.screenshot(`window-start-${windowManager ?? 'no-wm'}`);
    assert.ok(paintedAt !== null, 'the page has drawn');
    return paintedAt - seenAt;
  } finally {
    await app.stop();
    await rm(dir, { recursive: true, force: true });
  }
}

test('without a window manager, the window comes on the screen only once its page has been drawn',
  { skip: skipFor(null), timeout: 120000 }, async () => {
    const late = await drawnBeforeSeen(null);
    assert.ok(late < 0, `first drawn ${Math.round(late)} ms after the window was seen on the screen`);
  });

// Known to fail: a window manager that keeps new windows on the screen (Openbox moves the
// browser's window from its off-screen place to the screen's corner when the browser maps it)
// shows it, framed and blank, until the page is set up. It needs the window made hidden.
test('under openbox, the window comes on the screen only once its page has been drawn',
  { skip: skipFor('openbox'), todo: !skipFor('openbox') && 'openbox shows the new window before the page is drawn', timeout: 120000 },
  async () => {
    const late = await drawnBeforeSeen('openbox');
    assert.ok(late < 0, `first drawn ${Math.round(late)} ms after the window was seen on the screen`);
  });
