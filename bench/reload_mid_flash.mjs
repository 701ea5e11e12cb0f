// A page loaded anew during a firmware flash, as the user meets it when picking another language
// mid-flash: from the change to the reloaded shell page's first shown progress, against the same
// reload of the same page in the same run with no flash under way (from the change to the
// footer's firmware line, drawn by the same call). Twice mid-flash: the flash held on the
// simulated bus part-way (its writing thread waits inside hid_write, holding the boot loader,
// its lock and the upgrade's worker, for the whole reload), and the flash running freely (the
// bus slowed so it lasts past the reload; a reload the flash did not outlast is not counted).
// Beside each, the reloaded page's own first requests timed in the page, from the bridge's
// call to its callback (the same channel and core for all three), its files (Resource Timing),
// and after the reload a series of GetDeviceList and of a request no handler answers (the
// channel alone) in the settled page. Real program, headful on a private Xvfb with openbox,
// simulated receiver and wired mouse (HIDSIM_FAST), mouse chip image of 0x8000 bytes.
// Goal: the reload mid-flash at most 1.2 times the one without.
//
//   node bench/reload_mid_flash.mjs [ROUNDS]     (default 7: each round one reload of each
//                                                 kind, in turns; medians are printed)
//
// Environment: TOVI_BINARY, TOVI_HIDSIM, TOVI_X11_PROBE (default: the build/default outputs);
// RELOAD_FLASH_LATENCY_US, the bus's latency per reply while the flash runs freely (default 10000,
// a tenth of it in fast mode: the flash then lasts a few seconds); RELOAD_VERBOSE=1 prints each
// reload's figures on stderr.
import { mkdir, writeFile, rm } from 'node:fs/promises';
import path from 'node:path';

import './build_outputs.mjs';
const { startTovi, haveHeadful } = await import('../tests/e2e/lib/tovi.mjs');
const { simulated, hidsim, prepareDataFolder, frameShows, heldOn } = await import('../tests/e2e/lib/pages.mjs');
const { scratchFolder } = await import('../tests/e2e/lib/scratch.mjs');

const rounds = Number(process.argv[2] ?? 7);
const latencyUs = Number(process.env.RELOAD_FLASH_LATENCY_US ?? 10000);
const MODEL = '0x00710243';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '-');

if (!haveHeadful('openbox')) throw new Error('needs Xvfb, xdotool, x11_probe and openbox');

// The mouse chip's application image: its identity (FWID, release 0x0302) at 0x0010.
function firmwareImage(size = 0x8000) {
  const image = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) image[i] = (i * 7 + (i >> 8)) & 0xFF;
  image.writeUInt32LE(0x00710243, 0x10);
  image.writeUInt16BE(0x0302, 0x14);
  return image;
}
// 11 loader writes a 256-byte piece over the first half of the progress, after a few writes
// that tell what the loader is (two pieces' worth allowed): the hold that stops the flash at
// `percent`.
const writesToProgress = (percent) => 11 * (Math.ceil((percent * 0x8000) / 50 / 256) + 2);

// In every top document from its first line: when the bridge came, each request the page makes
// (sent, answered), each push it is handed, and when the footer first shows the firmware line and
// the progress; `changed` is the moment the language was changed in the document before, and
// `progressBefore` the progress that document showed then.
function watchReload() {
  if (window.top !== window) return;
  const now = () => performance.timeOrigin + performance.now();
  const b = window.__bench = { origin: performance.timeOrigin, changed: Number(sessionStorage.getItem('benchChanged')) || null,
    requests: [], pushes: [], marks: {}, progressBefore: sessionStorage.getItem('benchProgress') };
  const mark = (name) => { if (b.marks[name] === undefined) b.marks[name] = now(); };
  document.addEventListener('astilectron-ready', () => {
    mark('bridge');
    const shell = window.astilectron;
    const send = shell.sendMessage;
    shell.sendMessage = (message, callback) => {
      const r = { name: message && message.name, sent: now(), answered: null };
      b.requests.push(r);
      send.call(shell, message, typeof callback === 'function'
        ? (answer) => { r.answered = now(); callback(answer); } : callback);
    };
    const listen = shell.onMessage;
    shell.onMessage = (listener) => listen.call(shell, (message) => {
      b.pushes.push({ name: message && message.name, at: now(), progress: message && message.payload && message.payload.Progress });
      listener(message);
    });
  });
  document.addEventListener('DOMContentLoaded', () => {
    mark('domContentLoaded');
    const version = document.getElementById('firmware_version');
    const offer = document.getElementById('firmware_upgrade');
    const note = () => {
      if (version.textContent) mark('version');
      const shown = /(\d+)%$/.exec(offer.textContent);
      if (shown && !offer.classList.contains('hidden') && b.marks.progress === undefined) {
        mark('progress');
        b.progressShown = Number(shown[1]);
      }
    };
    for (const e of [version, offer]) new MutationObserver(note).observe(e, { childList: true, characterData: true, subtree: true, attributes: true });
  });
}

const dataFolder = await prepareDataFolder(async (folder) => {
  const dir = path.join(folder, 'resources', 'app', 'device', MODEL, 'data');
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, 'firmware.bin'), firmwareImage());
});
const socket = path.join(await scratchFolder('tovi-bench-reload-'), 'hidsim.sock');
const control = (command) => hidsim(socket, command);
const app = await startTovi({ headful: { windowManager: 'openbox' }, dataFolder,
  env: simulated(path.join('upgrade', 'receiver_and_mouse_boot_loader.json'), socket) });

// Polls the page (its document may change under it) until `check` answers something.
async function poll(page, what, check, arg, limitMs = 60000) {
  const until = Date.now() + limitMs;
  for (;;) {
    const v = await page.evaluate(check, arg).catch(() => null);
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

const mouseBack = (page) => poll(page, 'the mouse back from its flash', () => !App.upgrade && App.deviceID &&
  App.devices[App.deviceID] && App.devices[App.deviceID].HID.UsagePage !== 0xFF0E &&
  document.getElementById('main').contentWindow.location.pathname === '/mouse_game.html' &&
  document.getElementById('firmware_version').textContent !== '');

let language = 'tr';
// One reload by a language change; answers what the reloaded page recorded, once it shows the
// mark (`progress` or `version`).
async function reload(page, until) {
  language = language === 'tr' ? 'en' : 'tr';
  const changed = await page.evaluate((lang) => {
    const at = performance.timeOrigin + performance.now();
    sessionStorage.setItem('benchChanged', String(at));
    const offer = document.getElementById('firmware_upgrade');
    const m = /(\d+)%$/.exec(offer.textContent);
    sessionStorage.setItem('benchProgress', m && !offer.classList.contains('hidden') ? m[1] : '');
    $('#language_select').val(lang).trigger('change');
    return at;
  }, language);
  return poll(page, `the reloaded page's ${until}`, ({ m, changed }) => {
    const b = window.__bench;
    if (!b || b.changed !== changed || b.marks[m] === undefined) return null;
    const files = performance.getEntriesByType('resource').map((r) => ({ name: r.name, start: r.startTime, end: r.responseEnd }));
    return { ...b, files };
  }, { m: until, changed });
}

// n requests one after another in the settled page, each timed from the call to its callback.
const requestTimes = (page, name, n) => page.evaluate(({ name, n }) => new Promise((resolve) => {
  const times = [];
  const one = () => {
    if (times.length === n) return resolve(times);
    const t0 = performance.now();
    window.astilectron.sendMessage({ name }, () => { times.push(performance.now() - t0); one(); });
  };
  one();
}), { name, n });

const startFlash = (page) => page.evaluate(() => $('#firmware_upgrade_button').trigger('click'));
// The footer shows the flash's progress, at least `percent`.
const progressShown = (page, percent) => poll(page, 'the progress', (least) => {
  const offer = document.getElementById('firmware_upgrade');
  const m = /(\d+)%$/.exec(offer.textContent);
  return App.upgrade && !offer.classList.contains('hidden') && m && Number(m[1]) >= least;
}, percent);

const samples = { none: [], held: [], free: [] };
const series = { none: { list: [], channel: [] }, held: { list: [], channel: [] } };
let notCounted = 0;
const flashes = [];  // click to the mouse back, flash running freely
try {
  const page = await app.page();
  await page.addInitScript(watchReload);
  await frameShows(page, 'mouse_game.html');
  await mouseBack(page);

  const kinds = ['none', 'held', 'free'];
  for (let round = -1; round < rounds; round++) {
    for (const kind of kinds) {
      let sample;
      if (kind === 'none') {
        sample = await reload(page, 'version');
        await mouseBack(page);
        if (round >= 0) {
          await sleep(1000);  // the mouse page's own first requests are through
          series.none.list.push(...await requestTimes(page, 'GetDeviceList', 10));
          series.none.channel.push(...await requestTimes(page, 'NoSuchRequest', 10));
        }
      } else if (kind === 'held') {
        await control({ cmd: 'hold', name: 'loader', writes: writesToProgress(30) });
        await startFlash(page);
        await heldOn(control, 'loader');
        await progressShown(page, 30);
        sample = await reload(page, 'progress');
        if (round >= 0) {
          await sleep(1000);
          series.held.list.push(...await requestTimes(page, 'GetDeviceList', 10));
          series.held.channel.push(...await requestTimes(page, 'NoSuchRequest', 10));
        }
        // Still held: the whole reload and the series above ran while the flash stood still.
        if ((await control({ cmd: 'release', name: 'loader' })).released !== 1) throw new Error('the flash was not held throughout');
        await mouseBack(page);
      } else {
        await control({ cmd: 'latency', us: latencyUs });
        const begun = Date.now();
        await startFlash(page);
        await progressShown(page, 5);
        // The device shown: with its progress while the flash still runs, else the flash ended first.
        sample = await reload(page, 'version');
        const still = sample.marks.progress !== undefined && sample.progressShown < 100;
        await mouseBack(page);
        flashes.push(Date.now() - begun);
        await control({ cmd: 'latency', us: 0 });
        if (!still) {
          notCounted += 1;
          console.error('a reload not counted: the flash ended before the reloaded page showed its progress');
          continue;
        }
      }
      if (process.env.RELOAD_VERBOSE) console.error(kind, round, JSON.stringify(summary(sample, kind === 'none' ? 'version' : 'progress')));
      if (round >= 0) samples[kind].push(sample);
    }
  }
} finally {
  await app.stop();
  await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// Per reload: milliseconds from the change, and the reloaded page's first requests.
function summary(s, until) {
  const first = (name) => s.requests.find((r) => r.name === name);
  const took = (name) => { const r = first(name); return r && r.answered ? r.answered - r.sent : NaN; };
  const lastFile = Math.max(...s.files.map((f) => f.end));
  return {
    total: s.marks[until] - s.changed,
    document: s.origin - s.changed,                // the old page's save, then the navigation
    domContentLoaded: s.marks.domContentLoaded - s.origin,
    bridge: s.marks.bridge - s.origin,
    // Mid-flash the page's first progress: the one told before its first device list, or one
    // the flash sent meanwhile.
    firstPush: (s.pushes.find((p) => p.name === 'UpgradeProgress')?.at ?? NaN) - s.origin,
    shown: s.marks[until] - s.origin,
    files: s.files.length,
    filesDone: lastFile,
    fileMedian: median(s.files.map((f) => f.end - f.start)),
    LoadAppConfig: took('LoadAppConfig'),
    GetDeviceList: took('GetDeviceList'),
    progressBefore: Number(s.progressBefore),
    progressShown: s.progressShown ?? NaN,
  };
}

const rows = {
  none: samples.none.map((s) => summary(s, 'version')),
  held: samples.held.map((s) => summary(s, 'progress')),
  free: samples.free.map((s) => summary(s, 'progress')),
};
const col = (kind, key) => median(rows[kind].map((r) => r[key]));
console.log(`headful, simulated receiver and mouse (HIDSIM_FAST), ${rounds} rounds, medians` +
  `${notCounted ? ` (${notCounted} free-flash reloads not counted)` : ''}:`);
console.log(`${''.padEnd(34)}${'no flash'.padStart(12)}${'flash held'.padStart(12)}${'flash free'.padStart(12)}`);
const line = (label, key) => console.log(`${label.padEnd(34)}${['none', 'held', 'free'].map((k) => ms(col(k, key)).padStart(12)).join('')}`);
line('change to shown (version/progress)', 'total');
line('  change to new document', 'document');
line('  document to DOMContentLoaded', 'domContentLoaded');
line('  document to bridge', 'bridge');
line('  document to first progress push', 'firstPush');
line('  document to shown', 'shown');
line('  document to last file', 'filesDone');
line('  a file, median', 'fileMedian');
line('first LoadAppConfig, call to answer', 'LoadAppConfig');
line('first GetDeviceList, call to answer', 'GetDeviceList');
const asked = new Set(Object.values(samples).flat().flatMap((s) => s.requests.filter((r) => r.sent < s.marks.version).map((r) => r.name)));
console.log(`a reload's files: ${col('none', 'files')} / ${col('held', 'files')} / ${col('free', 'files')}; ` +
  `its requests until shown: ${[...asked].join(', ')}`);
console.log(`flash running freely: ${median(flashes) / 1000} s from the click to the mouse back; progress at the change ` +
  `${col('free', 'progressBefore')} %, first shown by the reloaded page ${col('free', 'progressShown')} % ` +
  `(held: ${col('held', 'progressBefore')} % and ${col('held', 'progressShown')} %)`);
const settled = (k) => `GetDeviceList ${median(series[k].list).toFixed(1)} ms, channel alone ${median(series[k].channel).toFixed(1)} ms`;
console.log(`settled page, no flash:   ${settled('none')}`);
console.log(`settled page, flash held: ${settled('held')}`);
console.log(`ratio mid-flash / without (change to shown): held ${(col('held', 'total') / col('none', 'total')).toFixed(2)}, ` +
  `free ${(col('free', 'total') / col('none', 'total')).toFixed(2)} (goal at most 1.2)`);
