// What the user does and sees in the window: real pointer and key events at the places where
// the elements are drawn (Playwright's page.mouse and page.keyboard), never events made up by
// a script, and screenshots of the window at its real size.
//
//   await click(page, frame.locator('#key_apply'));
//   await doubleClick(page, page.locator('#modal_btn_confirm'));
//   await pick(page, frame.locator('#key_function_set_dpi'), 'DPI+');   // a list entry, by keys
//   await typeInto(page, frame.locator('#macro_cycles'), '3');
//   await screenshot(page, 'mouse_keys');
//
// Locators of a frame give their boxes in the window's coordinates, so they serve as they are.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { repoRoot } from './tovi.mjs';
import { until, sleep } from './wait.mjs';

export const WINDOW = { width: 1200, height: 900 }; // the window's page area

// The shell page points its frame at the device's page while the frame's first page is still
// loading. Attached to the running window, Playwright may count that first, abandoned load as
// a navigation of the window itself that never ends, and then hold back every action taken
// through a locator. The check guards against nothing these tests do.
process.env.PLAYWRIGHT_SKIP_NAVIGATION_CHECK ??= '1';

// Screenshots: TOVI_ARTEFACTS, else the default build's artefacts folder.
export const shotsFolder = process.env.TOVI_ARTEFACTS || path.join(repoRoot, 'build', 'default', 'test-artefacts');

async function centre(locator) {
  await locator.waitFor({ state: 'visible' });
  const box = await locator.boundingBox();
  if (!box) throw new Error(`${locator} has no place in the window`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

// A press and release of the left (or `button`) button in the middle of the element.
export async function click(page, locator, { button = 'left' } = {}) {
  const { x, y } = await centre(locator);
  await page.mouse.click(x, y, { button });
}

// Two presses and releases in quick succession, as a double click is made.
export async function doubleClick(page, locator) {
  const { x, y } = await centre(locator);
  await page.mouse.dblclick(x, y);
}

export async function hover(page, locator) {
  const { x, y } = await centre(locator);
  await page.mouse.move(x, y);
}

// Chooses an entry of a drop-down list as a user does with the keyboard: a click opens the
// list, the arrow keys walk to the entry, Enter takes it. `entry` is the text the entry shows,
// or { value } for the entry of that value.
export async function pick(page, select, entry) {
  const { shown, wanted } = await select.evaluate((el, e) => ({
    shown: el.selectedIndex,
    wanted: [...el.options].findIndex((o) => (typeof e === 'string' ? o.textContent.trim() === e : o.value === e.value)),
  }), entry);
  if (wanted < 0) throw new Error(`no entry ${JSON.stringify(entry)} in ${select}`);
  await click(page, select);
  // From an empty choice the first Down lands on the first entry.
  const from = shown < 0 ? -1 : shown;
  const key = wanted > from ? 'ArrowDown' : 'ArrowUp';
  for (let i = Math.abs(wanted - from); i > 0; i--) await page.keyboard.press(key);
  await page.keyboard.press('Enter');
}

// Where a range control draws its thumb: Chromium's thumb (about 16 px wide) travels the
// width less its own.
export async function thumbPoint(range) {
  const box = await range.boundingBox();
  const { min, max, value } = await range.evaluate((el) => ({ min: +el.min, max: +el.max, value: +el.value }));
  const thumb = 16;
  const share = max > min ? (value - min) / (max - min) : 0;
  return { x: box.x + thumb / 2 + (box.width - thumb) * share, y: box.y + box.height / 2, box };
}

// A click on a range control's thumb: the control takes the keyboard focus and keeps its value.
export async function clickThumb(page, range) {
  await range.waitFor({ state: 'visible' });
  const { x, y } = await thumbPoint(range);
  await page.mouse.click(x, y);
}

// Clicks into a text field, selects what it holds and types `text` over it ('' empties it).
export async function typeInto(page, locator, text) {
  await click(page, locator);
  await page.keyboard.press('Control+A');
  if (text === '') await page.keyboard.press('Backspace');
  else await page.keyboard.type(text);
}

// The pictures of the page and its frames decoded and their fonts loaded, then two animation
// frames of the page: what it shows now is drawn, layout and pictures included. A picture still
// loading after a second, or a page that draws no frames (hidden), is shot as it is.
async function settled(page) {
  const within = (ms, promise) => Promise.race([promise.catch(() => {}), sleep(ms)]);
  await within(1000, Promise.all(page.frames().map((frame) => frame.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
  }).catch(() => {}))));  // a frame that loads anew meanwhile is shot as it is
  await within(1000, page.evaluate(() => new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  })));
}

// The whole window as it is now, into the screenshots folder as <name>.png.
export async function screenshot(page, name) {
  await mkdir(shotsFolder, { recursive: true });
  const size = page.viewportSize();
  if (!size || size.width !== WINDOW.width || size.height !== WINDOW.height) await page.setViewportSize(WINDOW);
  await settled(page);
  const file = path.join(shotsFolder, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Console errors and files not found (status 400 and up) of the page and its frames, from
// now on. Loads cut short by a newer navigation are no problem of the page.
export function watchProblems(page) {
  const problems = { errors: [], failed: [], open: new Set() };
  page.on('request', (r) => problems.open.add(r));
  page.on('requestfinished', (r) => problems.open.delete(r));
  page.on('requestfailed', (r) => problems.open.delete(r));
  page.on('console', (m) => { if (m.type() === 'error') problems.errors.push(m.text()); });
  page.on('pageerror', (e) => problems.errors.push(e.message));
  page.on('response', (r) => {
    if (r.status() >= 400) problems.failed.push(new URL(r.url()).pathname.replace(/^\//, ''));
  });
  return problems;
}

// Every load (file, document) the page and its frames began since watchProblems has come back;
// the time-out names those still out.
export async function loadsSettled(problems) {
  await until('the page\'s loads to come back', async () => {
    if (problems.open.size === 0) return true;
    throw new Error(`still out: ${[...problems.open].map((r) => new URL(r.url()).pathname).join(', ')}`);
  });
}
