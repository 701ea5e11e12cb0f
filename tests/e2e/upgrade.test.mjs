// The firmware upgrade from the shell page: the real program takes the simulated wired mouse
// (an older release) into its simulated boot loader, writes the model's image and gets the mouse
// back running the image's release.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import { simulated, haveHidsim, stopTovi, prepareDataFolder, frameShows } from './lib/pages.mjs';
import { WINDOW, click, screenshot } from './lib/user.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');
const MODEL = '0x00710243';

// An application image as the mouse chip's loader keeps it: FWID little-endian then FWVersion
// big-endian at 0x0010; several FIFO loads long so the progress has steps.
function firmwareImage(fwid, fwVersion, size = 0x1000) {
  const image = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) image[i] = (i * 7 + (i >> 8)) & 0xFF;
  image.writeUInt32LE(fwid, 0x10);
  image.writeUInt16BE(fwVersion, 0x14);
  return image;
}

test('the footer\'s upgrade brings the mouse back with the image\'s release', { skip }, async () => {
  const dataFolder = await prepareDataFolder(async (folder) => {
    const dir = path.join(folder, 'resources', 'app', 'device', MODEL, 'data');
    await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, 'firmware.bin'), firmwareImage(0x00710243, 0x0302));
  });
  const app = await startTovi({ dataFolder, env: simulated(path.join('upgrade', 'mouse_boot_loader.json')) });
  try {
    const page = await app.page();
    // Texts loaded and the mouse shown with its offer.
    await page.waitForFunction(() => window.App && App.multilang && $('#software_version').text() !== '' &&
      App.deviceID && $('#firmware_upgrade_button').is(':visible'), null, { timeout: 20000 });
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
    await page.waitForFunction(() => $('#firmware_upgrade').text() === 'Firmware update:100%', null, { timeout: 30000 });
    await screenshot(page, 'upgrade_finished');
    await page.waitForFunction(() => $('#firmware_version').text() === 'Firmware Version: V0071.0243.0302' &&
      !$('#firmware_upgrade').is(':visible') && !$('#firmware_upgrade_button').is(':visible'),
    null, { timeout: 30000 });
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
    const back = log.findIndex((e, i) => i > finished && JSON.stringify(e) !== JSON.stringify(held));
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
