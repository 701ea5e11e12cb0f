// CPU that the browser spends on the window (every process of its group: browser, GPU,
// renderer, helpers) over SECONDS (default 20) while it is shown on the mouse page (whose
// device outline pulses), minimised, and hidden to the tray; on a private Xvfb with openbox and
// a tray host. Read from the kernel's own per-task figures (/proc/<pid>/task/<tid>/schedstat,
// time on a CPU in nanoseconds), so that a window of 20 s resolves far below 0.1 % of a core.
// Beside the shown window, the reference of the same run: a bare Chromium app window on the same
// display drawing only the device outline's pulse (the picture and the kit's animation, nothing
// else), measured the same way. Goals: shown at most the bare pulse (ratio at most 1.0); under
// 2 % of a core while minimised or hidden.
//
//   node bench/window_idle.mjs [SECONDS]
//
// Environment: TOVI_BINARY, TOVI_HIDSIM, TOVI_X11_PROBE, TOVI_TRAY_HOST (default: the
// build/default outputs), TOVI_CHROMIUM.
import { readFile, readdir, mkdtemp, writeFile, rm } from 'node:fs/promises';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';

import './build_outputs.mjs';
const { startTovi } = await import('../tests/e2e/lib/tovi.mjs');
const { simulated, frameShows } = await import('../tests/e2e/lib/pages.mjs');

const seconds = Number(process.argv[2] ?? 20);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Nanoseconds on a CPU so far of each process of the group (all its tasks), by its kind.
async function cpuTimes(group) {
  const out = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(f[2]) !== group) continue;
      const kind = ((await readFile(`/proc/${entry}/cmdline`, 'utf8')).match(/--type=([a-z-]+)/) ?? [, 'browser'])[1];
      let ns = 0;
      for (const task of await readdir(`/proc/${entry}/task`)) {
        ns += Number((await readFile(`/proc/${entry}/task/${task}/schedstat`, 'utf8')).split(' ')[0]);
      }
      out.set(entry, { kind, ns });
    } catch { /* ended meanwhile */ }
  }
  return out;
}

// Each window settles as long before it is measured: what it does at start-up (pictures decoded,
// the test tool's session let go) is not idle.
const settle = 4;

// Percent of one core the group used over the window, in total and by kind of process.
async function measure(label, group) {
  await sleep(settle * 1000);
  const before = await cpuTimes(group);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const after = await cpuTimes(group);
  const wall = (performance.now() - t0) * 1e6;
  const byKind = {};
  for (const [pid, { kind, ns }] of before) {
    byKind[kind] = (byKind[kind] ?? 0) + (((after.get(pid)?.ns ?? ns) - ns) / wall) * 100;
  }
  const total = Object.values(byKind).reduce((a, b) => a + b, 0);
  const parts = Object.entries(byKind).filter(([, v]) => v > 0.005).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ');
  console.log(`${label.padEnd(22)} ${total.toFixed(2).padStart(6)} % of a core   (${parts || 'nothing'})`);
  return total;
}

// A bare app window on the program's display that draws only the outline's pulse: the mouse
// page's outline picture at its place in a page of the same size, with the kit's style sheet.
async function barePulse(app) {
  const appFolder = path.join(app.dataFolder, 'resources', 'app');
  const [model] = (await readdir(path.join(appFolder, 'device'), { withFileTypes: true })).filter((d) => d.isDirectory());
  const page = path.join(app.home, 'pulse.html');
  await writeFile(page, `<!DOCTYPE html><html><head><link rel="stylesheet" href="file://${appFolder}/res/lib/quibra/css/quibra.css">
<style>body{background:#2b2b2b;margin:0}.device{width:540px;margin:150px auto}</style></head>
<body><div class="device"><img class="device-outline" src="file://${appFolder}/device/${model.name}/img/device_outline.png"></div></body></html>`);
  const args = [`--user-data-dir=${path.join(app.home, 'bare-profile')}`, '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-default-apps',
    '--disable-extensions', '--password-store=basic', '--window-size=1200,900', '--ozone-platform=x11',
    `--app=file://${page}`, ...(process.getuid() === 0 ? ['--no-sandbox', '--test-type'] : [])];
  const child = spawn(process.env.TOVI_CHROMIUM ?? 'chromium', args,
    // Its temporary files in the bench's folder: ended by force, it leaves its single-instance folder.
    { env: { ...process.env, DISPLAY: app.display, HOME: app.home, TMPDIR: dir }, stdio: 'ignore', detached: true });
  return child;
}

const dir = await mkdtemp(path.join(tmpdir(), 'tovi-bench-'));
const app = await startTovi({ headful: { windowManager: 'openbox' }, trayHost: true,
  env: simulated('mouse.json', path.join(dir, 'hidsim.sock')) });
try {
  const page = await app.page();
  await frameShows(page, 'mouse_game.html', 30000);
  const group = await app.browserPid();
  const window = (await app.x11('windows', group)).find((w) => w.width > 100);
  // The controls' places are read first; then the test tool lets go of the browser, whose
  // attached session alone keeps it drawing now and then (half a percent of a core and more
  // while minimised), and the window is worked from outside only.
  const places = {};
  for (const selector of ['.header-controls-minimize', '.header-controls-close']) {
    places[selector] = await page.$eval(selector, (e) => { const b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; });
  }
  await (await app.browser()).close();
  const press = async (selector) => {
    const r = places[selector];
    await app.xdotool('mousemove', Math.round(window.x + r[0]), Math.round(window.y + r[1]), 'click', 1);
  };
  console.log(`window CPU over ${seconds} s after ${settle} s to settle:`);
  const shown = await measure('shown (mouse page)', group);
  // The program's window leaves the screen while the bare pulse is measured.
  await press('.header-controls-minimize');
  const bare = await barePulse(app);
  const pulse = await measure('bare pulse window', bare.pid);
  try { process.kill(-bare.pid, 'SIGTERM'); } catch { /* ended */ }
  await sleep(1000);
  console.log(`shown / bare pulse: ratio ${(shown / pulse).toFixed(2)}`);
  await app.secondStart([]);
  await sleep(1000);
  await press('.header-controls-minimize');
  await measure('minimised', group);
  await app.secondStart([]);
  await sleep(1000);
  await measure('shown again', group);
  await press('.header-controls-close');
  await measure('hidden to the tray', group);
} finally {
  await app.secondStart(['-k']);
  await sleep(2000);
  await app.stop();
  await rm(dir, { recursive: true, force: true });
}
