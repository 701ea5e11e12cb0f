// The firmware upgrade from the shell page: the real program takes the simulated wired mouse
// (an older release) into its simulated boot loader, writes the model's image and gets the mouse
// back running the image's release.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import { simulated, haveHidsim, stopTovi, frameShows, heldOn } from './lib/pages.mjs';
import { WINDOW, click, pick, screenshot } from './lib/user.mjs';
import { dataFolderWithImage, firmwareImage, imagePath } from './lib/flash.mjs';
import { skipHeadful, openWindow, until, notices, noticeShows, dismissNotices } from './lib/headful.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');
test('the footer\'s upgrade brings the mouse back with the image\'s release', { skip }, async () => {
  const dataFolder = await dataFolderWithImage(firmwareImage(0x00710243, 0x0302));
  const app = await startTovi({ dataFolder, env: simulated(path.join('upgrade', 'mouse_boot_loader.json')) });
  try {
    const page = await app.page();
    // Texts loaded and the mouse shown with its offer.
    await page.waitForFunction(() => window.App && App.multilang && $('#software_version').text() !== '' &&
      App.deviceID && $('#firmware_upgrade_button').is(':visible'), null, { timeout: 60000 });
    await frameShows(page, 'mouse_game.html');
    await page.setViewportSize(WINDOW);
    // Only the release: the label can be missing when the device list came before the texts.
    assert.match(await page.evaluate(() => $('#firmware_version').text()), / V0071\.0243\.0202$/);
    const mouseKey = await page.evaluate(() => App.deviceID);
    await screenshot(page, 'upgrade_offer');

    // Everything the footer and the frame show from the click on: the offer line's text, whether
    // the line and the button are shown, the device shown, and each page loaded into the frame.
    await page.evaluate(() => {
      window.upgradeLog = [];
      const offer = document.getElementById('firmware_upgrade');
      const button = document.getElementById('firmware_upgrade_button');
      const frame = document.getElementById('main');
      const note = () => window.upgradeLog.push({ text: offer.textContent, line: !offer.classList.contains('hidden'),
        button: !button.classList.contains('hidden'), device: App.deviceID });
      new MutationObserver(note).observe(offer, { childList: true, characterData: true, subtree: true, attributes: true });
      new MutationObserver(note).observe(button, { attributes: true });
      frame.addEventListener('load', () => window.upgradeLog.push({ load: frame.contentWindow.location.pathname,
        device: App.deviceID }));
    });
    await click(page, page.locator('#firmware_upgrade_button'));
    await page.waitForFunction(() => $('#firmware_upgrade').text() === 'Firmware update:100%');
    await screenshot(page, 'upgrade_finished');
    await page.waitForFunction(() => $('#firmware_version').text() === 'Firmware Version: V0071.0243.0302' &&
      !$('#firmware_upgrade').is(':visible') && !$('#firmware_upgrade_button').is(':visible'));
    await frameShows(page, 'mouse_game.html');
    await screenshot(page, 'upgrade_done');

    const log = await page.evaluate(() => window.upgradeLog);
    const percents = log.filter((e) => e.text !== undefined)
      .map((e) => /^Firmware update:(\d+)%$/.exec(e.text)).filter(Boolean).map((m) => Number(m[1]));
    assert.ok(new Set(percents).size >= 2, `progress shown: ${percents}`);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'progress only rises');
    assert.equal(percents.at(-1), 100);
    // From the end of the flash until the mouse is back: the finished progress, no offer, no
    // button, and nothing else shown in its place (not the boot loader, not its page).
    const held = { text: 'Firmware update:100%', line: true, button: false, device: mouseKey };
    const finished = log.findIndex((e) => JSON.stringify(e) === JSON.stringify(held));
    const back = log.findIndex((e, i) => i > finished && e.load === undefined && JSON.stringify(e) !== JSON.stringify(held));
    assert.ok(finished >= 0 && back > finished, JSON.stringify(log));
    assert.deepEqual(log[back], { text: 'Firmware update:100%', line: false, button: false, device: mouseKey },
      'the first change after the flash is the mouse back, with nothing offered');
    // The mouse back: its page once, no offer for its new release.
    assert.deepEqual(log.slice(back).filter((e) => e.load !== undefined), [{ load: '/mouse_game.html', device: mouseKey }]);
    assert.ok(log.slice(back).every((e) => !e.button), JSON.stringify(log.slice(back)));
    assert.equal(await page.evaluate(() => App.upgrade), false);
    const device = await page.evaluate(() => App.devices[App.deviceID].Info.FWVersion);
    assert.equal(Number(device), 0x0302);
  } finally {
    await stopTovi(app);
    // The browser may outlive the program by a moment and still write its cache there.
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

// ---- in the real window: an upgrade that cannot start or does not finish ----

const offerShown = (page) => page.evaluate(() => !document.getElementById('firmware_upgrade_button').classList.contains('hidden') &&
  !document.getElementById('firmware_upgrade').classList.contains('hidden'));
const footerVersion = (page) => page.evaluate(() => document.getElementById('firmware_version').textContent);
// What the footer says of a device in its boot loader: whatever its flash holds may be an image
// cut off part-way, so no version is shown as its firmware's.
const LOADER_VERSION = 'Firmware Version: none (upgrade mode)';

// How often the shell page has looked for the model's image; the answer of a look is handled
// in the task that ends it.
const imageLookups = (page) => page.evaluate(() => performance.getEntriesByType('resource')
  .filter((e) => e.name.endsWith('/data/firmware.bin')).length);

async function lookedForImage(page, before) {
  await until('the shell page to look for the image', async () => (await imageLookups(page)) > before);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

// The boot loader's page: the device waits for its firmware; nothing of a mouse's page.
async function bootLoaderPage(page) {
  await frameShows(page, 'boot_loader.html');
  const frame = page.frame({ name: 'main' });
  await frame.waitForFunction(() => document.getElementById('boot_loader_title').textContent !== '');
  assert.equal(await frame.locator('#le_list, .key_layer, #dpi_rows').count(), 0);
  return frame;
}

// Page side: window.noteFrame(frame, log) logs { load } for each page the frame loads and
// { says } each time the boot loader's page says something else.
function frameWatcher() {
  window.noteFrame = (frame, log) => frame.addEventListener('load', () => {
    log.push({ load: frame.contentWindow.location.pathname });
    const title = frame.contentDocument && frame.contentDocument.getElementById('boot_loader_title');
    if (!title) return;
    let said = '';
    const say = () => {
      if (title.textContent === said) return;
      said = title.textContent;
      if (said) log.push({ says: said });
    };
    say();
    new MutationObserver(say).observe(title, { childList: true, characterData: true, subtree: true });
  });
}

// The flash of a mouse chip's image of 0x8000 bytes writes it in 256-byte pieces, 11 writes of
// the loader each (ten parts staged, then the commit), over the first half of its progress.
const piecesTo = (percent) => Math.ceil((percent * 0x8000) / 50 / 256);
// A hold of the loader after this many writes from the click stops the flash once its progress
// has reached `percent`: a few writes to tell what the loader is come first (two pieces' worth
// allowed), then the pieces.
const writesToProgress = (percent) => 11 * (piecesTo(percent) + 2);
// A hold set anew on a flash held at `from` percent or later stops it again past `to`.
const writesOnTo = (from, to) => 11 * (piecesTo(to) - piecesTo(from) + 1);

// The real window on a scenario whose mouse (an older release) is shown with its offer, with an
// image long enough for the flash to be watched; then body({ page, control, app }).
async function withOfferedMouse(scenario, body) {
  const dataFolder = await dataFolderWithImage(firmwareImage(0x00710243, 0x0302, 0x8000));
  const run = await openWindow({ scenario, dataFolder });
  try {
    await frameShows(run.page, 'mouse_game.html');
    await until('the offer', () => offerShown(run.page));
    await body(run);
  } finally {
    await run.close();
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

test('a flash cut off by an unplug: the failure is told; the loader back waits for its firmware with Update, ' +
  'which writes it and brings the mouse back', { skip: skipHeadful, timeout: 180000 },
() => withOfferedMouse(path.join('upgrade', 'mouse_boot_loader.json'), async ({ page, control, app }) => {
    // The flash held part-way, and cut off there (the unplug ends the hold: the held write fails).
    await control({ cmd: 'hold', name: 'loader', writes: writesToProgress(21) });
    await click(page, page.locator('#firmware_upgrade_button'));
    await heldOn(control, 'loader');
    await page.waitForFunction(() => {
      const m = /(\d+)%$/.exec(document.getElementById('firmware_upgrade').textContent);
      return m && Number(m[1]) >= 21;
    }, null, { timeout: 60000, polling: 10 });
    await control({ cmd: 'unplug', name: 'loader' });

    await noticeShows(page, 'The firmware update failed. Keep the device connected and update it again.');
    await frameShows(page, 'no_device.html');
    assert.equal(await offerShown(page), false);
    await app.screenshot('upgrade_cut_off');

    // The loader back, holding the first blocks of the new image (its release): that is no
    // firmware of the device's.
    await control({ cmd: 'plug', name: 'loader' });
    const frame = await bootLoaderPage(page);
    assert.equal(await footerVersion(page), LOADER_VERSION);
    await until('the offer for the loader', () => offerShown(page));
    assert.equal(await page.locator('#firmware_upgrade').textContent(), 'The device waits for its firmware');
    assert.deepEqual(await frame.locator('p').allTextContents(),
      ['The device is in its upgrade mode and waits for its firmware.', 'Press Update to write the firmware.']);
    await app.screenshot('upgrade_loader_back');

    await click(page, page.locator('#firmware_upgrade_button'));
    await page.waitForFunction(() => document.getElementById('firmware_version').textContent ===
      'Firmware Version: V0071.0243.0302' && App.devices[App.deviceID] &&
      App.devices[App.deviceID].HID.UsagePage !== 0xFF0E, null, { timeout: 60000 });
    await frameShows(page, 'mouse_game.html');
    assert.equal(await offerShown(page), false);
    const loader = await control({ cmd: 'device', name: 'loader', request: { op: 'state' } });
    assert.equal(loader.started, true);
    assert.deepEqual(loader.errors, []);
    await app.screenshot('upgrade_after_loader');
  }));

test('with the receiver plugged in too, an upgrade shows only its progress until it is answered: the loader is never ' +
  'offered Update, and second requests for the mouse or its loader are refused at once', { skip: skipHeadful, timeout: 180000 },
() => withOfferedMouse(path.join('upgrade', 'receiver_and_mouse_boot_loader.json'), async ({ page, control, app }) => {
    const mouseKey = await page.evaluate(() => App.deviceID);
    // Everything the footer and the frame show from the click to the answer, and the answer.
    await page.evaluate(frameWatcher);
    await page.evaluate(() => {
      window.upgradeLog = [];
      const button = document.getElementById('firmware_upgrade_button');
      const offer = document.getElementById('firmware_upgrade');
      const frame = document.getElementById('main');
      const note = () => window.upgradeLog.push({ button: !button.classList.contains('hidden'), text: offer.textContent,
        line: !offer.classList.contains('hidden'), device: App.deviceID });
      new MutationObserver(note).observe(button, { attributes: true });
      new MutationObserver(note).observe(offer, { childList: true, characterData: true, subtree: true, attributes: true });
      window.noteFrame(frame, window.upgradeLog);
      // The answer to the click's request (the first one from now on).
      const request = Quibra.upgradeFireware;
      Quibra.upgradeFireware = (device, modelID, callback) => {
        Quibra.upgradeFireware = request;
        request(device, modelID, (answer) => {
          window.upgradeLog.push({ answer });
          callback(answer);
        });
      };
    });
    // The flash held part-way until the second requests are answered and the frame is looked at.
    await control({ cmd: 'hold', name: 'loader', writes: writesToProgress(10) });
    await click(page, page.locator('#firmware_upgrade_button'));
    await heldOn(control, 'loader');
    await page.waitForFunction(() => /(\d+)%$/.test(document.getElementById('firmware_upgrade').textContent), null,
      { timeout: 60000, polling: 10 });
    // The core's own list holds the loader the mouse has become.
    const loaderKey = await until('the loader in the core\'s list', () => page.evaluate(() => new Promise((resolve) =>
      Quibra.getDeviceList((devices) => resolve(Object.keys(devices || {}).find((k) => devices[k].HID.UsagePage === 0xFF0E))))));
    const again = (key) => page.evaluate((k) => new Promise((resolve) =>
      Quibra.upgradeFireware(k, App.devices[App.deviceID].Model.ModelID, resolve)), key);
    for (const key of [loaderKey, mouseKey]) {
      assert.equal(await again(key), 'A firmware upgrade is already running', key);
    }
    // The frame shows the device being written to, with its picture.
    await frameShows(page, 'boot_loader.html');
    await until('the device\'s picture', () => page.frame({ name: 'main' }).locator('#boot_loader_device')
      .evaluate((img) => img.complete && img.naturalWidth > 0 && !img.classList.contains('hidden')));
    await app.screenshot('upgrade_with_receiver_running');
    assert.equal((await control({ cmd: 'release', name: 'loader' })).released, 1, 'the flash ran on meanwhile');
    await page.waitForFunction(() => document.getElementById('firmware_version').textContent ===
      'Firmware Version: V0071.0243.0302' && App.devices[App.deviceID] && App.devices[App.deviceID].HID.UsagePage !== 0xFF0E,
    null, { timeout: 60000 });
    await frameShows(page, 'mouse_game.html');

    const log = await page.evaluate(() => window.upgradeLog);
    const answered = log.findIndex((e) => e.answer !== undefined);
    assert.ok(answered >= 0, JSON.stringify(log));
    assert.deepEqual(log[answered], { answer: true }, 'the first upgrade went on to its end');
    const meanwhile = log.slice(0, answered);
    // From the first progress the frame shows the firmware being written, never the mouse's
    // settings or the loader waiting for its firmware.
    assert.deepEqual(meanwhile.filter((e) => e.load !== undefined), [{ load: '/boot_loader.html' }], JSON.stringify(meanwhile));
    const said = log.filter((e) => e.says !== undefined).map((e) => e.says);
    assert.deepEqual(said, ['The firmware is being written to the device.'], 'what the boot loader\'s page said');
    // The offer goes at the click; from then on only the progress is shown.
    assert.ok(meanwhile.every((e) => e.load !== undefined || e.says !== undefined || !e.button && e.device === mouseKey &&
      (/^Firmware update:\d+%$/.test(e.text) || !e.line)), JSON.stringify(meanwhile));
    assert.equal(await offerShown(page), false);
    const loader = await control({ cmd: 'device', name: 'loader', request: { op: 'state' } });
    assert.equal(loader.started, true);
    assert.deepEqual(loader.errors, []);
  }));

test('a loader that holds the current release, at start and after a replug, beside another mouse: shown waiting for ' +
  'its firmware and offered Update, never as a mouse page', { skip: skipHeadful, timeout: 180000 }, async () => {
  const dataFolder = await dataFolderWithImage(firmwareImage(0x00710243, 0x0302));
  const run = await openWindow({ scenario: path.join('upgrade', 'loader_current_release.json'), dataFolder });
  const { page, control, app } = run;
  try {
    const image = await readFile(imagePath(dataFolder));
    let lookups = 0;
    for (const when of ['at start', 'after a replug', 'without an image', 'with the image back']) {
      if (when !== 'at start') {
        // Meanwhile the other mouse is shown; the loader back takes its place.
        await control({ cmd: 'unplug', name: 'loader' });
        await frameShows(page, 'mouse_game.html');
        if (when === 'without an image') await rm(imagePath(dataFolder));
        if (when === 'with the image back') await writeFile(imagePath(dataFolder), image);
        lookups = await imageLookups(page);
        await control({ cmd: 'plug', name: 'loader' });
      }
      const frame = await bootLoaderPage(page);
      assert.equal(await footerVersion(page), LOADER_VERSION, when);
      const next = await until(`the page's next step ${when}`, () => frame.locator('#boot_loader_next').textContent());
      if (when === 'without an image') {
        assert.equal(next, 'There is no firmware file for this device.');
        await lookedForImage(page, lookups);
        assert.equal(await offerShown(page), false);
        await app.screenshot('upgrade_loader_without_image');
      } else {
        assert.equal(next, 'Press Update to write the firmware.', when);
        await until(`the offer ${when}`, () => offerShown(page));
      }
    }
    await app.screenshot('upgrade_loader_current_release');
    await click(page, page.locator('#firmware_upgrade_button'));
    await until('the loader flashed and started', async () =>
      (await control({ cmd: 'device', name: 'loader', request: { op: 'state' } })).started);
    const loader = await control({ cmd: 'device', name: 'loader', request: { op: 'state' } });
    assert.ok(loader.commits > 0);
    assert.deepEqual(loader.errors, []);
  } finally {
    await run.close();
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

test('no firmware image: no Update offered; an image gone before the click: the user is told why',
  { skip: skipHeadful, timeout: 180000 }, async () => {
    const dataFolder = await dataFolderWithImage(null);
    const run = await openWindow({ scenario: 'mouse_old_firmware.json', dataFolder });
    const { page, control, app } = run;
    try {
      await frameShows(page, 'mouse_game.html');
      await until('the firmware version', async () => (await footerVersion(page)) === 'Firmware Version: V0071.0243.0202');
      await lookedForImage(page, 0);
      assert.equal(await offerShown(page), false);
      await app.screenshot('upgrade_no_image');

      // An image put in place shows the offer once the mouse is shown anew.
      await writeFile(imagePath(dataFolder), firmwareImage(0x00710243, 0x0302));
      await control({ cmd: 'unplug', name: 'mouse' });
      await frameShows(page, 'no_device.html');
      await control({ cmd: 'plug', name: 'mouse' });
      await frameShows(page, 'mouse_game.html');
      await until('the offer', () => offerShown(page));

      // Taken away again before the click: the core's reason, and no offer.
      await rm(imagePath(dataFolder));
      await click(page, page.locator('#firmware_upgrade_button'));
      await noticeShows(page, 'There is no firmware file for this device.');
      await until('the offer gone', async () => !(await offerShown(page)));
      await app.screenshot('upgrade_image_gone');
      assert.equal(await footerVersion(page), 'Firmware Version: V0071.0243.0202');
      await frameShows(page, 'mouse_game.html');
    } finally {
      await run.close();
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

test('an image that cannot be flashed (empty, another device\'s, a release the model list does not know): the user ' +
  'is told why in the language of the page and the mouse goes on running its firmware',
  { skip: skipHeadful, timeout: 180000 }, async () => {
    const dataFolder = await dataFolderWithImage(Buffer.alloc(0));
    const run = await openWindow({ scenario: 'mouse_old_firmware.json', dataFolder });
    const { page, app } = run;
    const cases = [
      { name: 'empty', image: Buffer.alloc(0),
        notice: 'The firmware file cannot be used: it is empty, too large or not a file.' },
      { name: 'another device\'s', image: firmwareImage(0x12345678, 0x0302),
        notice: 'The firmware file is not for this device. Nothing was written.' },
      { name: 'an unknown release', image: firmwareImage(0x00710243, 0x0303),
        notice: 'The firmware file holds a release this program does not know for the device. Nothing was written.' },
    ];
    try {
      await frameShows(page, 'mouse_game.html');
      for (const c of cases) {
        await writeFile(imagePath(dataFolder), c.image);
        await until(`the offer (${c.name})`, () => offerShown(page));
        await click(page, page.locator('#firmware_upgrade_button'));
        await noticeShows(page, c.notice);
        await app.screenshot(`upgrade_refused_image_${cases.indexOf(c)}`);
        await dismissNotices(page);
        await frameShows(page, 'mouse_game.html');
        assert.equal(await footerVersion(page), 'Firmware Version: V0071.0243.0202', c.name);
        const devices = await page.evaluate(() => Object.values(App.devices).map((d) => d.HID.UsagePage));
        assert.deepEqual(devices, [0xFF0F], `the mouse never went into its boot loader (${c.name})`);
      }
    } finally {
      await run.close();
      await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

// ---- an upgrade under way, whatever the page does meanwhile ----

// What the shell page shows from its next load on (an init script, so a page loaded anew is
// watched from its first line): the footer's offer line and button, and what each page loaded
// into the frame says, in window.shown.
async function watchEveryLoad(page) {
  await page.addInitScript(frameWatcher);
  await page.addInitScript(() => {
    if (window.top !== window) return;
    window.shown = [];
    document.addEventListener('DOMContentLoaded', () => {
      const offer = document.getElementById('firmware_upgrade');
      const button = document.getElementById('firmware_upgrade_button');
      const frame = document.getElementById('main');
      const note = () => window.shown.push({ text: offer.textContent, line: !offer.classList.contains('hidden'),
        button: !button.classList.contains('hidden') });
      new MutationObserver(note).observe(offer, { childList: true, characterData: true, subtree: true, attributes: true });
      new MutationObserver(note).observe(button, { attributes: true });
      window.noteFrame(frame, window.shown);
    });
  });
}

const percentShown = (page, at) => page.waitForFunction((n) => {
  const m = /(\d+)%$/.exec(document.getElementById('firmware_upgrade').textContent);
  return m && Number(m[1]) >= n;
}, at, { timeout: 60000, polling: 10 });

test('an upgrade stays an upgrade on every page: another language and the tabs mid-flash show its progress only, ' +
  'never the loader with Update, nor a settings page, until the mouse is back', { skip: skipHeadful, timeout: 240000 },
() => withOfferedMouse(path.join('upgrade', 'receiver_and_mouse_boot_loader.json'), async ({ page, control, app }) => {
    const mouseKey = await page.evaluate(() => App.deviceID);
    await watchEveryLoad(page);
    // The flash held part-way for each step, and let go a little further between them.
    await control({ cmd: 'hold', name: 'loader', writes: writesToProgress(15) });
    await click(page, page.locator('#firmware_upgrade_button'));
    await heldOn(control, 'loader');
    await percentShown(page, 15);

    // Another language: the shell page loads anew mid-flash.
    await Promise.all([page.waitForEvent('load'), pick(page, page.locator('#language_select'), 'Turkish')]);
    await frameShows(page, 'boot_loader.html');
    const frame = page.frame({ name: 'main' });
    await until('the page to say the firmware is being written', async () =>
      (await frame.locator('p').allTextContents()).join('|') ===
        'Bellenim cihaza yazılıyor.|Güncelleme bitene kadar cihazı bağlı tutun.');
    const first = await page.evaluate(() => Number(/(\d+)%$/.exec($('#firmware_upgrade').text())[1]));
    assert.ok(first >= 15, `the progress the page was told at its load: ${first}`);
    // The page loaded anew follows the progress on.
    await control({ cmd: 'hold', name: 'loader', writes: writesOnTo(first, first + 5) });
    await heldOn(control, 'loader');
    await percentShown(page, first + 5);
    await app.screenshot('upgrade_after_language_change');

    // The macro manager stays usable; Configurations shows the upgrade again, not the mouse's page.
    await click(page, page.locator('#header_navbar a[data-index="1"]'));
    await frameShows(page, 'macro_manager.html');
    await click(page, page.locator('#header_navbar a[data-index="0"]'));
    await frameShows(page, 'boot_loader.html');
    await app.screenshot('upgrade_configurations_mid_flash');

    assert.equal((await control({ cmd: 'release', name: 'loader' })).released, 1, 'the flash ran on meanwhile');
    await page.waitForFunction(() => / V0071\.0243\.0302$/.test(document.getElementById('firmware_version').textContent) &&
      App.devices[App.deviceID] && App.devices[App.deviceID].HID.UsagePage !== 0xFF0E, null, { timeout: 60000 });
    await frameShows(page, 'mouse_game.html');
    assert.equal(await page.evaluate(() => App.deviceID), mouseKey);
    assert.equal(await offerShown(page), false);

    const shown = await page.evaluate(() => window.shown);
    const back = shown.findIndex((e) => e.load === '/mouse_game.html');
    assert.ok(back > 0, JSON.stringify(shown));
    const meanwhile = shown.slice(0, back);
    assert.ok(meanwhile.every((e) => e.load !== undefined || e.says !== undefined || (!e.button && (!e.line || /^Bellenim güncelleniyor:\d+%$/.test(e.text)))),
      `the footer showed only the progress: ${JSON.stringify(meanwhile)}`);
    assert.deepEqual(meanwhile.filter((e) => e.load !== undefined && e.load !== '/no_device.html')
      .concat(meanwhile.filter((e) => e.says !== undefined)), [
      { load: '/boot_loader.html' }, { load: '/macro_manager.html' }, { load: '/boot_loader.html' },
      { says: 'Bellenim cihaza yazılıyor.' }, { says: 'Bellenim cihaza yazılıyor.' },
    ], JSON.stringify(meanwhile));
    const percents = meanwhile.map((e) => /(\d+)%$/.exec(e.text || '')).filter(Boolean).map((m) => Number(m[1]));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'progress only rises');
    const loader = await control({ cmd: 'device', name: 'loader', request: { op: 'state' } });
    assert.equal(loader.started, true);
    assert.deepEqual(loader.errors, []);
  }));

test('a flash cut off after the page was loaded anew: the failure is told, and the loader back waits for its firmware',
  { skip: skipHeadful, timeout: 180000 },
() => withOfferedMouse(path.join('upgrade', 'mouse_boot_loader.json'), async ({ page, control, app }) => {
    await control({ cmd: 'hold', name: 'loader', writes: writesToProgress(10) });
    await click(page, page.locator('#firmware_upgrade_button'));
    await heldOn(control, 'loader');
    await percentShown(page, 10);
    // Loaded anew as after its renderer ended: it never gets the answer to the click's request.
    await page.reload();
    await frameShows(page, 'boot_loader.html');
    // Let a little further, then cut off there (the unplug ends the hold: the held write fails).
    await control({ cmd: 'hold', name: 'loader', writes: writesOnTo(10, 21) });
    await heldOn(control, 'loader');
    await percentShown(page, 21);
    await control({ cmd: 'unplug', name: 'loader' });

    await noticeShows(page, 'The firmware update failed. Keep the device connected and update it again.');
    await frameShows(page, 'no_device.html');
    assert.equal(await offerShown(page), false);
    assert.equal(await page.evaluate(() => App.upgrade), false);
    await control({ cmd: 'plug', name: 'loader' });
    await bootLoaderPage(page);
    await until('the offer for the loader', () => offerShown(page));
    await app.screenshot('upgrade_cut_off_after_reload');
  }));

// A flash can report 100 % and still fail after it: here the loader refuses the end of the
// upgrade once the image was written and read back whole.
test('a flash that failed after reaching 100 %, the page loaded anew meanwhile: the failure is told once, and the ' +
  'loader waits for its firmware with Update; asked again from that page, the failure is told once too',
  { skip: skipHeadful, timeout: 180000 },
() => withOfferedMouse(path.join('upgrade', 'mouse_boot_loader.json'), async ({ page, control, app }) => {
    const failed = 'The firmware update failed. Keep the device connected and update it again.';
    const refuseNextEnd = async () => assert.equal((await control({ cmd: 'device', name: 'loader',
      request: { op: 'disturbBeforeNextEnd', address: 0xC000 } })).ok, true);
    await control({ cmd: 'hold', name: 'loader', writes: writesToProgress(10) });
    await click(page, page.locator('#firmware_upgrade_button'));
    await heldOn(control, 'loader');
    await refuseNextEnd();
    await percentShown(page, 10);
    // Loaded anew as after its renderer ended: it never gets the answer to the click's request.
    await watchEveryLoad(page);
    await page.reload();
    await frameShows(page, 'boot_loader.html');
    await percentShown(page, 10);
    assert.equal((await control({ cmd: 'release', name: 'loader' })).released, 1, 'the flash was held until the page took it');

    await noticeShows(page, failed);
    await bootLoaderPage(page);
    await until('the offer for the loader', () => offerShown(page));
    assert.equal(await page.locator('#firmware_upgrade').textContent(), 'The device waits for its firmware');
    assert.deepEqual(await notices(page), [failed]);
    assert.equal(await page.evaluate(() => App.upgrade), false);
    const shown = await page.evaluate(() => window.shown);
    assert.ok(shown.some((e) => e.text === 'Firmware update:100%'), `the flash reported its end first: ${JSON.stringify(shown)}`);
    const loader = await control({ cmd: 'device', name: 'loader', request: { op: 'state' } });
    assert.ok(loader.ends >= 1 && !loader.started, JSON.stringify(loader));
    await app.screenshot('upgrade_failed_after_its_end_reloaded');

    // The page that asks hears the failure in its answer, and tells it once.
    await dismissNotices(page);
    await refuseNextEnd();
    await click(page, page.locator('#firmware_upgrade_button'));
    await noticeShows(page, failed);
    assert.deepEqual(await notices(page), [failed]);
    await until('the offer for the loader again', () => offerShown(page));
    await bootLoaderPage(page);
  }));

// The footer needs both the device list and the model list for its offer, which may come in
// either order: here the model list comes only once the device is shown.
test('the offer is drawn when the model list comes after the device is shown', { skip }, async () => {
  const dataFolder = await dataFolderWithImage(firmwareImage(0x00710243, 0x0302));
  const app = await startTovi({ dataFolder, env: simulated('mouse_old_firmware.json') });
  try {
    const page = await app.page();
    await page.addInitScript(() => {
      if (window.top !== window) return;
      let quibra;
      Object.defineProperty(window, 'Quibra', {
        configurable: true,
        get: () => quibra,
        set: (q) => {
          const read = q.getModelList;
          q.getModelList = (callback) => read((rows) => {
            const later = () => {
              if (window.App && App.deviceID && $('#firmware_version').text() !== '') {
                window.modelListLate = true;
                callback(rows);
              } else {
                setTimeout(later, 10);
              }
            };
            later();
          });
          quibra = q;
        },
      });
    });
    await page.reload();
    await page.waitForFunction(() => window.modelListLate === true, null, { timeout: 60000 });
    await until('the offer', () => offerShown(page));
    assert.equal(await page.locator('#firmware_upgrade').textContent(), await page.evaluate(() => App.getLanguage('firmware_avalable')));
  } finally {
    await stopTovi(app);
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
