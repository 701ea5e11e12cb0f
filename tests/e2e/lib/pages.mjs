// Helpers for the page tests.
//
//  - openFrontEnd(browser, 'index.html'): the repository's front-end served on the app origin
//    in a fresh browser context, outside the shell (no `astilectron`, no `dialog`); for the
//    bridge's stand-by values and the UI kit in isolation. `files` overrides or adds files
//    ({ 'res/lang/x.ovixl': 'text' });
//    `delays` holds files back ({ 'no_device.html': 500 }, in ms).
//  - launchBrowser(): the system's Chromium, headless, for those tests (no `tovi` needed).
//  - hidsim(socket, command): one command of the simulated bus's control socket.
//  - heldOn(control, name): waits until a hold set on the device ({cmd:'hold', name, writes: k})
//    holds something; answers what the bus says it holds.
//  - prepareDataFolder(...): a data folder the program uses as it stands (resources and vendor
//    present), so a test can change the model list before the program reads it.
//  - pageTexts(page): the visible texts of the shell page and of its frame.
import { readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { connect } from 'node:net';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { repoRoot, appOrigin, startTovi } from './tovi.mjs';
import { scratchFolder } from './scratch.mjs';
import { PATIENCE, until } from './wait.mjs';

export const frontEnd = path.join(process.env.TOVI_SOURCE_DIR || repoRoot, 'resources', 'app');
export const fixtures = path.join(repoRoot, 'tests', 'e2e', 'fixtures');

export function chromiumPath() {
  return process.env.TOVI_CHROMIUM || '/usr/bin/chromium';
}

// The npm libraries are copied in by the build; without them the pages cannot run.
export function haveFrontEndLibs() {
  return existsSync(path.join(frontEnd, 'res', 'lib', 'jquery', 'jquery.min.js')) &&
    existsSync(path.join(frontEnd, 'res', 'lib', 'alertifyjs', 'alertify.min.js')) &&
    existsSync(chromiumPath());
}

export async function launchBrowser() {
  const args = ['--headless=new'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), args });
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

export async function openFrontEnd(browser, pagePath, { files = {}, viewport, delays = {} } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1200, height: 900 } });
  context.setDefaultTimeout(PATIENCE);
  await context.route(`${appOrigin}/**`, async (route) => {
    const rel = decodeURIComponent(new URL(route.request().url()).pathname).replace(/^\/+/, '');
    if (rel in delays) await new Promise((r) => setTimeout(r, delays[rel]));
    if (rel in files) {
      return route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: files[rel] });
    }
    const file = path.join(frontEnd, rel);
    if (!file.startsWith(frontEnd + path.sep)) return route.fulfill({ status: 404, body: '' });
    try {
      const body = await readFile(file);
      return route.fulfill({ status: 200, contentType: types[path.extname(file)] ?? 'application/octet-stream', body });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  const page = await context.newPage();
  await page.goto(`${appOrigin}/${pagePath}`);
  return page;
}

// One control command; answers the parsed reply line.
export function hidsim(socketPath, command) {
  return new Promise((resolve, reject) => {
    const socket = connect(socketPath);
    let data = '';
    socket.on('error', reject);
    socket.on('data', (d) => {
      data += d;
      const end = data.indexOf('\n');
      if (end >= 0) {
        socket.end();
        const reply = JSON.parse(data.slice(0, end));
        if (reply.ok) resolve(reply);
        else reject(new Error(`hidsim ${command.cmd}: ${reply.error}`));
      }
    });
    socket.write(JSON.stringify(command) + '\n');
  });
}

// Waits until the simulated bus holds the device's traffic at the hold a test set
// (control({ cmd: 'hold', name, writes: k })): from then on the operation stands still there
// until control({ cmd: 'release', name }). Answers the bus's "held" answer (what, path, bytes).
export function heldOn(control, name) {
  return until(`the simulated bus to hold ${name}`, async () => {
    const answer = await control({ cmd: 'held', name });
    return answer.held ? answer : null;
  });
}

// The environment that puts the simulated devices of a fixture scenario under the program.
export function simulated(scenario, controlSocket) {
  return {
    LD_PRELOAD: process.env.TOVI_HIDSIM,
    HIDSIM_SCENARIO: path.join(fixtures, scenario),
    HIDSIM_FAST: '1',
    ...(controlSocket ? { HIDSIM_CONTROL: controlSocket } : {}),
  };
}

export function haveHidsim() {
  return !!process.env.TOVI_HIDSIM && existsSync(process.env.TOVI_HIDSIM);
}

// A data folder restored by one run of the program, then changed by `change(folder)`; later
// runs find resources and vendor there and use the folder as it stands.
export async function prepareDataFolder(change) {
  const folder = await scratchFolder('tovi-data-');
  const app = await startTovi({ dataFolder: folder });
  try {
    await app.page();
  } finally {
    await stopTovi(app);
  }
  if (change) await change(folder);
  return folder;
}

export async function editJSON(file, edit) {
  const value = JSON.parse(await readFile(file, 'utf8'));
  await writeFile(file, JSON.stringify(edit(value) ?? value, null, '\t'));
}

// Waits until the frame `main` of the shell page shows `name` and its document is complete.
export async function frameShows(page, name) {
  await page.waitForFunction((n) => {
    const f = document.getElementById('main');
    return f && f.getAttribute('src') === n && f.contentDocument &&
      f.contentDocument.readyState === 'complete' && f.contentWindow.location.pathname.endsWith('/' + n);
  }, name, { timeout: PATIENCE });
}

// Visible texts of the shell page and its frame: [{where, text}], one per element that holds
// text of its own.
export async function pageTexts(page) {
  return page.evaluate(() => {
    const out = [];
    function walk(doc, where) {
      if (!doc || !doc.body) return;
      const view = doc.defaultView;
      for (const el of doc.body.querySelectorAll('*')) {
        if (el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || el.tagName === 'OPTION') continue;
        const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
        if (!own) continue;
        const style = view.getComputedStyle(el);
        const box = el.getBoundingClientRect();
        if (style.display === 'none' || style.visibility === 'hidden' || box.width === 0 || box.height === 0) continue;
        out.push({ where, id: el.id || el.getAttribute('ovix-lang') || el.tagName, text: own });
      }
    }
    walk(document, 'shell');
    const f = document.getElementById('main');
    walk(f && f.contentDocument, 'frame');
    return out;
  });
}

// Pictures with a source in the shell page and its frame: [{src, loaded}].
export async function pictures(page) {
  return page.evaluate(() => {
    const out = [];
    function walk(doc) {
      if (!doc) return;
      for (const img of doc.querySelectorAll('img[src]')) {
        if (!img.getAttribute('src')) continue;
        out.push({ src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0 });
      }
    }
    walk(document);
    const f = document.getElementById('main');
    walk(f && f.contentDocument);
    return out;
  });
}

// Ends the program; kept for the tests that call it by this name.
export async function stopTovi(app) {
  return app.stop();
}
