// The program against a browser that misbehaves or is pushed hard: a renderer that ends, a
// browser that hangs while the program quits, a flood of page messages, messages that cannot be
// decoded. And the browser's pipe: nothing but the browser holds it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile, readlink } from 'node:fs/promises';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import { until, sleep, shellPage, ended, endProgram } from './lib/program.mjs';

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
  'and the program\'s own ends close on exec', { skip, timeout: 60000 }, async () => {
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
  { skip, timeout: 90000 }, async () => {
    const app = await startTovi();
    let browser;
    try {
      await shellPage(app);
      browser = await app.browserPid();
      process.kill(browser, 'SIGSTOP');
      assert.equal(await app.secondStart(['-k']), 0);
      await until('the program to end', async () => ended(app), 20000);
      assert.equal(app.process.exitCode, 0);
      assert.match(app.stderr, /the browser did not close in time: it is ended/);
      await until('the browser and its helpers gone', async () => (await groupOf(browser)).length === 0, 10000);
    } finally {
      if (browser) try { process.kill(browser, 'SIGCONT'); } catch { /* gone */ }
      await endProgram(app);
    }
  });
