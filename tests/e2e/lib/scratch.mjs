// Folders the page tests make for themselves: all inside one folder of this test process, which
// goes when the process ends, whatever the tests did, so no run leaves anything in /tmp.
import { mkdtempSync, rmSync } from 'node:fs';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const roots = new Map();  // base folder: this process's folder in it

export function scratchFolder(prefix, base = tmpdir()) {
  let root = roots.get(base);
  if (!root) {
    root = mkdtempSync(path.join(base, `tovi-tests-${process.pid}-`));
    roots.set(base, root);
    process.on('exit', () => rmSync(root, { recursive: true, force: true, maxRetries: 5 }));
  }
  return mkdtemp(path.join(root, prefix));
}
