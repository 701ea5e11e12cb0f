// Smoke test of the shell as the program uses it. Skipped until the binary is built.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startTovi, haveTovi, appOrigin } from './lib/tovi.mjs';

test('the window shows the front-end from the app origin with the bridge', { skip: !haveTovi() && 'tovi not built' },
  async () => {
    const app = await startTovi();
    try {
      const page = await app.page();
      assert.ok(page.url().startsWith(appOrigin + '/'));
      await page.waitForFunction(() => typeof window.astilectron === 'object');
      assert.equal(await page.evaluate(() => typeof window.dialog.showOpenDialog), 'function');
      // Nothing outside the front-end folder is served.
      const status = await page.evaluate(async () => (await fetch('/../AppConfig.json')).status);
      assert.equal(status, 404);
    } finally {
      await app.stop();
    }
  });
