// Start of the real program as the user meets it: from the start of `tovi` (simulated wired
// mouse, a later start: front-end and browser profile in place) to the first click that the
// mouse page takes, its Advance tab, clicked from outside (xdotool) where the tab will be, over
// and over, from the start on. Beside it in turns, the reference of the same run: a bare
// Chromium app window with the same profile arguments and size, opening the same index page
// from file://, from its start to its first paint. Headful, on a private Xvfb with openbox.
// Goal: ratio at most 1.2.
//
//   node bench/first_click.mjs [PAIRS]        (default 7; medians and the median ratio)
//
// When the click was taken is the moment the mouse page showed its Advance panel, seen by a
// script of the bench's own in each new document (not the document's first input: a click made
// while the page still loads reaches a document without handlers, and nothing happens). The
// bare window's first paint is read after the event. Environment: TOVI_BINARY, TOVI_HIDSIM,
// TOVI_CHROMIUM.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { repo } from './build_outputs.mjs';
const { startDisplay, debuggingAddress, profileFolder } = await import('../tests/e2e/lib/tovi.mjs');
const { chromium } = await import('playwright-core');

const pairs = Number(process.argv[2] ?? 7);
const browser = process.env.TOVI_CHROMIUM ?? 'chromium';
const scenario = path.join(repo, 'tests', 'hidsim', 'scenarios', 'demo.json');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const run = (file, args, env) => new Promise((resolve, reject) =>
  execFile(file, args, { env }, (err, out) => (err ? reject(err) : resolve(out))));

const screen = await startDisplay({ windowManager: 'openbox' });
const home = await mkdtemp(path.join(tmpdir(), 'tovi-first-click-'));
// Both programs and their browsers keep their temporary files in `home`: a browser ended by force
// leaves its single-instance folder behind.
const env = { ...screen.env, HOME: home, TMPDIR: path.join(home, 'tmp'), APPDATA: path.join(home, 'appdata'), XDG_RUNTIME_DIR: path.join(home, 'run'),
  DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}`, LD_PRELOAD: process.env.TOVI_HIDSIM,
  HIDSIM_SCENARIO: scenario };
await run('mkdir', ['-m', '700', '-p', env.XDG_RUNTIME_DIR, env.TMPDIR]);
const dataFolder = path.join(home, 'data');

// The debugging address the browser wrote into its profile.
async function addressOf(profile) {
  for (let i = 0; i < 500; i++) {
    const address = await debuggingAddress(profile);
    if (address) return address.url;
    await sleep(20);
  }
  throw new Error('the browser opened no debugging port');
}

async function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await new Promise((r) => child.once('exit', r));
  clearTimeout(timer);
}

// In each new document: when the Advance panel is first shown (the page took the click).
function noteTaken() {
  window.__clickWatched = true;
  // From the document's creation on, whatever runs first: a class change anywhere, as the panel
  // is shown by taking its "hidden" away.
  const observer = new MutationObserver(() => {
    const panel = document.getElementById('set_advance');
    if (!panel || panel.classList.contains('hidden') || window.__clickTaken) return;
    window.__clickTaken = performance.timeOrigin + performance.now();
    observer.disconnect();
  });
  observer.observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
}

// One start of the program; clicks at `at` ([x, y] on the screen) from the start on. Answers
// the milliseconds from the start to the first click the mouse page took, and where the tab is.
async function startProgram(at) {
  const profile = profileFolder(dataFolder);
  await rm(path.join(profile, 'DevToolsActivePort'), { force: true });
  const started = performance.timeOrigin + performance.now();
  const child = spawn(process.env.TOVI_BINARY, ['-r', dataFolder],
    { env: { ...env, TOVI_TEST_BROWSER_ARGS: '--remote-debugging-port=0' }, stdio: 'ignore', detached: true });
  // One clicking process for the whole start (a process started for every click loaded the
  // machine the program starts on): a click every 10 ms where the tab will be.
  const clicker = at && spawn('xdotool', ['mousemove', String(at[0]), String(at[1]), 'click', '--repeat', '100000', '--delay', '10', '1'],
    { env, stdio: 'ignore' });
  try {
    const cdp = await chromium.connectOverCDP(await addressOf(profile));
    try {
      const page = await waitForPage(cdp, 'http://tovi.invalid/');
      await page.addInitScript(noteTaken);
      // Once the mouse page in the frame `main` has the Advance tab, shown (or only there): what
      // the bench's script saw in that same document.
      const seen = (selector) => (page.frame({ name: 'main' })?.evaluate((s) => (document.querySelector(s)
        ? { watched: !!window.__clickWatched, taken: window.__clickTaken ?? null } : null), selector) ?? Promise.resolve(null))
        .catch(() => null);
      const wanted = at ? '#set_advance:not(.hidden)' : '#set_tab_advance';
      let shown = null;
      for (let i = 0; i < 3000 && !(shown = await seen(wanted)); i++) await sleep(10);
      if (!at) {
        const frame = page.frame({ name: 'main' });
        const box = await frame.$eval('#set_tab_advance', (e) => { const b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; });
        const offset = await page.$eval('#main', (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top]; });
        // The window comes on the screen once its page has drawn, which may be after the tab is there.
        const pid = String(await browserPid(child.pid));
        let window;
        for (let i = 0; i < 3000 && !window; i++) {
          window = JSON.parse(await run(process.env.TOVI_X11_PROBE, ['windows', pid], env)).find((w) => w.mapped && w.width > 100 && w.x > -30000);
          if (!window) await sleep(10);
        }
        return { at: [Math.round(window.x + offset[0] + box[0]), Math.round(window.y + offset[1] + box[1])] };
      }
      if (!shown) throw new Error('the mouse page never showed its Advance panel');
      const { watched, taken } = shown;
      // The bench's script came too late for this document (the debugging connection was slow
      // to open): the start is not counted.
      if (!watched) return { ms: null };
      if (taken === null) throw new Error('the mouse page took no click');
      return { ms: taken - started };
    } finally {
      await cdp.close().catch(() => {});
    }
  } finally {
    if (clicker) await ended(clicker);
    await ended(child);
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone with it */ }
  }
}

async function browserPid(parent) {
  const stat = await run('ps', ['-o', 'pid=', '--ppid', String(parent)]);
  return Number(stat.trim().split(/\s+/)[0]);
}

async function waitForPage(cdp, prefix) {
  for (let i = 0; i < 3000; i++) {
    for (const context of cdp.contexts()) {
      for (const p of context.pages()) if (p.url().startsWith(prefix)) return p;
    }
    await sleep(10);
  }
  throw new Error(`no page on ${prefix}`);
}

// One start of the bare app window on the program's index page: milliseconds to its first paint.
async function startBare() {
  const profile = path.join(home, 'bare-profile');
  await rm(path.join(profile, 'DevToolsActivePort'), { force: true });
  const index = `file://${path.join(dataFolder, 'resources', 'app', 'index.html')}`;
  const args = [`--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-default-apps',
    '--disable-extensions', '--disable-features=Translate,MediaRouter', '--password-store=basic',
    '--hide-crash-restore-bubble', '--window-size=1200,900', '--disable-site-isolation-trials',
    '--renderer-process-limit=1', '--ozone-platform=x11', `--app=${index}`, '--remote-debugging-port=0',
    ...(process.getuid() === 0 ? ['--no-sandbox', '--test-type'] : [])];
  const started = performance.timeOrigin + performance.now();
  const child = spawn(browser, args, { env: { ...screen.env, HOME: home, TMPDIR: env.TMPDIR }, stdio: 'ignore', detached: true });
  try {
    const cdp = await chromium.connectOverCDP(await addressOf(profile));
    try {
      const page = await waitForPage(cdp, 'file://');
      for (let i = 0; i < 3000; i++) {
        const painted = await page.evaluate(() => {
          const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
          return paint ? performance.timeOrigin + paint.startTime : null;
        }).catch(() => null);
        if (painted !== null) return painted - started;
        await sleep(10);
      }
      throw new Error('the bare window never painted');
    } finally {
      await cdp.close().catch(() => {});
    }
  } finally {
    await ended(child);
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone with it */ }
  }
}

try {
  // Not counted: the first start restores the front-end and makes the profile, and tells where
  // the tab is drawn; the bare window's profile is made too.
  const { at } = await startProgram(null);
  await startBare();
  const program = [];
  const bare = [];
  const ratios = [];
  for (let i = 0; i < pairs; i++) {
    let p = null;
    for (let tries = 0; p === null && tries < 3; tries++) {
      p = (await startProgram(at)).ms;
      if (p === null) console.error('a start not counted: the mouse page was there before the bench could watch it');
    }
    if (p === null) throw new Error('the bench could not watch the mouse page in three starts');
    const b = await startBare();
    program.push(p);
    bare.push(b);
    ratios.push(p / b);
  }
  console.log(`start to the first click taken (Advance tab): ${median(program).toFixed(0)} ms   ` +
    `bare window's first paint of the index page: ${median(bare).toFixed(0)} ms   ratio ${median(ratios).toFixed(2)}   (${pairs} pairs, medians)`);
} finally {
  await screen.stop();
  // A browser's helper may still be writing into its profile as it ends: the removal tries again.
  await rm(home, { recursive: true, force: true, maxRetries: 10 });
}
