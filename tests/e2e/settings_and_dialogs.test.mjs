// The user's settings and files around the shell page: a language chosen before the settings
// have arrived keeps every other setting, a file dialog that cannot be shown is told to the
// user, and quitting while a dialog or the desktop's mouse settings are open ends the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, rm, writeFile, mkdir, chmod } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import { frameShows, haveHidsim, simulated } from './lib/pages.mjs';
import { until, PATIENCE } from './lib/wait.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');
// The browser itself, not Debian's launcher script, so that PATH may hold nothing else.
const CHROMIUM = '/usr/lib/chromium/chromium';
const NO_BUS = 'unix:path=/nonexistent/bus'; // no desktop portal either

async function shellReady(page) {
  await page.waitForFunction(() => window.App && window.App.multilang, null, { timeout: 60000 });
}

// The mouse page as it shows at start, at the window's own size; its key profile import
// button opens the open-file dialog.
async function openMousePage(page) {
  await page.setViewportSize({ width: 1200, height: 900 });
  await shellReady(page);
  await frameShows(page, 'mouse_game.html');
  const frame = page.frame({ name: 'main' });
  await frame.waitForFunction(() => window.MouseConfig && window.MouseConfig.keyCurrent.length === 4);
  return frame;
}

// A folder of programs that stand in for the desktop's: each writes its process id to
// <name>.pid and stays open until it is closed.
async function standIns(names) {
  const bin = await scratchFolder('tovi-bin-');
  for (const name of names) {
    const pidFile = path.join(bin, `${name}.pid`);
    await writeFile(path.join(bin, name),
      `#!/bin/sh\necho $$ > '${pidFile}.new'\n/bin/mv '${pidFile}.new' '${pidFile}'\nexec /bin/sleep 600\n`);
    await chmod(path.join(bin, name), 0o755);
  }
  return bin;
}

// Ends what a failed test left open.
async function endStandIns(bin) {
  for (const name of ['zenity', 'gnome-control-center']) {
    const pidFile = path.join(bin, `${name}.pid`);
    if (!existsSync(pidFile)) continue;
    const pid = Number((await readFile(pidFile, 'utf8')).trim());
    if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Ends with a second start carrying -k while the stand-in is open; the program must end by
// itself and take the stand-in with it.
async function quitWhileOpen(app, pidFile) {
  const pid = Number(await until('the stand-in to open', async () =>
    existsSync(pidFile) && (await readFile(pidFile, 'utf8')).trim()));
  assert.ok(alive(pid));
  const ended = app.exited.then(({ code }) => ({ code }));
  const secondCode = await app.secondStart(['-k']);
  let timer;
  const outcome = await Promise.race([
    ended,
    new Promise((r) => { timer = setTimeout(() => r({ code: 'still running' }), PATIENCE); }),
  ]);
  clearTimeout(timer);
  assert.deepEqual(outcome, { code: 0 }, `second start ended with ${secondCode}`);
  await until('the stand-in to be closed', async () => !alive(pid));
}

test('a language chosen before the settings arrived is stored with every other setting kept',
  { skip, timeout: 180000 }, async () => {
    const dataFolder = await scratchFolder('tovi-data-');
    const settings = {
      AppName: 'My Tovi', Version: '3.4', Homepage: '', WindowWidth: 1200, WindowHeight: 900,
      Language: 'tr', AutoRun: true, FuzzyModel: false, ModelSelect: 'kept',
    };
    await writeFile(path.join(dataFolder, 'AppConfig.json'), JSON.stringify(settings));
    const app = await startTovi({ dataFolder, env: simulated('none.json') });
    try {
      const page = await app.page();
      await shellReady(page);
      // From the next load on, the core is slow to answer the settings: the page's requests
      // for them are held until the test lets them through (as while the core waits for its
      // ready step).
      await page.context().addInitScript(() => {
        const held = [];
        let shell;
        window.__settingsRequests = () => held.length;
        window.__answerSettings = () => { window.__released = true; while (held.length) held.shift()(); };
        Object.defineProperty(window, 'astilectron', {
          configurable: true,
          get() { return shell; },
          set(value) {
            const send = value.sendMessage;
            value.sendMessage = (message, callback) => {
              if (message && message.name === 'LoadAppConfig' && !window.__released) {
                held.push(() => send(message, callback));
              } else {
                send(message, callback);
              }
            };
            shell = value;
          },
        });
      });
      await page.reload();
      await page.waitForFunction(() => window.__settingsRequests && window.__settingsRequests() > 0);

      // The user picks English with the keyboard: it is the option below Turkish. The page takes
      // the choice by asking for the settings again.
      const asked = await page.evaluate(() => window.__settingsRequests());
      await page.click('#language_select');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => window.__settingsRequests() > n, asked);
      assert.deepEqual(JSON.parse(await readFile(path.join(dataFolder, 'AppConfig.json'), 'utf8')),
        settings, 'nothing is saved before the settings arrived');

      const reloaded = page.waitForEvent('load');
      await page.evaluate(() => window.__answerSettings());
      await reloaded;
      await page.evaluate(() => window.__answerSettings());
      await shellReady(page);
      assert.equal(await page.evaluate(() => $('#language_select').val()), 'en');
      assert.deepEqual(JSON.parse(await readFile(path.join(dataFolder, 'AppConfig.json'), 'utf8')),
        { ...settings, Language: 'en' });
      assert.equal(await page.title(), 'My Tovi');
    } finally {
      await app.stop();
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

test('an import with no file dialog program tells the user', { skip, timeout: 180000 }, async () => {
  const bin = await scratchFolder('tovi-bin-'); // PATH with nothing in it
  const app = await startTovi({
    env: { ...simulated('mouse.json'), PATH: bin, TOVI_CHROMIUM: CHROMIUM, DBUS_SESSION_BUS_ADDRESS: NO_BUS },
  });
  try {
    const page = await app.page();
    const frame = await openMousePage(page);
    await frame.click('#key_import');
    const note = page.locator('.ajs-message');
    await note.first().waitFor();
    assert.deepEqual(await note.allTextContents(),
      ['No file dialog can be shown. Please install zenity or a desktop portal.']);
    await page.screenshot({ path: path.join(app.home, 'no-dialog.png') });
  } finally {
    await app.stop();
    await rm(bin, { recursive: true, force: true });
  }
});

test('quitting while a file dialog is open closes it and ends the program', { skip, timeout: 180000 }, async () => {
  const bin = await standIns(['zenity']);
  const app = await startTovi({
    env: { ...simulated('none.json'), PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: NO_BUS },
  });
  try {
    const page = await app.page();
    await shellReady(page);
    // The open dialog as the pages' import opens it (what the user sees is tested above).
    await page.evaluate(() => {
      window.dialog.showOpenDialog({ title: 'Open', filters: [{ name: 'Key Profile Files', extensions: ['kpf'] }] });
    });
    await quitWhileOpen(app, path.join(bin, 'zenity.pid'));
  } finally {
    await app.stop();
    await endStandIns(bin);
    await rm(bin, { recursive: true, force: true });
  }
});

test('quitting while the desktop\'s mouse settings are open closes them and ends the program',
  { skip, timeout: 180000 }, async () => {
    const bin = await standIns(['gnome-control-center']);
    const app = await startTovi({ env: { ...simulated('none.json'), PATH: `${bin}:${process.env.PATH}` } });
    try {
      const page = await app.page();
      await shellReady(page);
      // No page of this front-end asks for them; the request goes through the page's bridge.
      await page.evaluate(() => window.astilectron.sendMessage({ name: 'OpenMouseProperties' }));
      await quitWhileOpen(app, path.join(bin, 'gnome-control-center.pid'));
    } finally {
      await app.stop();
      await endStandIns(bin);
      await rm(bin, { recursive: true, force: true });
    }
  });
