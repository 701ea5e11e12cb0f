// The real program in its real window (a private X server with openbox) over simulated
// devices, for page tests that act as the user does and look at the whole screen.
//
//   const run = await openWindow({ scenario: 'mouse.json', dataFolder });
//   await run.control({ cmd: 'unplug', name: 'mouse' });   // the simulated bus's control socket
//   await run.app.screenshot('name');                      // the whole screen
//   await recordDialogs(run.page);                         // window.dialogsAsked: the file dialogs' filters
//   await run.close();
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { startTovi, haveTovi, haveHeadful } from './tovi.mjs';
import { hidsim, simulated, haveHidsim } from './pages.mjs';
import { until } from './wait.mjs';
import { scratchFolder } from './scratch.mjs';

export { until };

export const skipHeadful = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set') ||
  (!haveHeadful('openbox') && 'no Xvfb, xdotool, x11_probe or openbox');

// Starts the program headful and waits for the shell page's texts.
export async function openWindow({ scenario, dataFolder, env = {}, dialogAnswer } = {}) {
  const dir = await scratchFolder('tovi-headful-');
  const socket = path.join(dir, 'hidsim.sock');
  const app = await startTovi({
    headful: { windowManager: 'openbox' }, dataFolder, dialogAnswer, env: { ...simulated(scenario, socket), ...env },
  });
  const close = async () => {
    await app.stop();
    await rm(dir, { recursive: true, force: true });
  };
  try {
    const page = await app.page();
    await page.waitForFunction(() => window.App && window.App.multilang, null, { timeout: 60000 });
    return { app, page, socket, control: (command) => hidsim(socket, command), close };
  } catch (err) {
    await close();
    throw err;
  }
}

// The notifications the shell page shows (AlertifyJS), and their removal.
export const notices = (page) => page.locator('.ajs-message').allTextContents();

export async function noticeShows(page, text) {
  await until(`the notice "${text}"`, async () => (await notices(page)).includes(text));
}

export async function dismissNotices(page) {
  await page.evaluate(() => window.alertify.dismissAll());
  await page.waitForFunction(() => document.querySelectorAll('.ajs-message').length === 0);
}

// What the pages ask of the desktop's file dialogs from now on (window.dialogsAsked).
export async function recordDialogs(page) {
  await page.evaluate(() => {
    window.dialogsAsked = [];
    for (const kind of ['showOpenDialog', 'showSaveDialog']) {
      const show = window.dialog[kind].bind(window.dialog);
      window.dialog[kind] = (options) => {
        window.dialogsAsked.push({ kind, filters: options.filters });
        return show(options);
      };
    }
  });
}
