// A firmware upgrade of the simulated wired mouse for tests of the running program: the model's
// image in a data folder, and the program with an upgrade held part-way on the simulated bus.
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startTovi } from './tovi.mjs';
import { hidsim, heldOn, simulated, prepareDataFolder } from './pages.mjs';
import { send, shellPage } from './program.mjs';
import { until } from './wait.mjs';
import { scratchFolder } from './scratch.mjs';

// The simulated mouse's model.
export const MODEL = '0x00710243';

// An application image as the mouse chip's loader keeps it: FWID little-endian then FWVersion
// big-endian at 0x0010; several FIFO loads long so the progress has steps.
export function firmwareImage(fwid = 0x00710243, fwVersion = 0x0302, size = 0x1000) {
  const image = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) image[i] = (i * 7 + (i >> 8)) & 0xFF;
  image.writeUInt32LE(fwid, 0x10);
  image.writeUInt16BE(fwVersion, 0x14);
  return image;
}

// Where the program looks for the model's image in a data folder.
export function imagePath(folder) {
  return path.join(folder, 'resources', 'app', 'device', MODEL, 'data', 'firmware.bin');
}

// A data folder the program uses as it stands, with `image` as the model's firmware; `change`
// may add more.
export function dataFolderWithImage(image, change) {
  return prepareDataFolder(async (folder) => {
    if (image) {
      await mkdir(path.dirname(imagePath(folder)), { recursive: true });
      await writeFile(imagePath(folder), image);
    }
    if (change) await change(folder);
  });
}

// The key of the simulated mouse, once the core lists it.
export async function deviceKey(page) {
  const list = await until('the simulated mouse in the device list', async () => {
    const a = await send(page, { name: 'GetDeviceList' });
    return a && Object.keys(a.payload || {}).length > 0 ? a.payload : null;
  });
  return Object.keys(list)[0];
}

// The program with a firmware upgrade of the simulated mouse under way, held part-way: a write
// of the loader waits on the simulated bus until release(). Answers { app, control, browserPid,
// release, cleanup }.
export async function startHeldFlash() {
  // The mouse chip's whole application area: long enough to be held part-way.
  const dataFolder = await dataFolderWithImage(firmwareImage(0x00710243, 0x0302, 0xB000));
  const dir = await scratchFolder('tovi-held-flash-');
  const socket = path.join(dir, 'hidsim.sock');
  const control = (command) => hidsim(socket, command);
  const app = await startTovi({ dataFolder, env: simulated(path.join('upgrade', 'mouse_boot_loader.json'), socket) });
  const cleanup = async () => {
    await app.stop();
    await rm(dir, { recursive: true, force: true });
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  try {
    const page = await shellPage(app);
    const browserPid = await app.browserPid();
    const mouse = await deviceKey(page);
    // The loader the mouse restarts as: a few writes to tell what it is, then 11 a 256-byte
    // piece of the image, so it is held some 25 pieces in.
    await control({ cmd: 'hold', name: 'loader', writes: 300 });
    await send(page, { name: 'UpgradeFireware', payload: { Device: mouse, ModelID: MODEL } }, { answer: false });
    await heldOn(control, 'loader');
    const loader = await control({ cmd: 'device', name: 'loader', request: { op: 'state' } });
    assert.ok(loader.commits > 0 && !loader.started, `the flash under way: ${JSON.stringify(loader)}`);
    return { app, control, browserPid, release: () => control({ cmd: 'release', name: 'loader' }), cleanup };
  } catch (err) {
    await cleanup();
    throw err;
  }
}
