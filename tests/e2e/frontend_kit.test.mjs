// The message bridge, the language loader and the UI kit in the real pages, served outside
// the shell (no `astilectron`): stand-by answers, the loader's file format, the kit's modules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openFrontEnd, haveFrontEndLibs } from './lib/pages.mjs';

const skip = !haveFrontEndLibs() && 'front-end libraries or chromium missing (build tovi_frontend_libs)';
let browser;

before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

test('bridge outside the shell: every request answers its stand-by value at once and sends nothing',
  { skip }, async () => {
    const page = await openFrontEnd(browser, 'index.html');
    const answers = await page.evaluate(() => {
      const calls = {
        getCurrentProfile: ['m'], setCurrentProfile: ['m', {}], importProfile: ['m', '/p'],
        exportProfile: ['m', {}, '/p'], setLE: ['d', {}], getCustomLE: ['d'], setCustomLE: ['d', []],
        setMode: ['d', 1], getDPI: ['d'], setDPI: ['d', {}], setReportRate: ['d', {}],
        setAdvanceSetting: ['d', {}], getConfigData: ['d'], setConfigData: ['d', {}], apply: ['d', {}],
        reset: ['d'], getMacroCategorys: [], addMacroCategory: ['c'], delMacroCategory: ['c'],
        getMacros: ['c'], addMacro: ['c', 'n'], delMacro: ['c', 'n'], readMacro: ['c', 'n'],
        saveMacro: ['c', 'n', {}], importMacro: ['/p'], exportMacro: ['n', {}, '/p'],
        upgradeFireware: ['d', 'm'], loadAppConfig: [], saveAppConfig: [{}], getSystemConfig: [],
        setSystemConfig: [{}],
      };
      const out = {};
      for (const [name, args] of Object.entries(calls)) {
        let got = 'no call';
        Quibra[name](...args, (v) => { got = v; }); // synchronous: nothing is sent
        out[name] = got;
      }
      let listed = 'no call';
      Quibra.getDeviceList(() => { listed = 'called'; });
      out.getDeviceList = listed;
      let pushed;
      Quibra.on('DeviceListChanged', (m) => { pushed = m; });
      out.devicesHandedAtOnce = pushed;
      return out;
    });
    const expected = {
      getCurrentProfile: null, setCurrentProfile: false, importProfile: false, exportProfile: false,
      setLE: false, getCustomLE: null, setCustomLE: false, setMode: null, getDPI: null, setDPI: false,
      setReportRate: false, setAdvanceSetting: false, getConfigData: null, setConfigData: false,
      apply: false, reset: false, getMacroCategorys: [], addMacroCategory: null, delMacroCategory: null,
      getMacros: [], addMacro: null, delMacro: null, readMacro: null, saveMacro: null, importMacro: null,
      exportMacro: null, upgradeFireware: false, loadAppConfig: false, saveAppConfig: false,
      getSystemConfig: null, setSystemConfig: false, getDeviceList: 'no call', devicesHandedAtOnce: {},
    };
    assert.deepEqual(answers, expected);
    await page.context().close();
  });

test('bridge in the shell: payloads, answers passed whatever their name, pushes to the handlers',
  { skip }, async () => {
    const page = await openFrontEnd(browser, 'index.html');
    const seen = await page.evaluate(() => {
      // A stand-in for the shell's page object that records what is sent and lets the test answer.
      const sent = [];
      let listener = null;
      window.astilectron = {
        sendMessage: (message, cb) => sent.push({ message, cb }),
        onMessage: (l) => { listener = l; },
      };
      const out = { results: [], late: [] };
      // A push before any handler: stored, then handed over at registration.
      Quibra.listen();
      listener({ name: 'DeviceListChanged', payload: { a: { Model: {} } } });
      Quibra.on('DeviceListChanged', (m) => { out.late.push(Object.keys(m)); });
      listener({ name: 'DeviceListChanged', payload: {} });
      out.afterEmpty = Quibra.devices;
      Quibra.on('DeviceChanged', (d, info) => { out.changed = [d, info]; });
      Quibra.on('UpgradeProgress', (d, p) => { out.progress = [d, p]; });
      listener({ name: 'DeviceChanged', payload: { Device: 'k', Info: { Mode: 2 } } });
      listener({ name: 'UpgradeProgress', payload: { Device: 'k', Progress: 42 } });
      listener({ name: 'ProfileApp', payload: { Device: 'k' } }); // no page listens: ignored

      Quibra.addMacroCategory('<b>c</b>', (v) => out.results.push(v));
      Quibra.getCurrentProfile('0x00710243', (v) => out.results.push(v));
      Quibra.setDPI('k', { DPIs: [], DPILevels: [1] }, (v) => out.results.push(v));
      Quibra.getMacroCategorys((v) => out.results.push(v));
      Quibra.closeApp();
      out.sent = sent.map((s) => ({ message: s.message, answered: typeof s.cb === 'function' }));
      // Answers in another order than the requests, one under "error".
      sent[1].cb({ name: 'ReadProfile.callback', payload: null });
      sent[0].cb({ name: 'error', payload: 'The name already exists, please re-enter the name!' });
      sent[2].cb({ name: 'error', payload: false });
      sent[3].cb({ name: 'GetMacroCategorys.callback', payload: ['x'] });
      return out;
    });
    assert.deepEqual(seen.late, [['a'], []]);
    assert.deepEqual(seen.afterEmpty, {});
    assert.deepEqual(seen.changed, ['k', { Mode: 2 }]);
    assert.deepEqual(seen.progress, ['k', 42]);
    assert.deepEqual(seen.sent, [
      { message: { name: 'AddMacroCategory', payload: { Category: '<b>c</b>' } }, answered: true },
      { message: { name: 'ReadProfile', payload: { ModelID: '0x00710243', Name: 'profile.kpf' } }, answered: true },
      { message: { name: 'SetDPI', payload: { Device: 'k', DPI: { DPIs: [], DPILevels: [1] } } }, answered: true },
      { message: { name: 'GetMacroCategorys' }, answered: true },
      { message: { name: 'CloseApp' }, answered: false },
    ]);
    assert.deepEqual(seen.results, [null, 'The name already exists, please re-enter the name!', false, ['x']]);
    await page.context().close();
  });

test('bridge helpers: hexadecimal text and model data files', { skip }, async () => {
  const page = await openFrontEnd(browser, 'index.html', { files: { 'device/broken/config.json': '{ not json' } });
  const got = await page.evaluate(async () => {
    // The file's request is caught as it opens; once it has ended and its handlers have run, a
    // callback not called by then never comes.
    const read = (fn, ...args) => new Promise((resolve) => {
      const { open } = XMLHttpRequest.prototype;
      let request = null;
      XMLHttpRequest.prototype.open = function (...a) { request = this; return open.apply(this, a); };
      try {
        Quibra[fn](...args, resolve);
      } finally {
        XMLHttpRequest.prototype.open = open;
      }
      request.addEventListener('loadend', () => setTimeout(() => resolve('no call'), 0));
    });
    return {
      hex: [[0x71, 4], [0x0243, 4], [0x302, 4], [0x123456, 4], [0, 2], [255, 0]].map(([n, l]) => Quibra.decToHex(n, l)),
      models: (await read('getModelList')).map((m) => m.ModelID),
      sensor: (await read('getModelConfig', '0x00710243')).SensorInfo.Name,
      keys: (await read('getModelKeyMap', '0x00710243')).length,
      profile: (await read('getDefaultProfile', '0x00710243')).KeySet.length,
      missing: await read('getModelConfig', '0x99999999'),
      broken: await read('getModelConfig', 'broken'),
    };
  });
  assert.deepEqual(got, {
    hex: ['0071', '0243', '0302', '123456', '00', 'FF'],
    models: ['0x00710243', '0x01660003', '0x01660004'],
    sensor: 'PAW3311', keys: 8, profile: 4, missing: 'no call', broken: 'no call',
  });
  await page.context().close();
});

test('language loader: file format, lookups, missing keys and the files it tries', { skip }, async () => {
  const file = [
    '# comment',
    'plain = Hello',
    'equals = a = b = c',
    'cont = first \\',
    'second   ',
    'quote = don\'t',
    'quotes = it\'\'s \'{0} stays\'',
    'args = {0} and {1}',
    'twice = one',
    'twice = two',
    'escapes = tab\\there \\u00e7 \\\\ \\q',
    'nokey',
    '',
  ].join('\r\n');
  const page = await openFrontEnd(browser, 'index.html', { files: { 'res/lang/t_tr.ovixl': file } });
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  const got = await page.evaluate(() => {
    let called = 0;
    $.multilang({ name: 't', path: 'res/lang/', mode: 'map', language: 'TR', callback: () => { called++; } });
    // A second set-up loads nothing and calls nothing.
    $.multilang({ name: 't', path: 'res/lang/', language: 'en', callback: () => { called++; } });
    const t = (...a) => $.multilang({ name: 't' }, ...a);
    return {
      called,
      plain: t('plain'), equals: t('equals'), cont: t('cont'), quote: t('quote'), quotes: t('quotes', 'x'),
      args: t('args', 'A', 'B'), argsList: t('args', ['A', 'B']), argsNone: t('args'), twice: t('twice'),
      escapes: t('escapes'), nokey: t('nokey'), missing: t('not_there'),
    };
  });
  assert.deepEqual(got, {
    called: 1,
    plain: 'Hello', equals: 'a = b = c', cont: 'first second', quote: 'dont', quotes: "it's {0} stays",
    args: 'A and B', argsList: 'A and B', argsNone: '{0} and {1}', twice: 'two',
    escapes: 'tab\there ç \\ q', nokey: '', missing: '[not_there]',
  });
  // The stem alone is tried first (not there: one console line), then the language's file.
  assert.deepEqual(logs.filter((l) => l.startsWith('Failed to download or parse')),
    ['Failed to download or parse res/lang/t.ovixl']);
  await page.context().close();
});

test('deviceselect: keeps the shown device, picks the first otherwise, 0 for an empty list; arrows',
  { skip }, async () => {
    const page = await openFrontEnd(browser, 'index.html');
    const got = await page.evaluate(() => {
      const $s = $('<div><img class="deviceselect-left"><img class="deviceselect-device">' +
                   '<img class="deviceselect-right"></div>').appendTo(document.body).css('display', 'block');
      const calls = [];
      const vis = () => ['left', 'device', 'right'].map((c) => $s.find('.deviceselect-' + c).css('display') !== 'none');
      $s.deviceselect({ onSelect: (id) => calls.push(id) });
      const out = { initial: vis() };
      const two = [{ deviceID: 'a', src: 'x_1.png' }, { deviceID: 'b', src: 'y_1.png' }];
      $s.deviceselect({ items: two });
      out.first = [calls.slice(), vis()];
      $s.find('.deviceselect-right').click();
      out.right = [calls.slice(), vis(), $s.find('.deviceselect-device').attr('src')];
      $s.deviceselect({ items: two.slice() });
      out.same = calls.length;
      $s.deviceselect({ items: [{ deviceID: 'c', src: 'z_1.png' }] });
      out.other = [calls.slice(-1)[0], vis()];
      $s.deviceselect({ items: [] });
      out.empty = [calls.slice(-1)[0], vis()];
      return out;
    });
    assert.deepEqual(got, {
      initial: [false, false, false],
      first: [['a'], [false, true, true]],
      right: [['a', 'b'], [true, true, false], 'y_1.png'],
      same: 2,
      other: ['c', [false, true, false]],
      empty: [0, [false, false, false]],
    });
    await page.context().close();
  });

test('navbar, ximagebutton, header and device picture', { skip }, async () => {
  const page = await openFrontEnd(browser, 'index.html');
  const got = await page.evaluate(() => {
    const out = {};
    // navbar: texts as text, pictures follow the active tab, onSelect can refuse.
    const $n = $('<ul class="navbar"></ul>').appendTo(document.body);
    let allow = true;
    $n.navbar({
      items: [{ icon: 'res/img/header/func_keyboard_1.png', title: '<i>A</i>', lang: 'k1' },
              { icon: 'res/img/header/func_macro_manager_1.png', title: 'B' }],
      onSelect: () => allow,
    });
    $n.navbar(0);
    const pics = () => $n.find('img').map((_, i) => i.getAttribute('src').slice(-5)).get();
    out.afterFirst = [pics(), $n.find('li.active a').attr('data-index'), $n.find('a').first().text(),
                      $n.find('i').length, $n.find('a').first().attr('ovix-lang')];
    allow = false;
    $n.find('a').eq(1).click();
    out.refused = [pics(), $n.find('li.active a').attr('data-index')];
    allow = true;
    $n.navbar({ items: $n.data('ovixui.navbar').items });
    $n.find('a').eq(1).click();
    out.switched = [pics(), $n.find('li.active a').attr('data-index')];

    // ximagebutton: state 4 without a callback, then no hover changes; active ignores hover.
    const $b = $('<div class="ximagebutton"><input type="image" class="ximagebutton-image" src="res/img/mouse/dpi_1.png"></div>')
      .appendTo(document.body);
    const src = () => $b.find('input').attr('src').slice(-5);
    $b.ximagebutton({ onClick: () => {} });
    $b.trigger('mouseenter');
    out.hover = src();
    $b.trigger('mousedown');
    out.press = src();
    $b.ximagebutton('active');
    $b.trigger('mouseleave');
    out.active = [src(), $b.hasClass('active')];
    $b.ximagebutton('inactive');
    $b.ximagebutton({ onClick: null });
    $b.trigger('mouseenter');
    out.disabled = src();

    // header: minimise first, then close, each once.
    const $h = $('<div class="header"></div>').appendTo(document.body);
    let closes = 0;
    $h.header({ controls: true });
    $h.header({ onCloseClick: () => { closes++; } });
    $h.header({ onMinimizeClick: () => {}, onCloseClick: () => { closes += 10; } });
    $h.find('.header-controls-close').click();
    out.header = [$h.find('.header-controls > a').map((_, a) => a.title).get(), closes];

    // device: data-width 540 puts key positions at scale 1.
    const $d = $('<div class="device" data-width="540"><img class="device-outline"><img class="device-panel">' +
                 '<img class="device-keycap"></div>').appendTo(document.body);
    $d.device({ keymap: [{ KeyName: 'mouse_key_0', LogicCode: 0, LocationCode: 0,
                           Position: { Left: 200, Top: 100, Width: 40, Height: 40 } }] });
    const box = $d.find('.device-keystate')[0];
    out.device = [box.style.left, box.style.top, box.style.width, box.style.height,
                  $d.find('.device-keylight').attr('data-locationcode'), $d.css('width')];
    return out;
  });
  assert.deepEqual(got, {
    afterFirst: [['5.png', '1.png'], '0', '<i>A</i>', 0, 'k1'],
    refused: [['5.png', '1.png'], '0'],
    switched: [['1.png', '5.png'], '1'],
    hover: '2.png', press: '3.png', active: ['5.png', true], disabled: '4.png',
    header: [['Minimize', 'Close'], 10],
    device: ['200px', '100px', '40px', '40px', '0', '540px'],
  });
  await page.context().close();
});

test('shell page outside the shell: the no-device page in the frame, every picture there',
  { skip }, async () => {
    const page = await openFrontEnd(browser, 'index.html');
    await page.waitForFunction(() => {
      const f = document.getElementById('main');
      return f.contentDocument && f.contentDocument.readyState === 'complete' &&
        f.contentWindow.$ && !f.contentDocument.getElementById('no_device').classList.contains('hidden') &&
        [...document.images, ...f.contentDocument.images].every((i) => i.complete);
    });
    const state = await page.evaluate(() => {
      const f = document.getElementById('main').contentDocument;
      return {
        notice: f.getElementById('device_reset').classList.contains('hidden'),
        imgs: [...document.images, ...f.images].filter((i) => i.getAttribute('src'))
          .filter((i) => i.offsetParent !== null).map((i) => [i.getAttribute('src'), i.naturalWidth > 0]),
      };
    });
    assert.equal(state.notice, true);
    for (const [src, ok] of state.imgs) assert.ok(ok, `${src} did not load`);
    await page.context().close();
  });

test('shell page: the frame\'s first page is not asked for again when the first (empty) device list comes before ' +
  'it arrives', { skip }, async () => {
    const page = await openFrontEnd(browser, 'index.html', { delays: { 'no_device.html': 800 } });
    // Every setting of the frame's page by the shell, from the start of the next load.
    await page.addInitScript(() => {
      window.__frameSet = [];
      document.addEventListener('DOMContentLoaded', () => {
        const f = document.getElementById('main');
        new MutationObserver(() => window.__frameSet.push([f.getAttribute('src'), f.contentWindow.location.href]))
          .observe(f, { attributes: true, attributeFilter: ['src'] });
      });
    });
    await page.reload();
    await page.waitForFunction(() => {
      const f = document.getElementById('main');
      return f.contentDocument && f.contentDocument.readyState === 'complete' && f.contentWindow.$ &&
        !f.contentDocument.getElementById('no_device').classList.contains('hidden');
    });
    assert.equal(await page.evaluate(() => App.deviceID), 0, 'the empty list was handled');
    assert.deepEqual(await page.evaluate(() => window.__frameSet), []);
    await page.context().close();
  });

test('reset mark: a second reset keeps it for 3000 ms from itself, though the first one\'s time runs out meanwhile',
  { skip }, async () => {
    const page = await openFrontEnd(browser, 'index.html');
    await page.clock.install();
    await page.reload();
    await page.waitForFunction(() => window.App);
    await page.evaluate(() => App.setReset());
    await page.clock.runFor(2000);
    await page.evaluate(() => App.setReset());
    await page.clock.runFor(1500);
    assert.equal(await page.evaluate(() => App.reset), true, '1500 ms after the second reset');
    await page.clock.runFor(1600);
    assert.equal(await page.evaluate(() => App.reset), false, '3100 ms after the second reset');
    await page.context().close();
  });

test('App notifications and dialogs show texts holding HTML literally', { skip }, async () => {
  const page = await openFrontEnd(browser, 'index.html');
  const name = '<img src=x onerror="window.__injected=1">';
  await page.evaluate((n) => {
    App.warning(n);
    App.success(n);
    App.error(n);
    App.confirm(n, n, (ok) => { window.__confirmed = ok; });
  }, name);
  const okButton = () => document.querySelector('.alertify:not(.ajs-hidden) .ajs-ok').click();
  const dialogTexts = () => {
    const d = document.querySelector('.alertify:not(.ajs-hidden)');
    return [d.querySelector('.ajs-header').textContent, d.querySelector('.ajs-content').textContent];
  };
  assert.deepEqual(await page.evaluate(dialogTexts), [name, name]);
  await page.evaluate(okButton);
  await page.evaluate((n) => { App.prompt(n, n, n, (ok, text) => { window.__prompted = [ok, text]; }); }, name);
  await page.waitForFunction(() => document.querySelectorAll('.alertify:not(.ajs-hidden)').length === 1);
  await page.evaluate(okButton);
  const dom = await page.evaluate(() => ({
    injected: window.__injected,
    pictures: document.querySelectorAll('.alertify img, .alertify-notifier img').length,
    messages: [...document.querySelectorAll('.alertify-notifier .ajs-message')].map((m) => m.textContent),
    confirmed: window.__confirmed,
    prompted: window.__prompted,
  }));
  assert.deepEqual(dom, {
    injected: undefined, pictures: 0, messages: [name, name, name], confirmed: true, prompted: [true, name],
  });
  await page.context().close();
});

test('no-device page: the reconnect notice within 3000 ms of a reset, the picture otherwise',
  { skip }, async () => {
    const page = await openFrontEnd(browser, 'index.html');
    const shows = async () => {
      await page.evaluate(() => new Promise((resolve) => {
        const f = document.getElementById('main');
        f.addEventListener('load', resolve, { once: true });
        f.contentWindow.location.reload();
      }));
      await page.waitForFunction(() => {
        const d = document.getElementById('main').contentDocument;
        return d.getElementById('no_device').classList.contains('hidden') !==
          d.getElementById('device_reset').classList.contains('hidden');
      });
      return page.evaluate(() => {
        const d = document.getElementById('main').contentDocument;
        return d.getElementById('no_device').classList.contains('hidden') ? 'notice' : 'picture';
      });
    };
    // The mark is set and cleared here, not left to its 3000 ms (a reload on a loaded machine can
    // take longer): how long App.setReset keeps it is the reset-mark test's.
    await page.evaluate(() => { App.reset = true; });
    assert.equal(await shows(), 'notice');
    await page.evaluate(() => { App.reset = false; });
    assert.equal(await shows(), 'picture');
    await page.context().close();
  });
