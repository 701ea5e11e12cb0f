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
import { spawn } from 'node:child_process';
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const appOrigin = 'http://tovi.invalid';

// The binary under test: TOVI_BINARY, else the default build.
export function toviBinary() {
  return process.env.TOVI_BINARY || path.join(repoRoot, 'build', 'default', 'core', 'tovi');
}

export function haveTovi() {
  return existsSync(toviBinary());
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, probe, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// options:
//   dataFolder   folder given with -r (default: a new temporary folder, restored from the store)
//   args         further command-line arguments
//   env          extra environment (e.g. LD_PRELOAD of the simulated HID bus, HIDSIM_SCENARIO)
//   dialogAnswer what the file dialogs answer ('' cancels); unset: no scripted answer
//   timeoutMs    how long to wait for the window (default 30 s)
export async function startTovi(options = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'tovi-e2e-'));
  const runtimeDir = path.join(home, 'run');
  await mkdir(runtimeDir, { mode: 0o700 });
  const dataFolder = options.dataFolder ?? path.join(home, 'data');
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    APPDATA: path.join(home, 'appdata'),
    XDG_RUNTIME_DIR: runtimeDir,
    TOVI_TEST_BROWSER_ARGS: `--headless=new --remote-debugging-port=${port}`,
    ...(options.dialogAnswer !== undefined ? { TOVI_TEST_DIALOG_ANSWER: options.dialogAnswer } : {}),
    ...(options.env ?? {}),
  };
  const args = ['-r', dataFolder, ...(options.args ?? [])];
  const child = spawn(toviBinary(), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  let browser;
  const app = {
    home,
    dataFolder,
    port,
    process: child,
    exited,
    get stdout() { return stdout; },
    get stderr() { return stderr; },

    async browser() {
      if (browser) return browser;
      await Promise.race([
        waitFor('the debugging port', async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok,
                options.timeoutMs ?? 30000),
        exited.then(({ code }) => { throw new Error(`tovi ended early (code ${code}): ${stderr}`); }),
      ]);
      browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
      return browser;
    },

    // The window's page once it shows the app origin.
    async page() {
      const b = await this.browser();
      return waitFor('the app page', async () => {
        for (const context of b.contexts()) {
          for (const p of context.pages()) {
            if (p.url().startsWith(appOrigin + '/')) return p;
          }
        }
        return null;
      }, options.timeoutMs ?? 30000);
    },

    // Runs the program's second start with these arguments (same user, same folders).
    async secondStart(extraArgs = []) {
      const second = spawn(toviBinary(), ['-r', dataFolder, ...extraArgs], { env, stdio: 'ignore' });
      return new Promise((resolve) => second.on('exit', (code) => resolve(code)));
    },

    // Ends the program (politely, then firmly) and answers its exit code.
    async stop() {
      if (browser) await browser.close().catch(() => {});
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      const { code } = await exited;
      // The browser may outlive the program by a moment and still write its cache.
      await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      return code;
    },
  };
  return app;
}
