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
const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set') ||
  (!haveHeadful('openbox') && 'no Xvfb, xdotool, x11_probe or openbox');

// Known to fail: a window manager places the browser's new window on the screen when the
// browser maps it (Openbox moves it from its off-screen place to the screen's corner), so a
// blank, framed window shows until the page is set up. It needs the window created hidden.
test('the window comes on the screen only once its page has been drawn: never a blank window first',
  { skip, todo: !skip && 'the window manager shows the new window before the page is drawn', timeout: 120000 }, async () => {
    const dir = await mkdtemp(path.join(tmpdir(), 'tovi-start-'));
    const app = await startTovi({ headful: { windowManager: 'openbox' }, env: simulated('mouse.json', path.join(dir, 'hidsim.sock')) });
    try {
      const pid = await app.browserPid();
      // The first moment the window is seen on the screen, by asking the X server as often as
      // it answers (the window was there a little before).
      let seenAt = null;
      for (const deadline = Date.now() + 60000; seenAt === null && Date.now() < deadline;) {
        const w = (await app.x11('windows', pid).catch(() => []) ?? []).find((x) => x.width > 100 && x.height > 100);
        if (w && w.mapped && w.x !== OFF_SCREEN) seenAt = Date.now();
      }
      assert.ok(seenAt !== null, 'the window came on the screen');
      const page = await app.page();
      // When the page first drew anything, on the same clock.
      const paintedAt = await page.evaluate(() => {
        const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
        return paint ? performance.timeOrigin + paint.startTime : null;
      });
      assert.ok(paintedAt !== null, 'the page has drawn');
      assert.ok(paintedAt < seenAt, `first drawn ${Math.round(paintedAt - seenAt)} ms after the window was seen on the screen`);
      await app.screenshot('window-start');
    } finally {
      await app.stop();
      await rm(dir, { recursive: true, force: true });
    }
  });
