// Starts and stops close together, as a user's clicks and the desktop's signals come: starts made
// while the program stops or starts, stop signals during a start's waits, a quit right after an
// upgrade began, a data folder that cannot be written, and two computers that share a home. Each
// step that must happen while the program waits holds what it waits for (a flash on the simulated
// bus, a browser on the profile) until the test lets it go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { lstat, readlink, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startTovi, haveTovi, profileFolder, plainHostName } from './lib/tovi.mjs';
import { hidsim, heldOn, simulated, haveHidsim, prepareDataFolder } from './lib/pages.mjs';
import { MODEL, dataFolderWithImage, deviceKey, firmwareImage, startHeldFlash } from './lib/flash.mjs';
import { ended, endProgram, exited, send, shellPage, windowShown, withinPatience } from './lib/program.mjs';
import { until } from './lib/wait.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');

// Root may make private mount and host-name namespaces here (unshare), as the tests of a
// read-only folder and of a second host need.
const canUnshare = process.getuid() === 0 &&
  spawnSync('unshare', ['--mount', '--uts', 'true'], { stdio: 'ignore' }).status === 0;

// The program was told to quit and waits for its flash: it is stopping.
async function stopping(app) {
  const seen = await until('the program to stop and wait for its flash', async () => (ended(app) && 'ended') ||
    (/stopping: the firmware upgrade of \S+ under way is finished first/.test(app.stderr) && 'waiting'));
  assert.equal(seen, 'waiting', `the program ended (${app.process.exitCode ?? app.process.signalCode})`);
}

// Until the start has said that it waits for the stopping program (or has ended).
async function waitsForTheStop(start) {
  const seen = await until('the start to wait for the stopping program', async () =>
    (ended(start) && `ended with ${start.process.exitCode}`) ||
    (/the program is stopping: this start waits for it to end/.test(start.stderr) && 'waiting'));
  assert.equal(seen, 'waiting', start.stderr);
}

test('five starts while the program stops: one comes up, the four others go to it and end with 0, ' +
  'and a quit of the one that came up brings nothing back', { skip, timeout: 300000 }, async () => {
  const flash = await startHeldFlash();
  const { app } = flash;
  const starts = [];
  try {
    assert.equal(await app.secondStart(['-k']), 0);
    await stopping(app);
    for (let i = 0; i < 5; ++i) starts.push(await startTovi({ dataFolder: app.dataFolder, home: app.home }));
    for (const start of starts) await waitsForTheStop(start);
    assert.equal(app.process.exitCode, null, 'the held flash still holds the program');

    await flash.release();
    assert.deepEqual(await exited(app), { code: 0, signal: null });
    await until('four of the starts to end', async () => starts.filter((s) => ended(s)).length >= 4);
    const up = starts.filter((s) => !ended(s));
    assert.equal(up.length, 1, 'exactly one start came up');
    for (const start of starts.filter((s) => ended(s))) {
      assert.deepEqual(await start.exited, { code: 0, signal: null }, start.stderr);
      assert.match(start.stderr, /this start went to the one that came up since/);
    }
    await shellPage(up[0]);
    await until('the window of the one that came up shown', () => windowShown(up[0]));

    // Its Exit ends it, and no start is left waiting to come up in its place.
    assert.equal(await up[0].secondStart(['-k']), 0);
    assert.deepEqual(await exited(up[0]), { code: 0, signal: null });
    assert.ok(starts.every((s) => ended(s)));
  } finally {
    for (const start of starts) await start.stop();
    await flash.cleanup();
  }
});

test('while the program stops: a -k ends at once with 0, and a SIGTERM ends a waiting start at once with 0 ' +
  'and no browser of its own', { skip, timeout: 300000 }, async () => {
  const flash = await startHeldFlash();
  const { app } = flash;
  let next;
  try {
    assert.equal(await app.secondStart(['-k']), 0);
    await stopping(app);

    // The flash is held: whatever ends now ended without waiting for the stop.
    assert.equal(await withinPatience(app.secondStart(['-k']), 'a -k while the program stops'), 0);
    assert.equal(app.process.exitCode, null, 'the held flash still holds the program');

    next = await startTovi({ dataFolder: app.dataFolder, home: app.home });
    await waitsForTheStop(next);
    next.process.kill('SIGTERM');
    assert.deepEqual(await withinPatience(next.exited, 'a SIGTERM to the waiting start'), { code: 0, signal: null });
    assert.match(next.stderr, /stopping on SIGTERM/);
    assert.equal(app.process.exitCode, null, 'the held flash still holds the program');
    assert.ok(!existsSync(path.join(profileFolder(app.dataFolder), 'DevToolsActivePort')), 'the start started a browser');

    await flash.release();
    assert.deepEqual(await exited(app), { code: 0, signal: null });
  } finally {
    if (next) await next.stop();
    await flash.cleanup();
  }
});

// A browser of an earlier start still on the profile (its program killed as it started): a start
// waits for it to leave. Held by the test until release().
async function holdProfile(dataFolder, dir) {
  const profile = profileFolder(dataFolder);
  const earlier = spawn(process.env.TOVI_CHROMIUM || 'chromium', [
    '--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`, '--no-first-run',
    ...(process.getuid() === 0 ? ['--no-sandbox'] : []), 'about:blank',
  ], { env: { ...process.env, HOME: dir, TMPDIR: dir }, stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const gone = new Promise((resolve) => earlier.once('exit', resolve));
  // Its own lock, not one an earlier round left behind.
  await until('the earlier browser on the profile', async () =>
    (await readlink(path.join(profile, 'SingletonLock')).catch(() => '')).endsWith(`-${earlier.pid}`));
  return {
    // Its program gone, the browser shuts down.
    async release() {
      earlier.stdio[3].destroy();
      earlier.stdio[4].destroy();
      await gone;
    },
    async kill() {
      if (earlier.exitCode === null && earlier.signalCode === null) earlier.kill('SIGKILL');
      await gone;
    },
  };
}

async function waitsForTheProfile(app) {
  const seen = await until('the start to wait for the earlier browser', async () =>
    (ended(app) && `ended with ${app.process.exitCode}`) ||
    (/waiting for an earlier browser to leave the profile/.test(app.stderr) && 'waiting'));
  assert.equal(seen, 'waiting', app.stderr);
}

// A second start whose hand-over the starting program holds until its ready step: answers the
// second start's exit as a promise.
async function handedWhileStarting(app, args) {
  let end = null;
  const second = app.secondStart(args).then((code) => { end = code; return code; });
  const seen = await until('the second start to be held until the program is up', async () =>
    (end !== null && `ended with ${end}`) || (/a second start came while the program starts/.test(app.stderr) && 'held'));
  assert.equal(seen, 'held', app.stderr);
  return { ended: second };
}

test('what a start hands over while the program starts is carried out once it is up: a plain start shows ' +
  'a -s start\'s window, a -k quits; a stop signal ends the start\'s wait at once, with 0 and no browser',
{ skip: !haveTovi() && 'tovi not built', timeout: 300000 }, async (t) => {
  const dir = await scratchFolder('tovi-starts-profile-');
  const dataFolder = await prepareDataFolder();
  try {
    await t.test('a plain start shows the window of a -s start', async () => {
      const earlier = await holdProfile(dataFolder, dir);
      const app = await startTovi({ dataFolder, args: ['-s'] });
      try {
        await waitsForTheProfile(app);
        const second = await handedWhileStarting(app, []);
        await earlier.release();
        assert.equal(await withinPatience(second.ended, 'the plain start'), 0);
        await shellPage(app);
        await until('the window shown', () => windowShown(app));
        assert.equal(app.process.exitCode, null);
      } finally {
        await earlier.kill();
        await endProgram(app);
      }
    });

    await t.test('a -k quits the program once it is up', async () => {
      const earlier = await holdProfile(dataFolder, dir);
      const app = await startTovi({ dataFolder });
      try {
        await waitsForTheProfile(app);
        const second = await handedWhileStarting(app, ['-k']);
        await earlier.release();
        assert.equal(await withinPatience(second.ended, 'the -k start'), 0);
        assert.deepEqual(await exited(app), { code: 0, signal: null });
      } finally {
        await earlier.kill();
        await app.stop();
      }
    });

    await t.test('SIGTERM and SIGINT end the wait for the earlier browser at once, with 0 and no browser', async () => {
      for (const signal of ['SIGTERM', 'SIGINT']) {
        const earlier = await holdProfile(dataFolder, dir);
        const app = await startTovi({ dataFolder });
        try {
          await waitsForTheProfile(app);
          app.process.kill(signal);
          assert.deepEqual(await withinPatience(app.exited, signal), { code: 0, signal: null }, app.stderr);
          assert.match(app.stderr, new RegExp(`stopping on ${signal}`));
          assert.ok(!existsSync(path.join(profileFolder(dataFolder), 'DevToolsActivePort')), `${signal}: a browser was started`);
          assert.ok((await lstat(path.join(profileFolder(dataFolder), 'SingletonLock')).catch(() => null))?.isSymbolicLink(),
            'the earlier browser keeps its profile');
        } finally {
          await earlier.kill();
          await app.stop();
        }
      }
    });
  } finally {
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    await rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

// A quit in the seconds after Update, while the mouse restarts into its loader: the upgrade goes
// on (the mouse's loader is looked for, flashed and started) and the program ends after it.
test('a quit right after the mouse was told to restart into its loader lets the upgrade finish',
  { skip, timeout: 300000 }, async () => {
    const dataFolder = await dataFolderWithImage(firmwareImage(), async (folder) => {
      // A page that asks nothing by itself: the mouse hears only the test's requests.
      await writeFile(path.join(folder, 'resources', 'app', 'quiet.html'), '<!doctype html><title>quiet</title>');
    });
    const dir = await scratchFolder('tovi-starts-update-');
    const socket = path.join(dir, 'hidsim.sock');
    const control = (command) => hidsim(socket, command);
    const app = await startTovi({ dataFolder, args: ['-h', 'quiet.html'],
      env: simulated(path.join('upgrade', 'mouse_boot_loader.json'), socket) });
    try {
      const page = await shellPage(app);
      const mouse = await deviceKey(page);
      // The upgrade's first write to the mouse is the command that restarts it into its loader.
      await control({ cmd: 'hold', name: 'mouse', writes: 0 });
      await send(page, { name: 'UpgradeFireware', payload: { Device: mouse, ModelID: MODEL } }, { answer: false });
      await heldOn(control, 'mouse');
      assert.equal(await app.secondStart(['-k']), 0);
      await stopping(app);
      await control({ cmd: 'release', name: 'mouse' });

      assert.deepEqual(await exited(app), { code: 0, signal: null });
      assert.match(app.stderr, /the firmware upgrade of \S+ has ended; stopped/);
      // A failed upgrade is logged with its request.
      assert.doesNotMatch(app.stderr, /handling message \{Name:UpgradeFireware/);
    } finally {
      await app.stop();
      await rm(dir, { recursive: true, force: true });
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

test('a data folder that cannot be written ends the start with 1, naming the folder',
  { skip: (!haveTovi() && 'tovi not built') || (!canUnshare && 'no private mount namespace here') }, async () => {
    const dataFolder = await prepareDataFolder();
    try {
      // The folder mounted read-only for this start alone.
      const app = await startTovi({ dataFolder, wrapper: ['unshare', '--mount', 'sh', '-c',
        'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"', 'read-only', dataFolder] });
      try {
        assert.deepEqual(await exited(app), { code: 1, signal: null });
        assert.match(app.stderr, new RegExp(`the data folder ${dataFolder.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} cannot be written: ` +
          'Read-only file system'));
        assert.doesNotMatch(app.stderr, /another browser holds its profile/);
      } finally {
        await app.stop();
      }
    } finally {
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

// Two computers whose users share one home (a network home): the program runs on both, on one
// data folder, each with its own runtime folder. Each browser keeps a profile of its own host, so
// neither takes the other's live lock for a stale one.
test('two hosts that share a home each run a browser on a profile of their own; neither touches the other\'s lock',
  { skip: (!haveTovi() && 'tovi not built') || (!canUnshare && 'no private host-name namespace here') }, async () => {
    const dataFolder = await prepareDataFolder();
    const other = `other-${plainHostName()}`.slice(0, 60);
    const here = await startTovi({ dataFolder });
    let there;
    try {
      await shellPage(here);
      const ownLock = path.join(profileFolder(dataFolder), 'SingletonLock');
      const lockHere = await readlink(ownLock);
      there = await startTovi({ dataFolder, host: other, wrapper: ['unshare', '--uts', 'sh', '-c',
        'hostname "$1" && shift && exec "$@"', 'other-host', other] });
      await shellPage(there);
      assert.equal(here.process.exitCode, null);
      assert.equal(there.process.exitCode, null);
      assert.equal(await readlink(ownLock), lockHere, 'the first host\'s lock stays');
      assert.match(await readlink(path.join(profileFolder(dataFolder, other), 'SingletonLock')), new RegExp(`^${other}-\\d+$`));
      assert.doesNotMatch(there.stderr, /removed the lock of a browser/);
    } finally {
      if (there) await endProgram(there);
      await endProgram(here);
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });
