// Device requests as the mouse page makes them, timed in the page: from the call of the bridge
// (Quibra.getDPI, Quibra.setDPI) to its callback, through the bridge, the browser's pipe, the
// shell, the core and the simulated wired mouse at real time, 1 ms per report. Beside each run,
// the same requests' commands (the very reports the program wrote, read from the simulated
// bus's trace) as bare round trips on a handle of their own, timed inside the program's process
// by the simulated bus (hidsim's "roundTrips"): the device's own cost. Alone (one request at a
// time) and ten at once (the batch against ten bare runs). Goal: ratio at most 1.3. Last, the
// page's channel alone (a request no handler answers) against a bare GetDPI.
//
//   node bench/page_request.mjs [ITERATIONS]     (default 40; medians are printed)
//
// The real window on a private Xvfb with openbox when those are there, else headless.
// Environment: TOVI_BINARY, TOVI_HIDSIM (default: the build/default outputs).
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import './build_outputs.mjs';
const { startTovi, haveHeadful } = await import('../tests/e2e/lib/tovi.mjs');
const { simulated, frameShows, hidsim } = await import('../tests/e2e/lib/pages.mjs');

const iterations = Number(process.argv[2] ?? 40);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const dir = await mkdtemp(path.join(tmpdir(), 'tovi-bench-'));
const control = path.join(dir, 'hidsim.sock');
const headful = haveHeadful('openbox');
const app = await startTovi({ headful: headful ? { windowManager: 'openbox' } : undefined,
  env: { ...simulated('mouse.json', control), HIDSIM_FAST: '0' } });
try {
  const page = await app.page();
  await frameShows(page, 'mouse_game.html', 30000);
  await hidsim(control, { cmd: 'timeScale', scale: 1 });
  await hidsim(control, { cmd: 'latency', us: 1000 });
  const device = await page.evaluate(() => window.App.deviceID);
  await sleep(500);  // the page's own start-up requests are through

  // n requests started together in the page; the time until the last callback, in seconds.
  const inPage = (request, n) => page.evaluate(({ request, n, device }) => new Promise((resolve) => {
    const Quibra = window.Quibra;
    const dpi = { DPIs: [1, 2, 3, 4, 5, 6, 7, 8].map((l, i) => ({ Level: l, DPI: 400 * l, Value: i })), DPILevels: [0, 1, 2, 3] };
    let left = n;
    let failed = false;
    const t0 = performance.now();
    const done = (answer) => {
      if (answer == null || answer === false) failed = true;
      if (--left === 0) resolve(failed ? null : (performance.now() - t0) / 1000);
    };
    for (let i = 0; i < n; i++) {
      if (request === 'GetDPI') Quibra.getDPI(device, done);
      else Quibra.setDPI(device, dpi, done);
    }
  }), { request, n, device });

  // The reports one request writes, from the bus's trace.
  const commandsOf = async (request) => {
    await hidsim(control, { cmd: 'clearTrace' });
    if ((await inPage(request, 1)) === null) throw new Error(`${request} failed in the page`);
    const { trace } = await hidsim(control, { cmd: 'trace', clear: true });
    const writes = trace.filter((t) => t.delivered);
    if (!writes.length) throw new Error(`${request} wrote nothing`);
    return { path: writes[0].path, reports: writes.map((t) => t.bytes) };
  };

  console.log(`${headful ? 'headful' : 'headless'}, simulated mouse at 1 ms per report, ${iterations} iterations, medians:`);
  let bareGetDPI = null;
  for (const request of ['GetDPI', 'SetDPI']) {
    const { path: collection, reports } = await commandsOf(request);
    for (const n of [1, 10]) {
      const bare = [];
      const timed = [];
      for (let i = 0; i < iterations; i++) {
        const b = await hidsim(control, { cmd: 'roundTrips', path: collection, reports, times: n });
        // The bare replies reach the program's reader too; let them pass first.
        await sleep(5);
        const t = await inPage(request, n);
        if (t === null) throw new Error(`${request} failed in the page`);
        bare.push(b.seconds);
        timed.push(t);
        await sleep(5);
      }
      if (request === 'GetDPI' && n === 1) bareGetDPI = median(bare);
      const label = `${request} ${n === 1 ? 'alone' : 'ten at once'}`.padEnd(20);
      console.log(`${label} page ${(median(timed) / n * 1e3).toFixed(2)} ms  bare ${(median(bare) / n * 1e3).toFixed(2)} ms  ratio ${(median(timed) / median(bare)).toFixed(2)}`);
    }
  }

  // The page's channel alone: a request of a name the core does not know goes through the
  // bridge, the pipe, the shell and the dispatcher's look-up, and is answered with no work. What
  // it costs is on top of the device's round trip for every request the page makes.
  const channel = [];
  for (let i = 0; i < iterations; i++) {
    channel.push(await page.evaluate(() => new Promise((resolve) => {
      const t0 = performance.now();
      window.astilectron.sendMessage({ name: 'NoSuchRequest' }, () => resolve((performance.now() - t0) / 1000));
    })));
    await sleep(5);
  }
  console.log(`${'channel alone'.padEnd(20)} page ${(median(channel) * 1e3).toFixed(2)} ms  ` +
    `${(median(channel) / bareGetDPI).toFixed(2)} times a bare GetDPI (a lone request's ratio at most 1.3 leaves the channel 0.3)`);
} finally {
  await app.stop();
  await rm(dir, { recursive: true, force: true });
}
