// The shell page with the real program and the simulated devices: what it shows for the wired
// mouse, without a device, for a model without a page, on hot-plug, after a language change.
// Screenshots go to TOVI_ARTEFACTS (default: build/default/test-artefacts) for a look by eye.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startTovi, haveTovi } from './lib/tovi.mjs';
import {
  simulated, haveHidsim, stopTovi, hidsim, prepareDataFolder, editJSON, frameShows, pageTexts, pictures, frontEnd,
} from './lib/pages.mjs';
import { WINDOW, click, pick, screenshot, watchProblems } from './lib/user.mjs';
import { until } from './lib/wait.mjs';

const skip = (!haveTovi() && 'tovi not built') || (!haveHidsim() && 'TOVI_HIDSIM not set');

// The shell page once it has its settings, texts and a device list.
async function shellReady(page) {
  await page.waitForFunction(() => window.App && App.multilang && $('#software_version').text() !== '',
    null, { timeout: 60000 });
}

// On a time-out it says how far the page came, and the page's errors when given.
async function deviceShown(page, errors = []) {
  await page.waitForFunction(() => window.App && App.deviceID && App.modelConfig &&
    $('#header_navbar li').length === 2, null, { timeout: 60000 }).catch(async (e) => {
    const where = await page.evaluate(() => ({
      listed: App.listed, deviceID: App.deviceID, devices: Object.keys(App.devices || {}),
      config: Boolean(App.modelConfig), tabs: $('#header_navbar li').length,
      aText: $('[ovix-lang]').first().text(), models: (App.models || []).length,
    })).catch((x) => x.message);
    throw new Error(`${e.message}\nthe page has ${JSON.stringify(where)}; its errors: ${JSON.stringify(errors)}`);
  });
}

function assertNoMissingKeys(texts) {
  const missing = texts.filter((t) => /\[[A-Za-z0-9_.]+\]/.test(t.text));
  assert.deepEqual(missing, [], 'texts shown as [key]');
}

async function assertPicturesLoad(page) {
  await page.waitForFunction(() => {
    const f = document.getElementById('main');
    const all = [...document.images, ...(f && f.contentDocument ? f.contentDocument.images : [])];
    return all.every((i) => i.complete);
  });
  const broken = (await pictures(page)).filter((p) => !p.loaded).map((p) => p.src);
  assert.deepEqual(broken, [], 'pictures that did not load');
}

async function langFile(code) {
  const text = await readFile(path.join(frontEnd, 'res', 'lang', `ovixui_${code}.ovixl`), 'utf8');
  const map = {};
  for (const line of text.split(/\r?\n/)) {
    const at = line.indexOf('=');
    if (at > 0 && !line.trim().startsWith('#')) map[line.slice(0, at).trim()] = line.slice(at + 1).trim();
  }
  return map;
}

test('start-up with the wired mouse: model, versions, tabs, the mouse page in the frame',
  { skip }, async () => {
    const app = await startTovi({ env: simulated('mouse.json') });
    try {
      const page = await app.page();
      await shellReady(page);
      await deviceShown(page);
      await frameShows(page, 'mouse_game.html');
      const state = await page.evaluate(() => ({
        model: App.devices[App.deviceID].Model.ModelID,
        thumbnail: $('#header_deviceselect .deviceselect-device').attr('src'),
        software: $('#software_version').text(),
        firmware: $('#firmware_version').text(),
        offer: $('#firmware_upgrade_button').hasClass('hidden'),
        wired: $('#device_connect_wired').is(':visible'),
        dongle: $('#device_connect_dongle').is(':visible'),
        battery: [$('#device_connect_battery').is(':visible'), $('#device_connect_battery').attr('src')],
        tabs: $('#header_navbar a').map((_, a) => $(a).text()).get(),
        active: $('#header_navbar li.active a').attr('data-index'),
        tabIcons: $('#header_navbar img').map((_, i) => i.getAttribute('src')).get(),
        language: $('#language_select').val(),
      }));
      assert.deepEqual(state, {
        model: '0x00710243',
        thumbnail: 'device/0x00710243/device.png',
        software: 'V1.2',
        firmware: 'Firmware Version: V0071.0243.0302',
        offer: true,
        wired: true,
        dongle: false,
        battery: [true, 'res/img/header/battery_charging.png'],
        tabs: ['Configurations', 'MacroManager'],
        active: '0',
        tabIcons: ['res/img/header/func_keyboard_5.png', 'res/img/header/func_macro_manager_1.png'],
        language: 'en',
      });
      assertNoMissingKeys(await pageTexts(page));
      await assertPicturesLoad(page);
      await screenshot(page, 'shell-mouse');

      // A reload (as after a language change) starts the page again without a script error.
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.reload();
      await shellReady(page);
      await deviceShown(page, errors);
      await frameShows(page, 'mouse_game.html');
      assert.deepEqual(errors, []);

      // The second tab loads the macro manager into the frame.
      await click(page, page.locator('#header_navbar a[data-index="1"]'));
      await frameShows(page, 'macro_manager.html');
      assert.deepEqual(await page.evaluate(() => $('#header_navbar img').map((_, i) => i.getAttribute('src')).get()),
        ['res/img/header/func_keyboard_1.png', 'res/img/header/func_macro_manager_5.png']);
      assertNoMissingKeys(await pageTexts(page));
      await screenshot(page, 'shell-macro-manager');
    } finally {
      await stopTovi(app);
    }
  });

// After a reload nothing is pushed (the list has not changed), and the page's start-up reads
// come back in whatever order a busy machine gives them: the model list, a file, may come last.
test('after a reload, a model list read after everything else leaves the mouse shown', { skip }, async () => {
  const app = await startTovi({ env: simulated('mouse.json') });
  try {
    const page = await app.page();
    await shellReady(page);
    await deviceShown(page);
    // The next document holds its read of the model list until the test lets it go.
    await page.addInitScript(() => {
      if (window.top !== window) return;
      const { open, send } = XMLHttpRequest.prototype;
      const held = [];
      XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        this.heldUrl = String(url);
        return open.call(this, method, url, ...rest);
      };
      XMLHttpRequest.prototype.send = function (...args) {
        if (!window.modelListFree && this.heldUrl.endsWith('device/modellist.json')) {
          held.push(() => send.apply(this, args));
          return undefined;
        }
        return send.apply(this, args);
      };
      window.releaseModelList = () => {
        window.modelListFree = true;
        held.splice(0).forEach((go) => go());
      };
    });
    await page.reload();
    await shellReady(page);
    await deviceShown(page);
    assert.equal(await page.evaluate(() => (App.models || []).length), 0, 'the model list is held');
    await page.evaluate(() => window.releaseModelList());
    await page.waitForFunction(() => App.models.length > 0);
    assert.deepEqual(await page.evaluate(() => ({
      device: App.deviceID, devices: Object.keys(App.devices), tabs: $('#header_navbar li').length,
    })), { device: 'sim/mouse/1', devices: ['sim/mouse/1'], tabs: 2 });
  } finally {
    await stopTovi(app);
  }
});

test('a mouse plugged in at start: while the core still looks, the frame says nothing; then the mouse page, never ' +
  '"no device" before it, also when the frame\'s page is up before the shell page\'s script', { skip }, async () => {
    // The simulated bus holds the core's first look until the test lets it end. The core answers
    // a list request within its own bound of a few seconds, so the test lets the look end as
    // soon as the page has asked: the page is watched from the start of a document of its own.
    const control = path.join(tmpdir(), `tovi-e2e-hidsim-held-${process.pid}.sock`);
    await rm(control, { force: true });
    const app = await startTovi({ env: simulated('mouse_first_look_held.json', control) });
    try {
      const page = await app.page();
      await page.addInitScript(() => {
        if (window.top === window) {
          // Every new page of the frame, and the moment the page asks for the device list.
          window.__seen = [];
          document.addEventListener('DOMContentLoaded', () => {
            const f = document.getElementById('main');
            new MutationObserver(() => window.__seen.push(f.getAttribute('src'))).observe(f, { attributes: true });
          });
          document.addEventListener('astilectron-ready', () => {
            const send = window.astilectron.sendMessage;
            window.astilectron.sendMessage = (message, callback) => {
              if (message && message.name === 'GetDeviceList') window.__asked = { listed: !!window.App.listed };
              return send(message, callback);
            };
          });
        } else {
          // Every showing of the no-device picture in the frame.
          document.addEventListener('DOMContentLoaded', () => {
            const picture = document.getElementById('no_device');
            if (!picture) return;
            const note = () => { if (!picture.classList.contains('hidden')) window.top.__seen.push('picture'); };
            new MutationObserver(note).observe(picture, { attributes: true });
            note();
          });
        }
      });
      await page.reload();
      const asked = await until('the page to ask for the device list', () => page.evaluate(() => window.__asked));
      assert.equal((await hidsim(control, { cmd: 'holdEnumerations', hold: false })).ok, true);
      assert.deepEqual(asked, { listed: false }, 'asked before anything was listed');
      await frameShows(page, 'mouse_game.html');
      assert.deepEqual(await page.evaluate(() => window.__seen), ['mouse_game.html']);

      // The shell page's script late, as on a busy machine: the frame's first page is up before
      // the shell page has an App to ask.
      await page.route('**/res/js/app.js', async (route) => {
        await until('the frame\'s first page up', () => page.evaluate(() => {
          const f = document.getElementById('main');
          return /\/no_device\.html$/.test(f?.contentWindow?.location.pathname) && f.contentDocument.readyState === 'complete';
        }));
        await route.fallback();
      });
      await page.reload();
      await frameShows(page, 'mouse_game.html');
      assert.deepEqual(await page.evaluate(() => window.__seen), ['mouse_game.html']);
    } finally {
      await stopTovi(app);
      await rm(control, { force: true });
    }
  });

test('a mouse through the receiver: receiver icon, battery by level, both firmware versions',
  { skip }, async () => {
    const control = path.join(tmpdir(), `tovi-e2e-hidsim-rx-${process.pid}.sock`);
    await rm(control, { force: true });
    const app = await startTovi({ env: simulated('receiver_mouse.json', control) });
    try {
      const page = await app.page();
      await shellReady(page);
      await deviceShown(page);
      await frameShows(page, 'mouse_game.html');
      const state = await page.evaluate(() => ({
        shown: App.devices[App.deviceID].RFDevice,
        offered: $('#header_deviceselect').data('ovixui.deviceselect').items.length,
        wired: $('#device_connect_wired').is(':visible'),
        dongle: $('#device_connect_dongle').is(':visible'),
        battery: $('#device_connect_battery').attr('src'),
        firmware: $('#firmware_version').text(),
        offer: $('#firmware_upgrade_button').is(':visible'),
      }));
      assert.deepEqual(state, {
        shown: true, offered: 1, wired: false, dongle: true, battery: 'res/img/header/battery_50.png',
        firmware: 'Dongle Firmware Version: V0166.0003.0602 | Mouse Firmware Version: V0071.0243.0302',
        offer: false,
      });
      await assertPicturesLoad(page);
      await screenshot(page, 'shell-receiver');

      // The receiver reports the mouse's state on its own; the icon follows.
      const cases = [
        [{ online: true, battery: 100 }, 'battery_100'],
        [{ online: true, battery: 4 }, 'battery_0'],
        [{ online: true, battery: 5 }, 'battery_5'],
        [{ online: true, charging: true, battery: 30 }, 'battery_charging'],
        [{ online: false, charging: true, battery: 30 }, 'offline'],
      ];
      for (const [link, picture] of cases) {
        await hidsim(control, { cmd: 'device', name: 'receiver', request: { op: 'link', slot: 'mouse', ...link } });
        await page.waitForFunction((p) => $('#device_connect_battery').attr('src') === `res/img/header/${p}.png`,
          picture, { timeout: 60000 });
      }
    } finally {
      await stopTovi(app);
      await rm(control, { force: true });
    }
  });

test('a mouse by cable and through the receiver at once: only the cable entry is offered',
  { skip }, async () => {
    const app = await startTovi({ env: simulated('receiver_and_wired_mouse.json') });
    try {
      const page = await app.page();
      await shellReady(page);
      await page.waitForFunction(() => Object.keys(App.devices).length === 3, null, { timeout: 60000 });
      await deviceShown(page);
      const offered = await page.evaluate(() => $('#header_deviceselect').data('ovixui.deviceselect').items
        .map((i) => [App.devices[i.deviceID].RFDevice, App.devices[i.deviceID].Model.Type]));
      assert.deepEqual(offered, [[false, 'Mouse_Game']]);
      assert.equal(await page.evaluate(() => $('#device_connect_wired').is(':visible')), true);
    } finally {
      await stopTovi(app);
    }
  });

test('an older firmware release is offered an upgrade while its image is there', { skip }, async () => {
  const dataFolder = await prepareDataFolder(async (folder) => {
    await writeFile(firmwarePath(folder), Buffer.alloc(0x400, 0xFF));
  });
  const app = await startTovi({ dataFolder, env: simulated('mouse_old_firmware.json') });
  try {
    const page = await app.page();
    await shellReady(page);
    await deviceShown(page);
    await page.waitForFunction(() => $('#firmware_upgrade_button').is(':visible'), null, { timeout: 60000 });
    const footer = await page.evaluate(() => ({
      firmware: $('#firmware_version').text(),
      offer: [$('#firmware_upgrade').is(':visible'), $('#firmware_upgrade').text()],
      button: [$('#firmware_upgrade_button').is(':visible'), $('#firmware_upgrade_button').text()],
    }));
    assert.deepEqual(footer, {
      firmware: 'Firmware Version: V0071.0243.0202',
      offer: [true, 'New firmware avalable'],
      button: [true, 'Update'],
    });
    await screenshot(page, 'shell-upgrade-offer');

    // The image gone before the click: the core's reason is told, and nothing is offered.
    await rm(firmwarePath(dataFolder));
    await click(page, page.locator('#firmware_upgrade_button'));
    await page.waitForFunction(() => [...document.querySelectorAll('.ajs-message')]
      .some((m) => m.textContent === 'There is no firmware file for this device.'), null, { timeout: 60000 });
    await page.waitForFunction(() => !$('#firmware_upgrade_button').is(':visible'), null, { timeout: 60000 });
    assert.deepEqual(await page.evaluate(() => [App.upgrade, $('#firmware_upgrade').is(':visible')]), [false, false]);

    // Progress: only for the device shown, the button gives way to the percentage.
    assert.deepEqual(await page.evaluate(() => {
      Quibra.onUpgradeProgress('another', 10);
      const other = $('#firmware_upgrade').is(':visible');
      Quibra.onUpgradeProgress(App.deviceID, 42);
      return [other, $('#firmware_upgrade').text(), $('#firmware_upgrade_button').is(':visible')];
    }), [false, 'Firmware update:42%', false]);
  } finally {
    await stopTovi(app);
    await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

function firmwarePath(folder) {
  return path.join(folder, 'resources', 'app', 'device', '0x00710243', 'data', 'firmware.bin');
}

test('no device: the no-device page; plugging and unplugging the mouse switches pages',
  { skip }, async () => {
    const control = path.join(tmpdir(), `tovi-e2e-hidsim-${process.pid}.sock`);
    await rm(control, { force: true });
    const app = await startTovi({ env: simulated('none.json', control) });
    try {
      const page = await app.page();
      await shellReady(page);
      await frameShows(page, 'no_device.html');
      // Loaded again while watched: nothing missing but the language loader's first try. The
      // first load's language files are in first: one answered only now would count as the new
      // load's (the texts are asked for side by side, and the loader's answers may come late).
      await page.waitForFunction(() => ['ovixui.ovixl', 'ovixui_en.ovixl'].every((f) =>
        performance.getEntriesByType('resource').some((e) => new URL(e.name).pathname === '/res/lang/' + f)), null,
      { timeout: 60000 });
      await page.setViewportSize(WINDOW);
      const problems = watchProblems(page);
      await page.reload();
      await shellReady(page);
      await frameShows(page, 'no_device.html');
      await page.waitForFunction(() => {
        const d = document.getElementById('main').contentDocument;
        return d.getElementById('no_device') && !d.getElementById('no_device').classList.contains('hidden');
      });
      const empty = await page.evaluate(() => ({
        notice: document.getElementById('main').contentDocument.getElementById('device_reset').classList.contains('hidden'),
        tabs: $('#header_navbar li').length,
        icons: $('.device-connect:visible').length,
        firmware: $('#firmware_version').text(),
      }));
      assert.deepEqual(empty, { notice: true, tabs: 0, icons: 0, firmware: '' });
      assert.deepEqual(problems.failed, ['res/lang/ovixui.ovixl']);
      assert.equal(problems.errors.length, 1, problems.errors.join('\n'));
      // The page names its icon, which is there; without one the browser asks for the
      // missing "/favicon.ico" (once per browser, so a reload does not show it).
      assert.equal(await page.evaluate(async () => {
        const icon = document.querySelector('link[rel~="icon"]');
        return icon ? (await fetch(icon.href)).status : 'no icon named';
      }), 200);
      assertNoMissingKeys(await pageTexts(page));
      await assertPicturesLoad(page);
      await screenshot(page, 'shell-no-device');

      await hidsim(control, { cmd: 'plug', device: { name: 'mouse', kind: 'mouse_game' } });
      await deviceShown(page);
      await frameShows(page, 'mouse_game.html');

      await hidsim(control, { cmd: 'unplug', name: 'mouse' });
      await frameShows(page, 'no_device.html');
      await page.waitForFunction(() => $('#header_navbar li').length === 0 && App.deviceID === 0);

      await hidsim(control, { cmd: 'plug', name: 'mouse' });
      await deviceShown(page);
      await frameShows(page, 'mouse_game.html');
    } finally {
      await stopTovi(app);
      await rm(control, { force: true });
    }
  });

test('a model whose type has no page: the no-support page', { skip }, async () => {
  const data = await prepareDataFolder(async (folder) => {
    await editJSON(path.join(folder, 'resources', 'app', 'device', 'modellist.json'), (rows) => {
      rows[0].Type = 'Mouse';
    });
  });
  const app = await startTovi({ dataFolder: data, env: simulated('mouse.json') });
  try {
    const page = await app.page();
    await shellReady(page);
    await deviceShown(page);
    await frameShows(page, 'no_support.html');
    const text = await page.evaluate(() => document.getElementById('main').contentDocument.body.innerText);
    assert.match(text, /The firmware version is low and needs to be upgraded\./);
    assert.match(text, /Please hold down the "Win" \+ "Esc" key to reinsert the keyboard, enter the upgrade mode for upgrade\./);
    await screenshot(page, 'shell-no-support');
  } finally {
    await stopTovi(app);
    await rm(data, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

test('language en -> tr: every translated text changes and stays after a reload', { skip }, async () => {
  const [en, tr] = await Promise.all([langFile('en'), langFile('tr')]);
  const app = await startTovi({ env: simulated('mouse.json') });
  try {
    let page = await app.page();
    await shellReady(page);
    await deviceShown(page);
    const translated = () => page.evaluate(() => {
      const out = {};
      const docs = [document, document.getElementById('main').contentDocument];
      for (const doc of docs) {
        for (const el of doc ? doc.querySelectorAll('[ovix-lang]') : []) {
          if (el.offsetParent === null) continue;
          out[el.getAttribute('ovix-lang')] = el.tagName === 'INPUT' ? el.getAttribute('placeholder') : el.textContent;
        }
      }
      out.firmware_version = document.getElementById('firmware_version').textContent
        .replace(/ V[0-9A-F]{4}\.[0-9A-F]{4}\.[0-9A-F]{4}$/, '');
      return out;
    });
    const shellKeys = ['func_setting', 'func_macro_manager', 'software_version', 'firmware_version'];
    // The framed page fills in after its own requests: read once every text shown is the
    // language's own, the shell's among them (a page still filling in shows other texts or none).
    const shownIn = async (words) => {
      await frameShows(page, 'mouse_game.html');
      let wrong = [];
      return until('every text in the language', async () => {
        const now = await translated();
        wrong = Object.entries(now).filter(([key, text]) => text !== words[key]);
        return wrong.length === 0 && shellKeys.every((key) => key in now) && now;
      }).catch((e) => { throw new Error(`${e.message}; other texts: ${JSON.stringify(wrong)}`); });
    };
    const before = await shownIn(en);

    await Promise.all([page.waitForEvent('load'), pick(page, page.locator('#language_select'), 'Turkish')]);
    await shellReady(page);
    await deviceShown(page);
    const after = await shownIn(tr);
    assert.ok(Object.keys(after).filter((k) => k in before && en[k] !== tr[k]).length >= shellKeys.length);
    assert.equal(await page.evaluate(() => $('#language_select').val()), 'tr');
    assertNoMissingKeys(await pageTexts(page));
    await screenshot(page, 'shell-mouse-tr');

    // Stored: the settings file holds it, and a reload shows it again.
    const stored = JSON.parse(await readFile(path.join(app.dataFolder, 'AppConfig.json'), 'utf8'));
    assert.equal(stored.Language, 'tr');
    await page.reload();
    await shellReady(page);
    await deviceShown(page);
    await shownIn(tr);
  } finally {
    await stopTovi(app);
  }
});

test('a name holding HTML travels through the core and shows literally', { skip }, async () => {
  const app = await startTovi({ env: simulated('none.json') });
  try {
    const page = await app.page();
    await shellReady(page);
    const name = '<img src=x onerror="window.__injected=1">';
    const shown = await page.evaluate(async (n) => {
      const call = (fn, ...args) => new Promise((resolve) => Quibra[fn](...args, resolve));
      const added = await call('addMacroCategory', n);
      const listed = await call('getMacroCategorys');
      const again = await call('addMacroCategory', n); // exists: the core's text under "error"
      App.success(listed.find((c) => c === n));
      App.error(again);
      App.alert(n, n);
      return { added, listed, again };
    }, name);
    assert.equal(shown.added, true);
    assert.ok(shown.listed.includes(name));
    assert.equal(typeof shown.again, 'string');
    // A picture that fails to load as the injected one would: once its error has come, the
    // injected one's would have come too.
    await page.evaluate(() => new Promise((resolve) => { const probe = new Image(); probe.onerror = resolve; probe.src = 'x'; }));
    const dom = await page.evaluate((n) => ({
      injected: window.__injected,
      pictures: [...document.querySelectorAll('.alertify img, .alertify-notifier img')].length,
      notified: [...document.querySelectorAll('.alertify-notifier .ajs-message')].map((m) => m.textContent),
      dialog: [document.querySelector('.alertify .ajs-header').textContent,
               document.querySelector('.alertify .ajs-content').textContent],
    }), name);
    assert.equal(dom.injected, undefined);
    assert.equal(dom.pictures, 0);
    assert.ok(dom.notified.includes(name), JSON.stringify(dom.notified));
    assert.deepEqual(dom.dialog, [name, name]);
  } finally {
    await stopTovi(app);
  }
});
