// CPU that the browser spends on the window (every process of its group: browser, GPU,
// renderer, helpers) over SECONDS (default 5) while it is shown on the mouse page (whose
// device outline pulses), minimised, and hidden to the tray; on a private Xvfb with openbox and
// a tray host. Goal: next to nothing (under 2 % of a core) while minimised or hidden.
//
//   node bench/window_idle.mjs [SECONDS]
//
// Environment: TOVI_BINARY, TOVI_HIDSIM, TOVI_X11_PROBE, TOVI_TRAY_HOST (default: the
// build/default outputs).
import { readFile, readdir, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.join(repo, 'build', 'default');
process.env.TOVI_BINARY ??= path.join(build, 'core', 'tovi');
process.env.TOVI_HIDSIM ??= path.join(build, 'tests', 'hidsim', 'libhidsim_preload.so');
process.env.TOVI_X11_PROBE ??= path.join(build, 'tests', 'x11_probe');
process.env.TOVI_TRAY_HOST ??= path.join(build, 'tests', 'tray_host');
const { startTovi } = await import('../tests/e2e/lib/tovi.mjs');
const { simulated, frameShows } = await import('../tests/e2e/lib/pages.mjs');

const seconds = Number(process.argv[2] ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Clock ticks (1/100 s) used so far by each process of the group, by its kind.
async function ticks(group) {
  const out = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(f[2]) !== group) continue;
      const kind = ((await readFile(`/proc/${entry}/cmdline`, 'utf8')).match(/--type=([a-z-]+)/) ?? [, 'browser'])[1];
      out.set(entry, { kind, ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* ended meanwhile */ }
  }
  return out;
}

async function measure(label, group) {
  await sleep(1000);
  const before = await ticks(group);
  await sleep(seconds * 1000);
  const after = await ticks(group);
  const byKind = {};
  for (const [pid, { kind, ticks: t }] of before) {
    byKind[kind] = (byKind[kind] ?? 0) + ((after.get(pid)?.ticks ?? t) - t) / seconds;
  }
  const total = Object.values(byKind).reduce((a, b) => a + b, 0);
  const parts = Object.entries(byKind).filter(([, v]) => v > 0).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
  console.log(`${label.padEnd(22)} ${total.toFixed(1).padStart(5)} % of a core   (${parts || 'nothing'})`);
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
  console.log(`window CPU over ${seconds} s after 1 s to settle:`);
  await measure('shown (mouse page)', group);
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
}
