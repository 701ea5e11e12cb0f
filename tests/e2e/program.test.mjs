// The running program's wiring, end to end: start-up with its data folder, the ready step,
// page requests through the bridge and the dispatcher to the simulated mouse and the storage,
// the window's requests, second starts and the ways the program ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { lstat, mkdir, readdir, rm, symlink, writeFile, readFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { startTovi, haveTovi, haveHeadful, profileFolder } from './lib/tovi.mjs';
import { frameShows, hidsim, simulated, haveHidsim } from './lib/pages.mjs';
import { countAnswers, ended, endProgram, exited, send, shellPage, windowShown, withinPatience } from './lib/program.mjs';
import { startHeldFlash } from './lib/flash.mjs';
import { until, sleep, PATIENCE } from './lib/wait.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');

async function exitCode(app) {
  const timer = setTimeout(() => app.process.kill('SIGKILL'), PATIENCE);
  const { code } = await app.exited;
  clearTimeout(timer);
  return code;
}

const pexec = promisify(execFile);

// Listening sockets of a process: TCP/UDP lines of `ss`, and the Unix sockets with their paths.
async function listeningSockets(pid) {
  const lines = async (args) => {
    const { stdout } = await pexec('ss', args);
    return stdout.split('\n').filter((l) => l.includes(`pid=${pid},`));
  };
  return { inet: await lines(['-ltunpH']), unix: await lines(['-lxpH']) };
}

test('an empty -r folder is restored and unpacked; a second start with both folders present skips both',
  { skip }, async () => {
    const dataFolder = await scratchFolder('tovi-program-');
    try {
      let app = await startTovi({ dataFolder });
      await shellPage(app);
      assert.ok(existsSync(path.join(dataFolder, 'resources', 'app', 'index.html')));
      assert.ok(existsSync(path.join(dataFolder, 'resources', 'app', 'no_support.html')));
      assert.ok((await readdir(path.join(dataFolder, 'vendor'))).length > 0);
      assert.equal(await endProgram(app), 0);

      // A restored file that is gone stays gone: the folder is used as it stands.
      await rm(path.join(dataFolder, 'resources', 'app', 'no_support.html'));
      const vendorBefore = (await readdir(path.join(dataFolder, 'vendor'))).sort();
      app = await startTovi({ dataFolder });
      await shellPage(app);
      assert.ok(!existsSync(path.join(dataFolder, 'resources', 'app', 'no_support.html')));
      assert.deepEqual((await readdir(path.join(dataFolder, 'vendor'))).sort(), vendorBefore);
      assert.equal(await endProgram(app), 0);
    } finally {
      await rm(dataFolder, { recursive: true, force: true });
    }
  });

// The front end is the program's own: what was put in its place by hand is replaced at the next
// start that restores it, and the start works. Seen in the real window.
test('a front end spoiled by hand is restored at the next start: a link is replaced, not written through',
  { skip: skip || (!haveHeadful('openbox') && 'no Xvfb, xdotool, x11_probe or openbox'), timeout: 180000 },
  async () => {
    const dir = await scratchFolder('tovi-spoiled-');
    const dataFolder = path.join(dir, 'data');
    const app = path.join(dataFolder, 'resources', 'app');
    const outside = path.join(dir, 'outside.txt');
    try {
      await writeFile(outside, "the user's own");
      await mkdir(path.join(app, 'res', 'lang'), { recursive: true });
      await symlink(outside, path.join(app, 'res', 'lang', 'ovixui_tr.ovixl'));
      await mkdir(path.join(app, 'index.html', 'inner'), { recursive: true });
      await writeFile(path.join(app, 'res', 'img'), 'not a folder');

      // No "vendor" yet, so this start restores the front end (and unpacks the runtime).
      const tovi = await startTovi({ dataFolder, headful: { windowManager: 'openbox' },
        env: simulated('mouse.json', path.join(dir, 'hidsim.sock')) });
      try {
        const page = await shellPage(tovi);
        await frameShows(page, 'mouse_game.html');
        // Pictures from the folder that was a file load.
        await page.waitForFunction(() => [...document.querySelectorAll('img[src^="res/img/"]')]
          .some((img) => img.complete && img.naturalWidth > 0));
        assert.equal(await readFile(outside, 'utf8'), "the user's own");
        assert.ok((await lstat(path.join(app, 'res', 'lang', 'ovixui_tr.ovixl'))).isFile());
        assert.ok((await lstat(path.join(app, 'index.html'))).isFile());
        assert.ok((await lstat(path.join(app, 'res', 'img'))).isDirectory());
        await tovi.screenshot('front_end_restored');
        assert.equal(await endProgram(tovi), 0);
      } finally {
        await tovi.stop();
      }
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });

test('page requests travel through the dispatcher to the simulated mouse and the storage, and back',
  { skip }, async () => {
    const dir = await scratchFolder('tovi-program-sim-');
    const socket = path.join(dir, 'hidsim.sock');
    const app = await startTovi({ env: simulated('program/mouse.json', socket) });
    try {
      const page = await shellPage(app);

      // The device list holds the simulated mouse, each record's fields in declaration order.
      const list = await until('the simulated mouse in the device list', async () => {
        const a = await send(page, { name: 'GetDeviceList' });
        return a && Object.keys(a.payload || {}).length > 0 ? a : null;
      });
      assert.equal(list.name, 'GetDeviceList.callback');
      const [key, mouse] = Object.entries(list.payload)[0];
      assert.equal(mouse.Model.Type, 'Mouse_Game');
      assert.deepEqual(Object.keys(mouse), ['Driver', 'Model', 'HID', 'Info', 'Device', 'RFDevice', 'Dongle', 'IsSet']);
      if (await page.evaluate(() => !!(window.Quibra && window.Quibra.getDeviceList))) {
        const viaQuibra = await page.evaluate(() => new Promise((r) => window.Quibra.getDeviceList(r)));
        assert.ok(key in viaQuibra);
      }

      // A setter: the mode reaches the simulated mouse.
      const before = await hidsim(socket, { cmd: 'device', name: 'mouse', request: { op: 'state' } });
      const mode = (before.mode + 1) % 4;
      assert.deepEqual(await send(page, { name: 'SetMode', payload: { Device: key, Mode: mode } }),
        { name: 'SetMode.callback', payload: true });
      const after = await hidsim(socket, { cmd: 'device', name: 'mouse', request: { op: 'state' } });
      assert.equal(after.mode, mode);

      // A storage request: the category is a folder of the data folder's macro library.
      assert.deepEqual(await send(page, { name: 'AddMacroCategory', payload: { Category: 'E2E' } }),
        { name: 'AddMacroCategory.callback', payload: true });
      assert.ok(existsSync(path.join(app.dataFolder, 'accounts', '0', 'macros', 'E2E')));
      assert.deepEqual(await send(page, { name: 'GetMacroCategorys' }),
        { name: 'GetMacroCategorys.callback', payload: ['E2E'] });

      // A missing payload: false under "error", logged with the request.
      assert.deepEqual(await send(page, { name: 'Reset' }), { name: 'error', payload: false });
      await until('the log line of the refused request', async () =>
        /handling message \{Name:Reset Payload:\} failed: /.test(app.stderr));
      // A name in another letter case: an answer without message.
      assert.equal(await send(page, { name: 'reset', payload: { Device: key } }), null);

      // Without a callback nothing is answered, whatever the result.
      const answers = await countAnswers(page);
      try {
        const refusals = () => app.stderr.split('handling message {Name:Reset Payload:} failed').length;
        const refusedBefore = refusals();
        await send(page, { name: 'CheckDriver' }, { answer: false });
        await send(page, { name: 'Reset' }, { answer: false });
        await send(page, { name: 'GetDeviceList' }, { answer: false });
        await send(page, { name: 'CheckDriver' });  // this one is answered
        // The refused Reset is logged once it is handled: had it an answer, it would be out too.
        await until('the refused Reset handled', async () => refusals() > refusedBefore);
        assert.equal(await answers.count(), 1);
      } finally {
        await answers.close();
      }

      // The product listens on no network port; its only Unix sockets are the single-instance
      // one in the runtime folder and the test's own control socket of the simulated bus.
      const sockets = await listeningSockets(app.process.pid);
      assert.deepEqual(sockets.inet, []);
      for (const line of sockets.unix) {
        assert.ok(line.includes(path.join(app.home, 'run')) || line.includes(socket), line);
      }
    } finally {
      await endProgram(app);
      await rm(dir, { recursive: true, force: true });
    }
  });

// The ready step pushes "AppReady" as soon as the shell has created the window, usually
// before the page listens: the bridge holds it until the page calls onMessage.
test('"AppReady" carries the settings version to the page', { skip }, async () => {
  // A page of our own that records every pushed message from the moment the bridge is there.
  const dataFolder = await scratchFolder('tovi-program-ready-');
  try {
    let app = await startTovi({ dataFolder });
    await shellPage(app);
    await endProgram(app);
    await writeFile(path.join(dataFolder, 'resources', 'app', 'probe.html'),
      '<!doctype html><script>window.pushed = [];' +
      'document.addEventListener("astilectron-ready", () => astilectron.onMessage((m) => pushed.push(m)));' +
      '</script>');
    app = await startTovi({ dataFolder, args: ['-h', 'probe.html'] });
    try {
      const page = await app.page();
      const ready = await until('"AppReady"', () =>
        page.evaluate(() => window.pushed && window.pushed.find((m) => m.name === 'AppReady')));
      assert.deepEqual(ready, { name: 'AppReady', payload: '1.2' });
      // Held pushes come in the order they were sent: "AppReady" before any device news.
      assert.equal(await page.evaluate(() => window.pushed[0].name), 'AppReady');
    } finally {
      await endProgram(app);
    }
  } finally {
    await rm(dataFolder, { recursive: true, force: true });
  }
});

// Answers go to whatever document is current: one still on its way when the page reloads
// reaches the new document, and must not be taken for the answer to a request of its own.
test('after a reload, an answer meant for the page before is not taken by a request of the new one',
  { skip: !haveTovi() && 'tovi not built' }, async () => {
    // A page of our own that asks nothing by itself, so the test's requests are each document's
    // first.
    const dataFolder = await scratchFolder('tovi-program-reload-');
    try {
      let app = await startTovi({ dataFolder });
      await shellPage(app);
      await endProgram(app);
      await writeFile(path.join(dataFolder, 'resources', 'app', 'quiet.html'), '<!doctype html><title>quiet</title>');
      app = await startTovi({ dataFolder, args: ['-h', 'quiet.html'] });
      try {
        const page = await shellPage(app);
        const answers = await countAnswers(page);
        let earlier;
        try {
          assert.equal((await send(page, { name: 'GetModelList' })).name, 'GetModelList.callback');
          earlier = await answers.ids();
        } finally {
          await answers.close();
        }
        assert.equal(earlier.length, 1);

        await page.reload();
        await page.waitForFunction(() => typeof window.astilectron === 'object' && window.astilectron);
        // The new document's first request, and the earlier document's answer arriving while it
        // waits: only the request's own answer may reach its callback.
        const taken = await page.evaluate((ids) => new Promise((resolve) => {
          window.astilectron.sendMessage({ name: 'GetModelList' }, (a) => resolve(a && a.name));
          for (const id of ids) window.__toviDeliver({ kind: 'answer', id, message: { name: 'late' } });
        }), earlier);
        assert.equal(taken, 'GetModelList.callback');
      } finally {
        await endProgram(app);
      }
    } finally {
      await rm(dataFolder, { recursive: true, force: true });
    }
  });

test('"CloseApp" hides the window, a second start shows it, and one with k ends the program with 0',
  { skip }, async () => {
    const app = await startTovi();
    try {
      const page = await shellPage(app);
      await until('the window shown', () => windowShown(app));
      assert.equal(await send(page, { name: 'CloseApp' }), null);
      await until('the window hidden', async () => !(await windowShown(app)));
      assert.ok(app.process.exitCode === null);

      assert.equal(await app.secondStart(), 0);
      await until('the window shown again', () => windowShown(app));

      assert.equal(await app.secondStart(['-k']), 0);
      assert.equal(await exitCode(app), 0);
    } finally {
      await app.stop();
    }
  });

test('closing the window ends the program with 0', { skip }, async () => {
  const app = await startTovi();
  try {
    const page = await shellPage(app);
    await until('the window shown', () => windowShown(app));
    await page.close();
    assert.equal(await exitCode(app), 0);
  } finally {
    await app.stop();
  }
});

test('the s option keeps the window hidden until a second start shows it', { skip }, async () => {
  const app = await startTovi({ args: ['-s'] });
  try {
    const page = await shellPage(app);
    // The program shows its window (or not) before it tells the page to start: once the page
    // has its device list, that is decided.
    await page.waitForFunction(() => window.App && window.App.listed === true);
    assert.equal(await windowShown(app), false);
    assert.equal(await app.secondStart(), 0);
    await until('the window shown', () => windowShown(app));
  } finally {
    await endProgram(app);
  }
});

// A browser of an earlier start that is still on the profile (its program was killed as it
// started, and it has not shut down yet): a browser started on that profile meanwhile hands over
// to it and ends, and the start failed with it. The start waits for the profile to be free.
test('a start while a browser of a killed start is still on the profile waits for it, and comes up; ' +
  'a start killed as its browser starts leaves nothing in the way of the next',
{ skip: !haveTovi() && 'tovi not built', timeout: 300000 }, async () => {
  const dir = await scratchFolder('tovi-program-profile-');
  const dataFolder = path.join(dir, 'data');
  const profile = profileFolder(dataFolder);
  try {
    let app = await startTovi({ dataFolder });
    await shellPage(app);
    assert.equal(await endProgram(app), 0);

    // The earlier browser runs while its pipe is open: the test holds it as its program did.
    const earlier = spawn(process.env.TOVI_CHROMIUM || 'chromium', [
      '--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`, '--no-first-run',
      ...(process.getuid() === 0 ? ['--no-sandbox'] : []), 'about:blank',
    ], { env: { ...process.env, HOME: dir, TMPDIR: dir }, stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    const earlierEnded = new Promise((resolve) => earlier.once('exit', resolve));
    try {
      await until('the earlier browser on the profile', async () =>
        (await lstat(path.join(profile, 'SingletonLock')).catch(() => null))?.isSymbolicLink());
      app = await startTovi({ dataFolder });
      try {
        const seen = await until('the start to wait for the earlier browser', async () =>
          (ended(app) && 'ended') || (/waiting for an earlier browser to leave the profile/.test(app.stderr) && 'waiting'));
        assert.equal(seen, 'waiting', app.stderr);
        // Its program gone, the earlier browser shuts down; the start goes on.
        earlier.stdio[3].destroy();
        earlier.stdio[4].destroy();
        await earlierEnded;
        await shellPage(app);
        assert.equal(app.process.exitCode, null, 'the program runs');
      } finally {
        await endProgram(app);
      }
    } finally {
      if (earlier.exitCode === null && earlier.signalCode === null) earlier.kill('SIGKILL');
      await earlierEnded;
    }

    // Killed as soon as its browser runs, a few rounds: the next start at once comes up.
    for (let round = 1; round <= 3; round += 1) {
      const killed = await startTovi({ dataFolder });
      await killed.browserPid();
      killed.process.kill('SIGKILL');
      await killed.exited;
      app = await startTovi({ dataFolder });
      try {
        await shellPage(app);
        assert.equal(app.process.exitCode, null, `round ${round}: the program runs`);
      } finally {
        await endProgram(app);
        await killed.stop();
      }
    }
  } finally {
    await rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

// Whether a process still runs (a zombie has ended).
async function processRuns(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
  return stat !== '' && stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
}

// Once the program was told to stop during a flash: its browser is gone and it waits for the
// flash, then ends with 0 once the flash is let go, which went through.
async function stopsAfterTheFlash(flash) {
  const { app } = flash;
  const seen = await until('the stop to wait for the flash', async () => (ended(app) && 'ended') ||
    (/stopping: the firmware upgrade of \S+ under way is finished first/.test(app.stderr) && 'waiting'));
  assert.equal(seen, 'waiting', `the program ended (${app.process.exitCode ?? app.process.signalCode})`);
  assert.equal(await processRuns(flash.browserPid), false);
  assert.equal(app.process.exitCode, null);
  return async () => {
    assert.equal((await flash.release()).released, 1, 'the flash was held until now');
    assert.deepEqual(await exited(app), { code: 0, signal: null });
    assert.match(app.stderr, /the firmware upgrade of \S+ has ended; stopped/);
    // The flash went through: a failed upgrade is logged with its request before that line.
    assert.doesNotMatch(app.stderr, /handling message \{Name:UpgradeFireware/);
  };
}


// A quit that comes during a flash lets the flash finish before the program ends, and until then
// the program is still the running instance: a start meanwhile is told the program stops, waits
// for its end, and then comes up as a first start does (never beside it, never with nothing
// shown).
test('a quit during a flash: the flash is finished first, and a start meanwhile waits for the end and comes up',
  { skip, timeout: 300000 }, async () => {
    const flash = await startHeldFlash();
    const { app } = flash;
    let next;
    try {
      assert.equal(await app.secondStart(['-k']), 0);
      const finish = await stopsAfterTheFlash(flash);

      // A start now, without the simulated bus, in the same home: it waits for the program.
      next = await startTovi({ dataFolder: app.dataFolder, home: app.home, args: ['-s'] });
      const seen = await until('the start to wait for the stopping program', async () =>
        (ended(next) && `ended with ${next.process.exitCode}`) ||
        (/the program is stopping: this start waits for it to end/.test(next.stderr) && 'waiting'));
      assert.equal(seen, 'waiting', next.stderr);
      assert.equal(app.process.exitCode, null, 'the flash still holds the program');

      await finish();
      await shellPage(next);
      assert.equal(next.process.exitCode, null, 'the start came up');
      assert.match(next.stderr, /the program that was stopping has ended/);
    } finally {
      if (next) await endProgram(next);
      await flash.cleanup();
    }
  });

// The end of a desktop session (SIGTERM), Ctrl-C (SIGINT) or a closed terminal (SIGHUP) stops the
// program as a quit does: a flash under way is finished, the browser ends cleanly (it leaves no
// lock in its profile), and the exit code is 0.
test('SIGTERM during a flash: the flash is finished first, the browser ends cleanly, and the program ends with 0',
  { skip, timeout: 300000 }, async () => {
    const flash = await startHeldFlash();
    const { app } = flash;
    try {
      app.process.kill('SIGTERM');
      const finish = await stopsAfterTheFlash(flash);
      await finish();
      assert.match(app.stderr, /stopping on SIGTERM/);
      assert.equal(await lstat(path.join(profileFolder(app.dataFolder), 'SingletonLock')).catch(() => null), null,
        'the browser left its lock in the profile');
    } finally {
      await flash.cleanup();
    }
  });

test('SIGINT and SIGHUP stop the program as a quit does, with 0', { skip: !haveTovi() && 'tovi not built' }, async () => {
  for (const signal of ['SIGINT', 'SIGHUP']) {
    const app = await startTovi();
    try {
      await shellPage(app);
      app.process.kill(signal);
      assert.deepEqual(await exited(app), { code: 0, signal: null }, signal);
      assert.match(app.stderr, new RegExp(`stopping on ${signal}`));
    } finally {
      await app.stop();
    }
  }
});

// A user who clicks the launcher right after Quit, while the program still stops. Its browser is
// held (stopped) here, so the stop takes its whole close wait, as a browser slow to close does:
// the start meets the program stopping, waits for its end, and comes up as a first start does.
test('a start 0.3 s after -k comes up as a first start does', { skip: !haveTovi() && 'tovi not built' }, async () => {
  const app = await startTovi();
  let next;
  let browserPid;
  try {
    await shellPage(app);
    browserPid = await app.browserPid();
    process.kill(browserPid, 'SIGSTOP');
    assert.equal(await app.secondStart(['-k']), 0);
    await sleep(300);
    next = await startTovi({ dataFolder: app.dataFolder, home: app.home });
    await shellPage(next);
    assert.deepEqual(await exited(app), { code: 0, signal: null });
    assert.equal(next.process.exitCode, null, 'the start came up');
  } finally {
    if (browserPid && await processRuns(browserPid)) process.kill(browserPid, 'SIGCONT');
    if (next) await endProgram(next);
    await app.stop();
  }
});

// An advisory lock on the data folder, which any local account that may read the folder can
// take, holds up nothing: the library's requests, the rest of the page and the quit go on.
test('another process holding a lock on the data folder holds up no change, read or quit',
  { skip: (!haveTovi() && 'tovi not built') || (!onPath('flock') && 'no flock') }, async () => {
    const app = await startTovi();
    let holder;
    let holderEnded;
    try {
      // Once the data folder is there (flock would make a file in its place).
      const page = await shellPage(app);
      holder = spawn('flock', ['--no-fork', '-x', app.dataFolder, 'sh', '-c', 'echo locked; exec sleep 600'],
        { stdio: ['ignore', 'pipe', 'ignore'] });
      holderEnded = new Promise((resolve) => holder.once('exit', resolve));
      let said = '';
      holder.stdout.on('data', (d) => { said += d; });
      await until('the other process to hold its lock', async () => said.includes('locked'));
      const answer = (message) => withinPatience(send(page, message), message.name);

      assert.deepEqual(await answer({ name: 'AddMacroCategory', payload: { Category: 'Held' } }),
        { name: 'AddMacroCategory.callback', payload: true });
      assert.deepEqual(await answer({ name: 'AddMacro', payload: { Category: 'Held', Name: 'm' } }),
        { name: 'AddMacro.callback', payload: true });
      assert.deepEqual((await answer({ name: 'GetMacros', payload: { Category: 'Held' } })).payload, ['m']);
      assert.deepEqual((await answer({ name: 'GetMacroCategorys' })).payload, ['Held']);
      assert.equal((await answer({ name: 'GetModelList' })).name, 'GetModelList.callback');

      assert.equal(await endProgram(app), 0);
    } finally {
      if (holder) {
        holder.kill('SIGKILL');
        await holderEnded;
      }
      await app.stop();
    }
  });

// A browser lock that names another host (the host renamed, or the data folder copied from
// another computer) is no browser of ours: the start removes it and comes up.
test('a start over a profile whose browser lock names another host removes the lock and comes up',
  { skip: !haveTovi() && 'tovi not built' }, async () => {
    const dir = await scratchFolder('tovi-program-foreign-lock-');
    const dataFolder = path.join(dir, 'data');
    const lock = path.join(profileFolder(dataFolder), 'SingletonLock');
    try {
      let app = await startTovi({ dataFolder });
      await shellPage(app);
      assert.equal(await endProgram(app), 0);
      await rm(lock, { force: true });
      await symlink('another-computer.example-4242', lock);

      app = await startTovi({ dataFolder });
      try {
        await shellPage(app);
        assert.equal(app.process.exitCode, null, 'the program runs');
        assert.match(app.stderr, /removed the lock of a browser on another host \(another-computer\.example-4242\)/);
      } finally {
        await endProgram(app);
      }
    } finally {
      await rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });


function onPath(name) {
  return (process.env.PATH || '/usr/bin:/bin').split(':').some((dir) => dir && existsSync(path.join(dir, name)));
}
