// The firmware upgrade from the shell page: the real program takes the simulated wired mouse
// (an older release) into its simulated boot loader, writes the model's image and gets the mouse
// back running the image's release.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import { simulated, haveHidsim, stopTovi, prepareDataFolder } from './lib/pages.mjs';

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
    // Only the release: the label can be missing when the device list came before the texts.
    assert.match(await page.evaluate(() => $('#firmware_version').text()), / V0071\.0243\.0202$/);

    // Every text the offer line shows from the click on.
    await page.evaluate(() => {
      window.upgradeTexts = [];
      const offer = document.getElementById('firmware_upgrade');
      new MutationObserver(() => window.upgradeTexts.push(offer.textContent))
        .observe(offer, { childList: true, characterData: true, subtree: true });
    });
    await page.click('#firmware_upgrade_button');
    await page.waitForFunction(() => $('#firmware_version').text() === 'Firmware Version: V0071.0243.0302' &&
      !$('#firmware_upgrade').is(':visible') && !$('#firmware_upgrade_button').is(':visible'),
    null, { timeout: 30000 });

    const percents = (await page.evaluate(() => window.upgradeTexts))
      .map((t) => /^Firmware update:(\d+)%$/.exec(t)).filter(Boolean).map((m) => Number(m[1]));
    assert.ok(percents.length >= 2, `progress shown: ${percents}`);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'progress only rises');
    assert.equal(percents.at(-1), 100);
    assert.equal(await page.evaluate(() => App.upgrade), false);
    const device = await page.evaluate(() => App.devices[App.deviceID].Info.FWVersion);
    assert.equal(Number(device), 0x0302);
  } finally {
    await stopTovi(app);
    // The browser may outlive the program by a moment and still write its cache there.
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
