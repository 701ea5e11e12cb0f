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
