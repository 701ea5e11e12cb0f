// The program against a browser that misbehaves or is pushed hard: a renderer that ends, a
// browser that hangs while the program quits, a flood of page messages, messages that cannot be
// decoded. And the browser's pipe: nothing but the browser holds it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readdir, readFile, readlink, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startTovi, haveTovi, appOrigin } from './lib/tovi.mjs';
import { until, sleep, shellPage, ended, endProgram, countAnswers } from './lib/program.mjs';
import { scratchFolder } from './lib/scratch.mjs';

const skip = !haveTovi() && 'tovi not built';

async function processes() {
  return (await readdir('/proc')).filter((e) => /^\d+$/.test(e)).map(Number);
}

// Every open descriptor of a process: [fd, what it points at].
async function descriptors(pid) {
  const out = [];
  let fds = [];
  try { fds = await readdir(`/proc/${pid}/fd`); } catch { return out; }
  for (const fd of fds) {
    try { out.push([Number(fd), await readlink(`/proc/${pid}/fd/${fd}`)]); } catch { /* closed meanwhile */ }
  }
  return out;
}

test('the browser pipe is the browser\'s alone: it holds it only as descriptors 3 and 4, no helper of it holds it, ' +
  'and the program\'s own ends close on exec', { skip, timeout: 180000 }, async () => {
  const app = await startTovi();
  try {
    await shellPage(app);
    const browser = await app.browserPid();
    const ends = new Map(await descriptors(browser));
    const pipe = [ends.get(3), ends.get(4)];
    assert.ok(pipe.every((p) => /^pipe:\[\d+\]$/.test(p)), JSON.stringify(pipe));
    const holders = [];
    for (const pid of await processes()) {
      for (const [fd, target] of await descriptors(pid)) {
        if (pipe.includes(target)) holders.push([pid, fd]);
      }
    }
    const program = app.process.pid;
    assert.deepEqual(holders.filter(([pid]) => pid !== program).sort(), [[browser, 3], [browser, 4]]);
    const own = holders.filter(([pid]) => pid === program);
    assert.equal(own.length, 2, JSON.stringify(holders));
    for (const [, fd] of own) {
      const info = await readFile(`/proc/${program}/fdinfo/${fd}`, 'utf8');
      const flags = parseInt(info.match(/^flags:\s+(\d+)/m)[1], 8);
      assert.ok(flags & 0o2000000, `descriptor ${fd} of the program closes on exec`);
    }
  } finally {
    await endProgram(app);
  }
});

// The process group the browser leads (it and its helpers), as far as it still runs.
async function groupOf(leader) {
  const members = [];
  for (const pid of await processes()) {
    try {
      const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === leader && fields[0] !== 'Z') members.push(pid);
    } catch { /* gone meanwhile */ }
  }
  return members;
}

test('a quit ends the program within a few seconds while the browser hangs, and the browser ends with it',
  { skip, timeout: 180000 }, async () => {
    const app = await startTovi();
    let browser;
    try {
      await shellPage(app);
      browser = await app.browserPid();
      process.kill(browser, 'SIGSTOP');
      assert.equal(await app.secondStart(['-k']), 0);
      await until('the program to end', async () => ended(app));
      assert.equal(app.process.exitCode, 0);
      assert.match(app.stderr, /the browser did not close in time: it is ended/);
      await until('the browser and its helpers gone', async () => (await groupOf(browser)).length === 0);
    } finally {
      if (browser) try { process.kill(browser, 'SIGCONT'); } catch { /* gone */ }
      await endProgram(app);
    }
  });

async function threadsOf(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^Threads:\s+(\d+)/m)[1]);
}

// Child processes of a process named `name`.
async function childrenNamed(parent, name) {
  const out = [];
  for (const pid of await processes()) {
    try {
      const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === parent && stat.includes(`(${name})`)) out.push(pid);
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// 10 s on a quiet machine; the flood's thread hand-overs slow down more than the load grows:
// 172 s in a run with six times as many runnable processes as processors.
test('10^4 page messages at once are all answered, each once, on a bounded number of threads, while file dialogs ' +
  'wait on the user', { skip, timeout: 600000 }, async (t) => {
  const MESSAGES = 10000;
  const DIALOGS = 6;
  // No desktop portal here, so the dialogs are zenity's: one that waits until it is closed.
  const bin = await scratchFolder('tovi-zenity-');
  await writeFile(path.join(bin, 'zenity'), '#!/bin/sh\nexec sleep 600\n', { mode: 0o755 });
  // The settings are saved 10^4 times: in memory where the machine has a place for it, so the
  // flood is about the messages, not the disk.
  const dataFolder = await scratchFolder('tovi-flood-', existsSync('/dev/shm') ? '/dev/shm' : tmpdir());
  const app = await startTovi({
    dataFolder,
    env: { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(bin, 'no-bus')}` },
  });
  let sampling = true;
  try {
    const page = await shellPage(app);
    const program = app.process.pid;
    await page.evaluate((n) => {
      window.dialogsAnswered = 0;
      for (let i = 0; i < n; i += 1) window.dialog.showOpenDialog({ title: 'Open' }).then(() => { window.dialogsAnswered += 1; });
    }, DIALOGS);
    await until('the dialogs open', async () => (await childrenNamed(program, 'sleep')).length === DIALOGS
      || (await childrenNamed(program, 'zenity')).length === DIALOGS);

    const idle = await threadsOf(program);
    let most = idle;
    const sampler = (async () => {
      while (sampling) {
        most = Math.max(most, await threadsOf(program).catch(() => 0));
        await sleep(10);
      }
    })();
    const answers = await countAnswers(page);
    try {
      const config = await page.evaluate(() => new Promise((r) => window.astilectron.sendMessage({ name: 'LoadAppConfig' }, r)));
      const names = await page.evaluate(([n, c]) => new Promise((resolve) => {
        const got = {};
        let count = 0;
        for (let i = 0; i < n; i += 1) {
          window.astilectron.sendMessage({ name: 'SaveAppConfig', payload: { Config: c } }, (a) => {
            const key = `${a && a.name}:${a && a.payload}`;
            got[key] = (got[key] || 0) + 1;
            count += 1;
            if (count === n) resolve(got);
          });
        }
      }), [MESSAGES, config.payload]);
      assert.deepEqual(names, { 'SaveAppConfig.callback:true': MESSAGES });
      // Answers come in order: once this one is in, every answer before it is too.
      await page.evaluate(() => new Promise((r) => window.astilectron.sendMessage({ name: 'CheckDriver' }, r)));
      assert.equal(await answers.count(), MESSAGES + 2, 'each message answered once');
    } finally {
      await answers.close();
      sampling = false;
      await sampler;
    }
    // The message workers stay until the program ends: the count now holds every one the flood
    // started, however the samples fell (the samples add any thread that came and went).
    most = Math.max(most, await threadsOf(program));
    t.diagnostic(`threads: ${idle} before the flood, at most ${most} during it`);
    assert.ok(most <= idle + 32, `at most ${idle + 32} threads, saw ${most}`);
    // The dialogs still wait on the user; a quit closes them.
    assert.equal(await page.evaluate(() => window.dialogsAnswered), 0);
  } finally {
    sampling = false;
    await endProgram(app);
    await rm(bin, { recursive: true, force: true });
    await rm(dataFolder, { recursive: true, force: true });
  }
});

test('a page message that cannot be decoded is answered without message: a lone surrogate, nesting too deep',
  { skip, timeout: 180000 }, async () => {
    const app = await startTovi();
    try {
      const page = await shellPage(app);
      const answers = await page.evaluate(() => Promise.all([
        { name: 'LoadAppConfig', payload: '\ud800' },
        { name: 'LoadAppConfig', payload: JSON.parse('['.repeat(300) + ']'.repeat(300)) },
      ].map((message) => new Promise((resolve) => {
        window.astilectron.sendMessage(message, (answer) => resolve(answer === undefined ? 'no message' : answer));
      }))));
      assert.deepEqual(answers, ['no message', 'no message']);
      await until('both refusals logged', async () => (app.stderr.match(/unmarshaling message \{"id":\d+,"cb":true,/g) ?? []).length === 2);
      assert.match(app.stderr, /failed: json: nested deeper than 258 levels/);
      // The bridge goes on: the next message is answered as usual.
      const config = await page.evaluate(() => new Promise((r) => window.astilectron.sendMessage({ name: 'LoadAppConfig' }, r)));
      assert.equal(config.name, 'LoadAppConfig.callback');
    } finally {
      await endProgram(app);
    }
  });

// The browser's renderer processes (they are in the browser's process group).
async function renderers(browser) {
  const out = [];
  for (const pid of await groupOf(browser)) {
    try {
      if ((await readFile(`/proc/${pid}/cmdline`, 'utf8')).includes('--type=renderer')) out.push(pid);
    } catch { /* gone meanwhile */ }
  }
  return out;
}

test('a renderer that is killed takes the page with it: the program loads it again and says why',
  { skip, timeout: 180000 }, async () => {
    const app = await startTovi();
    try {
      await shellPage(app);
      const browser = await app.browserPid();
      const before = await renderers(browser);
      assert.ok(before.length > 0);
      for (const pid of before) process.kill(pid, 'SIGKILL');
      await until('the reason logged', async () => /the page's renderer ended \(killed, code \d+\): loading the page again/.test(app.stderr));
      // A connection of its own: the first one saw its page crash.
      const cdp = await chromium.connectOverCDP(`http://127.0.0.1:${app.port}`);
      try {
        const page = await until('the page back', async () => {
          for (const p of cdp.contexts().flatMap((c) => c.pages())) {
            if (p.url() === `${appOrigin}/index.html` && await p.evaluate(() => !!window.astilectron)) return p;
          }
          return null;
        });
        const config = await page.evaluate(() => new Promise((r) => window.astilectron.sendMessage({ name: 'LoadAppConfig' }, r)));
        assert.equal(config.name, 'LoadAppConfig.callback');
        assert.ok((await renderers(browser)).every((pid) => !before.includes(pid)), 'a new renderer');
      } finally {
        await cdp.close().catch(() => {});
      }
    } finally {
      await endProgram(app);
    }
  });
