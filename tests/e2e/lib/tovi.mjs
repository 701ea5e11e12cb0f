// Starts the real `tovi` binary for a test and attaches Playwright to its window.
//
//   const app = await startTovi({ dataFolder, args: ['-s'] });
//   const page = await app.page();          // the window's page on http://tovi.invalid/
//   ...
//   const code = await app.stop();          // ends the program, answers its exit code
//
// The program itself never opens a port; tests add one through TOVI_TEST_BROWSER_ARGS,
// together with headless mode. Everything the program keeps per user (runtime folder of the
// single-instance lock, application data) lives in a temporary folder of the test.
//
// Headful: startTovi({ headful: { windowManager: 'openbox' } }) runs the program's real window
// on a private X server (Xvfb, display number chosen by the server itself) with that window
// manager (or none), at the window's real size; app.x11('windows', pid), app.xdotool(...),
// app.screenshot(name) and app.browserPid() look at it from outside. With `trayHost: true` a
// private session bus with a tray host is there too (app.clickTray() clicks the program's
// icon; trayHost: 'later' and app.startTrayHost() bring the host after the program); without it
// there is no session bus, so no tray.
import { spawn, execFile } from 'node:child_process';
import { rm, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { until, PATIENCE } from './wait.mjs';
import { scratchFolder } from './scratch.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const appOrigin = 'http://tovi.invalid';

// Playwright attaches to a window whose page is still loading. A frame's navigation request
// that arrives before Playwright has the page's frame tree is booked on the top frame, which then
// counts as navigating for good, and every later action would wait for that navigation to end.
// The tests wait for what they need themselves.
process.env.PLAYWRIGHT_SKIP_NAVIGATION_CHECK ??= '1';

// The binary under test: TOVI_BINARY, else the default build.
export function toviBinary() {
  return process.env.TOVI_BINARY || path.join(repoRoot, 'build', 'default', 'core', 'tovi');
}

export function haveTovi() {
  return existsSync(toviBinary());
}

// The machine's name as the program names its browser profile after it (letters, digits, "-",
// "_" and "." kept, anything else "_", at most 64 bytes; "localhost" when it has none).
export function plainHostName(name = hostname()) {
  const plain = [...Buffer.from(name)].slice(0, 64)
    .map((b) => (/[0-9A-Za-z._-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : '_')).join('');
  return plain === '' || plain === '.' || plain === '..' ? 'localhost' : plain;
}

// The browser profile of the program in a data folder, one for each host.
export function profileFolder(dataFolder, host = plainHostName()) {
  return path.join(dataFolder, 'browsers', host);
}

// The port the browser chose for its debugging server, read from the file it writes into its own
// profile, with the browser's own address (null until the file is whole): a port chosen by the
// test beforehand could be taken by another test's browser in the meantime, and the test would
// then drive that one's window.
export async function debuggingAddress(profile) {
  const text = await readFile(path.join(profile, 'DevToolsActivePort'), 'utf8').catch(() => '');
  const found = /^(\d+)\n(\/devtools\/browser\/[0-9a-f-]{36})/.exec(text);
  return found && { port: Number(found[1]), url: `ws://127.0.0.1:${found[1]}${found[2]}` };
}

const pexec = (file, args, options) => new Promise((resolve, reject) => {
  execFile(file, args, options, (err, stdout, stderr) => (err ? reject(new Error(`${file} ${args.join(' ')}: ${stderr || err.message}`)) : resolve(stdout)));
});

function onPath(name) {
  return (process.env.PATH || '/usr/bin:/bin').split(':').some((dir) => dir && existsSync(path.join(dir, name)));
}

// Whether a headful run can be made here (with this window manager, when one is named).
export function haveHeadful(windowManager) {
  return onPath('Xvfb') && onPath('xdotool') && !!process.env.TOVI_X11_PROBE && existsSync(process.env.TOVI_X11_PROBE) &&
    (!windowManager || onPath(windowManager));
}

export function artefactFolder() {
  return process.env.TOVI_ARTEFACTS || path.join(tmpdir(), 'tovi-artefacts');
}

// Reads one line from a child's stream.
function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let data = '';
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), PATIENCE);
    const onData = (d) => {
      data += d;
      const end = data.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        stream.off('data', onData);
        resolve(data.slice(0, end).trim());
      }
    };
    stream.on('data', onData);
  });
}

function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
}

async function endChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
  await ended(child);
  clearTimeout(timer);
}

// A private X server (and window manager): answers { display, env, size, stop() }. It never
// resets (an X server resets each time its last client leaves, and refuses whoever connects
// meanwhile: a probe, a window manager or the browser then found "no display").
export async function startDisplay({ windowManager = null, size = '1920x1080' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-noreset', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  let number;
  try {
    number = await firstLine(xvfb.stdout, 'the X server');
  } catch (err) {
    await endChild(xvfb);
    throw err;
  }
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  let wm = null;
  if (windowManager) {
    // A window manager that ends at start (it may, on a busy machine) is started again.
    let output = '';
    for (let attempt = 1; ; attempt += 1) {
      wm = spawn(windowManager, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
      wm.stderr.on('data', (d) => { output += d; });
      // A slow one is waited for; one that ended is started again at once.
      let failure;
      try {
        const seen = await until(`${windowManager} to manage the screen`, async () => {
          if (wm.exitCode !== null || wm.signalCode !== null) return 'ended';
          return JSON.parse(await pexec(process.env.TOVI_X11_PROBE, ['wm'], { env })).running && 'running';
        });
        if (seen === 'running') break;
        failure = new Error(`${windowManager} ended: ${output}`);
      } catch (err) {
        failure = err;
      }
      await endChild(wm);
      if (attempt === 3) {
        await endChild(xvfb);
        throw failure;
      }
    }
  }
  return {
    display,
    env,
    size,
    async stop() {
      await endChild(wm);
      await endChild(xvfb);
    },
  };
}

// A private session bus, with a tray host on it at once or later: answers
// { address, items, startHost(), stop() }.
async function startTrayHost({ hostNow = true } = {}) {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await firstLine(daemon.stdout, 'the session bus');
  const items = [];
  let host = null;
  const bus = {
    address,
    items,
    async startHost() {
      host = await startHostOn(address, items);
    },
    async stop() {
      if (host) {
        host.stdin.end();
        await endChild(host);
      }
      await endChild(daemon);
    },
  };
  if (hostNow) await bus.startHost();
  return bus;
}

// The tray host (tray_host) on that bus; the bus names of the items that register go to `items`.
async function startHostOn(address, items) {
  const host = spawn(process.env.TOVI_TRAY_HOST, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  await readyLines(host, 'no tray host', (line) => {
    if (line.startsWith('item ')) items.push(line.slice(5));
  });
  return host;
}

// Hands each line of a helper's output to `onLine`, once it has said "ready" (`failure` when it
// does not in a while, or ends first: then with its exit and what it said on stderr, when piped).
async function readyLines(child, failure, onLine) {
  let buffer = '';
  let ready;
  let said = '';
  child.stderr?.on('data', (d) => { said += d; });
  const isReady = new Promise((resolve, reject) => {
    ready = resolve;
    child.once('close', (code, signal) => {
      reject(new Error(`${failure}: it ended (${signal ?? `exit code ${code}`})${said.trim() ? `: ${said.trim()}` : ''}`));
    });
  });
  child.stdout.on('data', (d) => {
    buffer += d;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, end).trim();
      buffer = buffer.slice(end + 1);
      if (line === 'ready') ready();
      else onLine(line);
    }
  });
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(failure)), PATIENCE); });
  try {
    await Promise.race([isReady, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The state letters of the processes whose parent is `pid`: { pid: state }.
async function childrenOf(pid) {
  const out = {};
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out[entry] = fields[0];
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// Whether a process still runs (a zombie has ended; nothing may reap it here).
async function running(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// The program's log (and the device manager's errors, which go to the standard output) among
// the artefacts, named after the test file and the program's start, so that a test that failed
// in CI can be read against what the program said.
async function keepLog(stderr, stdout, startedAt) {
  const text = stderr + (stdout ? `\n-- standard output --\n${stdout}` : '');
  if (!text) return;
  const folder = path.join(artefactFolder(), 'logs');
  await mkdir(folder, { recursive: true });
  const file = `${path.basename(process.argv[1] ?? 'tovi', '.test.mjs')}-${startedAt}-${process.pid}.log`;
  await writeFile(path.join(folder, file), text);
}

// options:
//   dataFolder   folder given with -r (default: a new temporary folder, restored from the store)
//   home         the home of another start (app.home: its runtime folder, application data and
//                default data folder), so that this start meets that one as a second start does;
//                the other start's stop removes it, so this one is stopped first
//   args         further command-line arguments
//   env          extra environment (e.g. LD_PRELOAD of the simulated HID bus, HIDSIM_SCENARIO)
//   dialogAnswer what the file dialogs answer ('' cancels); unset: no scripted answer
//   timeoutMs    how long to wait for the window (default a minute)
//   headful      { windowManager, size }: the real window on a private X server (see above)
//   trayHost     with headful: a session bus with a tray host; 'later': the bus alone, and
//                app.startTrayHost() brings the host
//   wrapper      a command that starts the program ([program, ...args], the program's own
//                command line appended), e.g. to run it in namespaces of its own
//   host         the host name the program runs under (default this machine's), which names
//                its browser profile
export async function startTovi(options = {}) {
  const home = options.home ?? await scratchFolder('tovi-e2e-');
  const runtimeDir = path.join(home, 'run');
  await mkdir(runtimeDir, { mode: 0o700, recursive: true });
  // The browser's own temporary files (its single-instance socket) go with the home, also when
  // a test ends the browser by force.
  const tmp = path.join(home, 'tmp');
  await mkdir(tmp, { mode: 0o700, recursive: true });
  const dataFolder = options.dataFolder ?? path.join(home, 'data');
  // A file left by an earlier start in the same data folder is not this browser's.
  const profile = profileFolder(dataFolder, options.host);
  await rm(path.join(profile, 'DevToolsActivePort'), { force: true });
  let screen = null;
  let tray = null;
  const desktop = {};
  if (options.headful) {
    screen = await startDisplay(options.headful === true ? {} : options.headful);
    desktop.DISPLAY = screen.display;
    if (options.trayHost) {
      tray = await startTrayHost({ hostNow: options.trayHost !== 'later' });
      desktop.DBUS_SESSION_BUS_ADDRESS = tray.address;
    } else {
      desktop.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(home, 'no-session-bus')}`;
    }
  }
  const env = {
    ...process.env,
    HOME: home,
    APPDATA: path.join(home, 'appdata'),
    XDG_RUNTIME_DIR: runtimeDir,
    TMPDIR: tmp,
    TOVI_TEST_BROWSER_ARGS: options.headful ? '--remote-debugging-port=0' : '--headless=new --remote-debugging-port=0',
    ...desktop,
    ...(options.dialogAnswer !== undefined ? { TOVI_TEST_DIALOG_ANSWER: options.dialogAnswer } : {}),
    ...(options.env ?? {}),
  };
  if (options.headful) delete env.WAYLAND_DISPLAY;
  const args = ['-r', dataFolder, ...(options.args ?? [])];
  const startedAt = new Date().toISOString().replace(/[:.]/g, '-');
  const [file, ...before] = [...(options.wrapper ?? []), toviBinary()];
  const child = spawn(file, [...before, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  let browser;
  let debugging;
  const app = {
    home,
    dataFolder,
    // The browser's debugging port, once browser() has attached.
    get port() { return debugging?.port; },
    process: child,
    exited,
    get stdout() { return stdout; },
    get stderr() { return stderr; },

    async browser() {
      if (browser) return browser;
      debugging = await Promise.race([
        until('the debugging port', () => debuggingAddress(profile), options.timeoutMs ?? PATIENCE),
        exited.then(({ code }) => { throw new Error(`tovi ended early (code ${code}): ${stderr}`); }),
      ]);
      browser = await chromium.connectOverCDP(debugging.url);
      for (const context of browser.contexts()) context.setDefaultTimeout(PATIENCE);
      return browser;
    },

    // The window's page once it shows the app origin.
    async page() {
      const b = await this.browser();
      return until('the app page', async () => {
        for (const context of b.contexts()) {
          for (const p of context.pages()) {
            if (p.url().startsWith(appOrigin + '/')) return p;
          }
        }
        return null;
      }, options.timeoutMs ?? PATIENCE);
    },

    display: screen?.display,

    // The browser's process (it leads the group of its helpers).
    async browserPid() {
      return until('the browser process', async () => {
        const [pid] = Object.keys(await childrenOf(child.pid));
        return pid ? Number(pid) : null;
      });
    },

    // x11_probe on the private display; answers its parsed JSON (screenshot: nothing).
    async x11(...probeArgs) {
      const out = await pexec(process.env.TOVI_X11_PROBE, probeArgs.map(String), { env: screen.env });
      return out.trim() ? JSON.parse(out) : undefined;
    },

    // Real pointer and key events on the private display.
    async xdotool(...toolArgs) {
      await pexec('xdotool', toolArgs.map(String), { env: screen.env });
    },

    // The whole screen as a PNG among the test artefacts; answers its path.
    async screenshot(name) {
      await mkdir(artefactFolder(), { recursive: true });
      const file = path.join(artefactFolder(), `${name}.png`);
      await pexec(process.env.TOVI_X11_PROBE, ['screenshot', file], { env: screen.env });
      return file;
    },

    // Starts the tray host after the program (with trayHost: 'later').
    async startTrayHost() {
      await tray.startHost();
    },

    // A property of the program's tray icon, as gdbus prints it.
    async trayProperty(name) {
      const item = await until('the tray item', async () => tray.items[0]);
      return pexec('gdbus', ['call', '--session', '--dest', item, '--object-path', '/StatusNotifierItem',
        '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: tray.address }, maxBuffer: 64 << 20 });
    },

    // How many pixels of two screenshots differ by more than a shade, within `rect` ({ x, y,
    // width, height }) when given: { sameSize, differing, faint, box: [l, t, r, b] } (faint: how
    // many differ by a shade at most, the browser drawing a region anew).
    async compareScreenshots(a, b, rect) {
      const area = rect ? [rect.x, rect.y, rect.width, rect.height].map(String) : [];
      return JSON.parse(await pexec(process.env.TOVI_X11_PROBE, ['compare', a, b, ...area], { env: screen.env }));
    },

    // Watches the display for windows that come on the screen, however briefly (x11_probe watch):
    // answers { maps, seen, stop() }, maps growing with each [window id, override-redirect];
    // seen with { id, at } each time a window of the screen's top level larger than 100 x 100
    // pixels is mapped inside the screen, or moved into it while mapped (at: the wall clock in
    // ms as the watch read it; at the watch's start for those already there).
    async watchWindows() {
      const watcher = spawn(process.env.TOVI_X11_PROBE, ['watch'], { env: screen.env, stdio: ['pipe', 'pipe', 'pipe'] });
      const maps = [];
      const seen = [];
      const shown = new Map();   // id -> its rectangle, while mapped
      const [screenWidth, screenHeight] = screen.size.split('x').map(Number);
      const check = (id, at) => {
        const r = shown.get(id);
        const inside = r && r.w > 100 && r.h > 100 && r.x < screenWidth && r.y < screenHeight && r.x + r.w > 0 && r.y + r.h > 0;
        if (inside && !r.inside) seen.push({ id, at });
        if (r) r.inside = inside;
      };
      await readyLines(watcher, 'the window watch did not start', (line) => {
        const f = line.split(' ');
        const id = Number(f[1]);
        if (f[0] === 'map' || f[0] === 'mapped') {
          const [x, y, w, h, at] = f.slice(3).map(Number);
          if (f[0] === 'map') maps.push([id, f[2] === '1']);
          shown.set(id, { x, y, w, h, inside: false });
          check(id, at);
        } else if (f[0] === 'configure' && shown.has(id)) {
          const [x, y, w, h, at] = f.slice(2).map(Number);
          Object.assign(shown.get(id), { x, y, w, h });
          check(id, at);
        } else if (f[0] === 'unmap') {
          shown.delete(id);
        }
      });
      return {
        maps,
        seen,
        // Every window mapped so far is in `maps`: the server handles requests in order, so once
        // the watch sees a window of our own mapped now, it has seen every map before it. Our
        // own window is left out of `maps`.
        async caughtUp() {
          const own = await app.x11('flash');
          await until('the window watch to see our own window', async () => maps.some(([id]) => id === own));
          maps.splice(0, maps.length, ...maps.filter(([id]) => id !== own));
        },
        async stop() {
          watcher.stdin.end();
          await endChild(watcher);
        },
      };
    },

    // Clicks the program's tray icon as the tray host would.
    async clickTray() {
      const item = await until('the tray item', async () => tray.items[0]);
      await pexec('gdbus', ['call', '--session', '--dest', item, '--object-path', '/StatusNotifierItem',
        '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0'], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: tray.address } });
    },

    // Runs the program's second start with these arguments (same user, same folders).
    async secondStart(extraArgs = []) {
      const second = spawn(toviBinary(), ['-r', dataFolder, ...extraArgs], { env, stdio: 'ignore' });
      return new Promise((resolve) => second.on('exit', (code) => resolve(code)));
    },

    // Ends the program (politely, then firmly) and answers its exit code.
    async stop() {
      if (browser) await browser.close().catch(() => {});
      const started = child.exitCode === null && child.signalCode === null ? Object.keys(await childrenOf(child.pid)) : [];
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      const { code } = await exited;
      // The browser may outlive the program by a moment and still write its profile and cache
      // into the folders about to be removed.
      await until('the browser to end', async () => {
        for (const pid of started) if (await running(pid)) return false;
        return true;
      }, 10000).catch(() => {});
      if (tray) await tray.stop();
      if (screen) await screen.stop();
      await keepLog(stderr, stdout, startedAt);
      if (!options.home) await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      return code;
    },
  };
  return app;
}
