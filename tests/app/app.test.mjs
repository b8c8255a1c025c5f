// The real program under Xvfb: windows, embedded page, bridge, access checks, store, tray, hotkey.
//
// Run by ctest (`app_shell`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/app.test.mjs --app build/src/parlandrix \
//     --dist build/src/page_snapshot --generated build/src/page_assets_generated.cpp
// To add a case: a `test()` in the `describe` whose program it can share (`running app` holds one started
// program with `main` and `overlay` pages; `page.call()` invokes through the bridge, `display.*` looks at
// and drives X), or a `describe` of its own that starts its program with `launchApp` and stops it in
// `after`; one that needs a display without a tray host takes its own from `startDisplay`, and
// `app.survivors()` lists what a stopped program left running. Let time pass only through `waitFor` (a
// condition and a deadline), never a bare sleep.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';
import { Processes, holdsFor, instanceSocketName, launchApp, newHome, sleep, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({
  options: { app: { type: 'string' }, dist: { type: 'string' }, generated: { type: 'string' } },
});
const MAIN_URL = 'parlandrix://localhost/index.html';
const OVERLAY_URL = 'parlandrix://localhost/?window=overlay';
const ENGINE_LINES = ['Sandboxing disabled by user.', 'DevTools listening on', 'Remote debugging server started'];
const programLines = (stderr) => stderr.split('\n').filter((l) => l.trim() && !ENGINE_LINES.some((e) => l.startsWith(e)));
const notAllowed = (command) => [false, `Command ${command} not allowed by the access list`];

const processes = new Processes();
let display;
before(async () => {
  display = await startDisplay(processes);
});
after(() => processes.stopAll());

const viewable = (id) => display.info(id).mapState === 'IsViewable';
const exited = (app, ms) => Promise.race([app.child.exited, sleep(ms).then(() => `still running after ${ms / 1000} s`)]);
const instanceSocket = (home) => join(home, 'runtime', instanceSocketName(home));

// Answers the page's own model-list request over HTTPS and records where it came from.
function startHttpsStandIn(folder) {
  const key = join(folder, 'key.pem');
  const cert = join(folder, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1', '-keyout', key,
    '-out', cert, '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const origins = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    origins.push([req.url, req.headers.origin]);
    const headers = { 'Content-Type': 'application/json' };
    if (!req.url.startsWith('/private/')) headers['Access-Control-Allow-Origin'] = '*';
    res.writeHead(200, headers).end('{"data": []}');
  });
  const spki = new X509Certificate(readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' });
  const pin = createHash('sha256').update(spki).digest('base64');
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origins, pin, port: server.address().port })));
}

describe('running app', () => {
  let tray, app, main, overlay, mainWindow, started, service, bin, opened;

  before(async () => {
    tray = await display.startTray();
    // Stands in for the system's URL handler: records what it was asked to open.
    bin = mkdtempSync(join(tmpdir(), 'parlandrix-bin-'));
    opened = join(bin, 'opened.txt');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> ${opened}\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    service = await startHttpsStandIn(bin);
    app = await launchApp({
      binary: ARGS.app,
      display,
      processes,
      env: { PATH: `${bin}:${process.env.PATH}` },
      // Test only: the engine trusts the stand-in's certificate by its key's pin.
      chromiumFlags: `--ignore-certificate-errors-spki-list=${service.pin}`,
    });
    ({ main, overlay } = await app.open());
    await main.installBridgeClient();
    await overlay.installBridgeClient();
    mainWindow = await display.window(app.pid, 'Parlandrix');
    await waitFor('the control window on the screen', () => viewable(mainWindow));
    // What the start left behind, before any test changes it.
    started = {
      main: display.info(mainWindow),
      overlayShown: display.windowsOf(app.pid, { name: '^Parlandrix Overlay$', onlyVisible: true }),
      stderr: app.stderr(),
      overlaySize: await overlay.call('plugin:window|inner_size'),
      overlayVisible: await overlay.call('plugin:window|is_visible'),
      mainLoadedAt: await main.evaluate('performance.timing.loadEventEnd'),
      overlayNavigatedAt: await overlay.evaluate('performance.timing.navigationStart'),
    };
  });

  after(async () => {
    await app?.stop();
    await processes.stop(tray);
    service?.server.close();
    if (bin) rmSync(bin, { recursive: true, force: true });
  });

  test('start shows the control window and keeps the overlay hidden', () => {
    const { mapState, width, height } = started.main;
    assert.deepEqual([mapState, width, height], ['IsViewable', 980, 680]);
    assert.match(display.xprop(mainWindow, 'WM_NORMAL_HINTS'), /minimum size: 820 by 560/);
    assert.deepEqual(started.overlayShown, []);
    assert.deepEqual(started.overlayVisible, [true, false]);
    assert.deepEqual(started.overlaySize, [true, { width: 1280, height: 720 }]);
    assert.deepEqual([main.label, overlay.label, main.target.url, overlay.target.url], ['main', 'overlay', MAIN_URL, OVERLAY_URL]);
    assert.deepEqual(programLines(started.stderr), []);
    // The hidden overlay's page waits for the control page, so as not to slow it down.
    assert.ok(started.mainLoadedAt > 0 && started.overlayNavigatedAt >= started.mainLoadedAt, JSON.stringify(started));
  });

  test('control window shows and hides the overlay, which places itself', async () => {
    assert.deepEqual(await overlay.call('plugin:window|set_position', { label: 'overlay', value: { x: 100, y: 50 } }), [true, null]);
    assert.deepEqual(await overlay.call('plugin:window|set_size', { label: 'overlay', value: { width: 640, height: 360 } }), [true, null]);
    for (const command of ['set_ignore_cursor_events', 'set_always_on_top']) {
      assert.deepEqual(await overlay.call(`plugin:window|${command}`, { label: 'overlay', value: true }), [true, null]);
    }
    assert.deepEqual(await main.call('plugin:window|show', { label: 'overlay' }), [true, null]);
    const win = await display.window(app.pid, 'Parlandrix Overlay');
    const placed = (info) => [info.x, info.y, info.width, info.height];
    const info = await waitFor('the overlay shown', () => viewable(win) && display.info(win));
    assert.deepEqual(placed(info), [100, 50, 640, 360]);
    const state = display.xprop(win, '_NET_WM_STATE');
    for (const atom of ['ABOVE', 'SKIP_TASKBAR', 'SKIP_PAGER']) assert.match(state, new RegExp(`_NET_WM_STATE_${atom}\\b`));
    assert.match(display.xprop(win, '_NET_WM_WINDOW_TYPE'), /_NET_WM_WINDOW_TYPE_UTILITY/);
    assert.match(display.xprop(win, 'WM_NORMAL_HINTS'), /minimum size: 640 by 360/);
    assert.match(display.xprop(win, 'WM_NORMAL_HINTS'), /maximum size: 640 by 360/);
    // Click-through: a click over the overlay reaches the control window below it only when set. Both pages
    // count their clicks, so each click shows where it went; a click made before X applies the new input
    // shape may still go the old way, so the click is repeated until one lands or the deadline passes.
    const counter = () => {
      window.__clicks = 0;
      if (!window.__counting) document.addEventListener('mousedown', () => window.__clicks++);
      window.__counting = true;
    };
    for (const [through, target, other] of [[false, overlay, main], [true, main, overlay]]) {
      await overlay.call('plugin:window|set_ignore_cursor_events', { label: 'overlay', value: through });
      await waitFor('the overlay still shown', () => viewable(win));
      await waitFor(`a click ${through ? 'through' : 'on'} the overlay`, async () => {
        await main.evaluate(counter);
        await overlay.evaluate(counter);
        display.clickAt(400, 200);
        const landed = await waitFor('the click to land', async () => {
          const [m, o] = [await main.evaluate('window.__clicks'), await overlay.evaluate('window.__clicks')];
          return m + o > 0 && { m, o };
        }, { timeoutMs: 5000 });
        return (through ? landed.m : landed.o) === 1;
      }, { timeoutMs: 20000 });
      assert.equal(await other.evaluate('window.__clicks'), 0, `click-through ${through}`);
      assert.equal(await target.evaluate('window.__clicks'), 1, `click-through ${through}`);
    }
    assert.deepEqual(placed(display.info(win)), [100, 50, 640, 360], 'changing a hint keeps the window where it was');
    assert.deepEqual(await main.call('plugin:window|hide', { label: 'overlay' }), [true, null]);
    await waitFor('the overlay hidden', () => !viewable(win));
    // Whichever native window the toolkit holds after the hints changed stays off the taskbar.
    const now = await display.window(app.pid, 'Parlandrix Overlay');
    assert.match(display.xprop(now, '_NET_WM_STATE'), /_NET_WM_STATE_SKIP_TASKBAR\b/);
    assert.deepEqual(await main.call('plugin:window|get_all_windows'), [true, ['main', 'overlay']]);
  });

  test('sizes and positions out of range are refused and change nothing', async () => {
    const before = await overlay.call('plugin:window|inner_size');
    const cases = [
      ['set_size', { width: 1e300, height: 100 }],
      ['set_size', { width: 0.4, height: 100 }],
      ['set_size', { width: 100, height: -3 }],
      ['set_position', { x: 3e9, y: 0 }],
      ['set_position', { x: 0, y: -1e300 }],
    ];
    for (const [command, value] of cases) {
      const [ok, text] = await overlay.call(`plugin:window|${command}`, { label: 'overlay', value });
      assert.equal(ok, false, `${command} ${JSON.stringify(value)}`);
      assert.ok(text.startsWith('invalid args `value`: '), text);
    }
    assert.deepEqual(await overlay.call('plugin:window|inner_size'), before);
  });

  test('input nested too deep is refused and the program carries on', async () => {
    for (const [command, argsText] of [
      ['plugin:event|emit', (deep) => `{"event": "test:deep", "payload": ${deep}}`],
      ['plugin:store|set', (deep) => `{"rid": 1, "key": "k", "value": ${deep}}`],
    ]) {
      // Built in the page: 200,000 brackets need not cross the debugging connection.
      const answer = await main.evaluate(`window.__test.callText(${JSON.stringify(command)},
        (${argsText})('['.repeat(100000) + ']'.repeat(100000)))`);
      const why = 'the arguments hold more than 128 levels of nested arrays and objects';
      assert.deepEqual(answer, { ok: false, payload: `invalid args for command ${command}: ${why}` });
    }
    assert.equal(app.child.exitCode, null);
    assert.deepEqual(await main.call('has_api_key'), [true, false]);
  });

  test('ctrl and the wheel do not zoom the control window', async () => {
    await main.call('plugin:window|show', { label: 'main' });
    const info = await waitFor('the control window shown', () => viewable(mainWindow) && display.info(mainWindow));
    assert.equal(await main.evaluate('window.devicePixelRatio'), 1);
    await main.evaluate(() => {
      window.__wheels = [];
      if (!window.__wheelCounting) document.addEventListener('wheel', (e) => window.__wheels.push(e.ctrlKey), { passive: true });
      window.__wheelCounting = true;
    });
    display.moveTo(info.x + 400, info.y + 300);
    display.xdotool(['keydown', 'ctrl', 'click', '--repeat', '3', '4', 'keyup', 'ctrl']);
    // Wheel turns reach the page in the order they were made, so a plain one heard after the three with
    // Ctrl proves those were handled; the zoom they would cause follows within the short quiet period.
    display.xdotool(['click', '4']);
    await waitFor('the plain wheel turn in the page', () => main.evaluate('window.__wheels.includes(false)'));
    await holdsFor('a device pixel ratio of 1', async () => (await main.evaluate('window.devicePixelRatio')) === 1, 500);
  });

  test('events reach every window or the windows of one label', async () => {
    const pings = async (page) => (await page.events('test:ping')).map((e) => e.payload);
    // Events reach a window in the order they were sent, so a marker heard after them proves they arrived.
    const marked = async (n) => {
      await main.call('plugin:event|emit', { event: 'test:marker', payload: n });
      for (const page of [main, overlay]) {
        await waitFor('the marker event', async () => (await page.events('test:marker')).some((e) => e.payload === n));
      }
    };
    for (const page of [main, overlay]) {
      assert.deepEqual(await page.call('plugin:event|listen', { event: 'test:ping', handler: 4101 }), [true, 4101]);
      await page.call('plugin:event|listen', { event: 'test:marker', handler: 4102 });
    }
    assert.deepEqual(await main.call('plugin:event|emit_to', { target: 'overlay', event: 'test:ping', payload: { n: 1 } }), [true, null]);
    assert.deepEqual(await main.call('plugin:event|emit', { event: 'test:ping', payload: { n: 2 } }), [true, null]);
    await marked(1);
    assert.deepEqual(await pings(overlay), [{ n: 1 }, { n: 2 }]);
    assert.deepEqual(await pings(main), [{ n: 2 }]);
    assert.deepEqual(await main.call('plugin:event|unlisten', { event: 'test:ping', eventId: 4101 }), [true, null]);
    await main.call('plugin:event|emit', { event: 'test:ping', payload: { n: 3 } });
    await marked(2);
    assert.equal((await pings(main)).length, 1);
    assert.equal((await main.call('plugin:event|emit', { event: 'bad name!', payload: null }))[0], false);
  });

  test('framework calls are checked against the calling window', async () => {
    const cases = [
      [overlay, 'plugin:window|show', { label: 'overlay' }],
      [overlay, 'plugin:window|hide', { label: 'main' }],
      [main, 'plugin:window|set_position', { label: 'overlay', value: { x: 1, y: 1 } }],
      [main, 'plugin:window|set_ignore_cursor_events', { label: 'main', value: true }],
      [main, 'plugin:window|close', { label: 'main' }],
      [main, 'plugin:window|set_title', { label: 'main', value: 'x' }],
      [overlay, 'plugin:global-shortcut|register', { shortcuts: ['Ctrl+K'] }],
      [main, 'plugin:opener|open_path', { path: '/etc/passwd' }],
    ];
    for (const [page, command, args] of cases) {
      assert.deepEqual(await page.call(command, args), notAllowed(command), `${page.label} ${command}`);
    }
    assert.deepEqual(await main.call('plugin:opener|open_url', { url: 'file:///etc/passwd' }), [false, 'Not allowed to open url file:///etc/passwd']);
  });

  test('hotkey press reaches the page once, and release or holding adds nothing', async () => {
    await main.call('plugin:event|listen', { event: 'hotkey:toggle-overlay', handler: 4201 });
    const heard = async () => (await main.events('hotkey:toggle-overlay')).filter((e) => e.handler === 4201);
    const count = async (n) => (await heard()).length === n;
    display.xdotool(['key', 'ctrl+alt+o']);
    await waitFor('one hotkey event', () => count(1));
    assert.equal((await heard())[0].payload, 'Ctrl+Alt+O');
    display.xdotool(['keydown', 'ctrl+alt+o']);
    await waitFor('the held press', () => count(2));
    // The stimulus, not a wait: held past the X server's 660 ms autorepeat delay.
    await sleep(1200);
    display.xdotool(['keyup', 'o', 'alt', 'ctrl']);
    // A press after the release is heard after anything the hold or the release caused, so once it is in,
    // a short quiet period shows whether any event came before it.
    display.xdotool(['key', 'ctrl+alt+o']);
    await waitFor('the marker press', async () => (await heard()).length >= 3);
    await holdsFor('three hotkey events: the hold and the release added none', () => count(3), 500);
    display.xdotool(['key', 'Num_Lock', 'ctrl+alt+o', 'Num_Lock', 'Caps_Lock', 'ctrl+alt+o', 'Caps_Lock']);
    await waitFor('the hotkey with NumLock and CapsLock on', () => count(5));
  });

  test('key commands run against the credential store', async () => {
    assert.deepEqual(await main.call('has_api_key', { unused: 1 }), [true, false]);
    const [ok, text] = await main.call('save_api_key', {});
    assert.equal(ok, false);
    assert.match(text, /`apiKey`/);
    assert.match(text, /`save_api_key`/);
    assert.equal((await main.call('save_api_key', { apiKey: null }))[0], false);
    assert.deepEqual(await main.call('has_api_key'), [true, false]);
    assert.deepEqual(await main.call('save_api_key', { apiKey: '  tsn_fake_app_test  ', x: 2 }), [true, null]);
    assert.deepEqual(await overlay.call('has_api_key'), [true, true]);
    assert.deepEqual(await main.call('clear_api_key', { ignored: true }), [true, null]);
    assert.deepEqual(await main.call('has_api_key'), [true, false]);
  });

  test('links asking for a new window go to the system handler when the opener admits them', async () => {
    const click = async (href, target, modifiers = 0) => {
      await main.evaluate(([h, t]) => {
        document.getElementById('test-link')?.remove();
        const a = document.createElement('a');
        a.id = 'test-link';
        a.href = h;
        if (t) a.target = t;
        a.textContent = 'link';
        a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:60px;z-index:99999;background:#fff';
        document.body.appendChild(a);
      }, [href, target]);
      for (const type of ['mousePressed', 'mouseReleased']) {
        await main.send('Input.dispatchMouseEvent', { type, x: 20, y: 20, button: 'left', clickCount: 1, modifiers });
      }
    };
    const handedOn = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
    const handed = (list) => waitFor(`${JSON.stringify(list)} handed to the system`, () => JSON.stringify(handedOn()) === JSON.stringify(list));

    await click('https://example.test/a', '_blank');
    await handed(['https://example.test/a']);
    await click('https://example.test/b', '_blank', 1); // Alt held: left to the page
    await click('file:///etc/hostname', '_blank');
    // Links are handed on in the order they were clicked, so the next one proves these two were not.
    await click('https://example.test/c', null, 2); // Ctrl held opens a new window
    await handed(['https://example.test/a', 'https://example.test/c']);
    await click('https://example.test/d', null); // a plain click keeps the page and hands the link on
    await waitFor('the plain link click', () => handedOn().at(-1) === 'https://example.test/d');
    await main.evaluate("location.href = 'https://example.test/away'");
    // A followed link after the page's own navigation proves that navigation was decided.
    await click('https://example.test/e', null);
    await waitFor('the link after the navigation', () => handedOn().at(-1) === 'https://example.test/e');
    assert.equal(await main.evaluate('location.href'), MAIN_URL);
    await main.evaluate("document.getElementById('test-link').remove()");
  });

  test('monitors are listed in physical pixels', async () => {
    const [ok, monitors] = await main.call('plugin:window|available_monitors');
    assert.equal(ok, true);
    assert.equal(monitors.length, 1);
    assert.deepEqual([monitors[0].position, monitors[0].size, monitors[0].scaleFactor], [{ x: 0, y: 0 }, { width: 1920, height: 1080 }, 1]);
    assert.deepEqual(await overlay.call('plugin:window|primary_monitor'), [true, monitors[0]]);
  });

  test('names that are not one of the seven commands are not found', async () => {
    for (const name of ['nope', 'Has_api_key', 'has_api_key ', 'HAS_API_KEY', 'translate_frames', '']) {
      assert.deepEqual(await main.call(name), [false, `Command ${name} not found`], JSON.stringify(name));
    }
  });

  test('pages are served decoded from the embedded files', async () => {
    // Qt 6.4 gives custom schemes no fetch(); the page loads its files as documents and scripts.
    const get = (path) =>
      main.evaluate((p) => new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('GET', p);
        x.onload = () => resolve({ status: x.status, text: x.responseText });
        x.onerror = () => resolve({ status: 0, text: '' });
        x.send();
      }), path);
    for (const [path, file] of [['/index.html', 'index.html'], ['/?window=overlay', 'index.html'],
      ['/assets/index-B2cvoWPp.css', 'assets/index-B2cvoWPp.css'], ['/assets/index-CYPeFrAm.js', 'assets/index-CYPeFrAm.js']]) {
      assert.equal((await get(path)).text, readFileSync(join(ARGS.dist, file), 'utf8'), path);
    }
    assert.equal((await get('/assets/missing.js')).status, 0);

    const digest = await main.evaluate(async () => {
      const bytes = await new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('GET', '/assets/index-CYPeFrAm.js');
        x.responseType = 'arraybuffer';
        x.onload = () => resolve(x.response);
        x.send();
      });
      const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return btoa(String.fromCharCode(...hash));
    });
    const embedded = readFileSync(ARGS.generated, 'utf8').match(/'sha256-[A-Za-z0-9+/=]+'/g);
    assert.deepEqual(embedded, [`'sha256-${digest}'`]);
    assert.equal(embedded[0].length, 53);
    assert.equal(createHash('sha256').update(readFileSync(join(ARGS.dist, 'assets/index-CYPeFrAm.js'))).digest('base64'), digest);
  });

  test('screen capture is granted to the control window only', async () => {
    const capture = () =>
      navigator.mediaDevices.getDisplayMedia({ video: true, audio: false }).then(
        (stream) => {
          const n = stream.getVideoTracks().length;
          stream.getTracks().forEach((t) => t.stop());
          return `granted ${n}`;
        },
        (error) => `refused ${error.name}`,
      );
    assert.equal(await main.evaluate(capture), 'granted 1');
    assert.match(await overlay.evaluate(capture), /^refused/);
  });

  test('a service command with a faulty argument is answered by its task', async () => {
    const [ok, text] = await main.call('keepalive_stream', {});
    assert.equal(ok, false);
    assert.match(text, /`streamId`/);
  });

  test('the store file is written with two-space indent after a change', async () => {
    const data = join(app.home, 'data', 'dev.tessaline.parlandrix');
    const [ok, rid] = await main.call('plugin:store|load', { path: 'app-test.json', options: { autoSave: 250, defaults: { settings: { targetLanguage: 'English' } } } });
    assert.equal(ok, true);
    assert.deepEqual(await main.call('plugin:store|get', { rid, key: 'settings' }), [true, [{ targetLanguage: 'English' }, true]]);
    assert.deepEqual(await main.call('plugin:store|get', { rid, key: 'absent' }), [true, [null, false]]);
    await main.call('plugin:store|set', { rid, key: 'settings', value: { targetLanguage: 'German' } });
    const path = join(data, 'app-test.json');
    const text = await waitFor('the automatic save', () => existsSync(path) && readFileSync(path, 'utf8'), { timeoutMs: 3000 });
    assert.equal(text, JSON.stringify({ settings: { targetLanguage: 'German' } }, null, 2));
    assert.deepEqual(await main.call('plugin:store|load', { path: 'app-test.json' }), [true, rid]);
    writeFileSync(join(data, 'broken.json'), '{not json');
    const [loaded, broken] = await main.call('plugin:store|load', { path: 'broken.json', options: { defaults: { a: 1 } } });
    assert.equal(loaded, true);
    assert.deepEqual(await main.call('plugin:store|entries', { rid: broken }), [true, [['a', 1]]]);
    assert.equal(readFileSync(join(data, 'broken.json.corrupt'), 'utf8'), '{not json');
    for (const outside of ['../outside.json', '/tmp/outside.json']) {
      assert.equal((await main.call('plugin:store|load', { path: outside }))[0], false, outside);
    }
  });

  test('the page keeps the cross-origin rules for other answers', async () => {
    const url = `https://127.0.0.1:${service.port}/private/data`;
    assert.equal(await main.evaluate((u) => fetch(u).then(() => 'read', (e) => `failed ${e.name}`), url), 'failed TypeError');
  });

  test('the page may request the service from its own origin', async () => {
    const url = `https://127.0.0.1:${service.port}/v1/models`;
    assert.deepEqual(await main.evaluate((u) => fetch(u).then((r) => r.json(), (e) => `failed ${e}`), url), { data: [] });
    assert.ok(service.origins.some(([p, o]) => p === '/v1/models' && o === 'parlandrix://localhost'), JSON.stringify(service.origins));
  });

  test('tray left click shows the hidden control window on the release and right click does not', async () => {
    assert.deepEqual(await main.call('plugin:window|hide', { label: 'main' }), [true, null]);
    await waitFor('the control window hidden', () => !viewable(mainWindow));
    // The menu is up, so the right click has been handled.
    const menu = await display.openTrayMenu();
    assert.notEqual(display.info(mainWindow).mapState, 'IsViewable');
    display.xdotool(['key', 'Escape']);
    await display.closedMenu(menu);
    await main.call('plugin:event|listen', { event: 'hotkey:toggle-overlay', handler: 4401 });
    const hotkeys = async () => (await main.events('hotkey:toggle-overlay')).filter((e) => e.handler === 4401).length;
    // Right after a menu closed the icon may let a press pass unheard, so the press and release are repeated.
    await waitFor('the control window shown on the release of the left button', async () => {
      await display.pointAtTrayIcon();
      display.xdotool(['mousedown', '1']);
      // The hotkey comes in on the same X connection after the press, so once the page heard it the press
      // was handled; the window it would have shown then maps within the short quiet period.
      const heard = await hotkeys();
      display.xdotool(['key', 'ctrl+alt+o']);
      await waitFor('the hotkey after the press', async () => (await hotkeys()) > heard);
      await holdsFor('the control window hidden while the button is down', () => !viewable(mainWindow), 500);
      display.xdotool(['mouseup', '1']);
      return waitFor('the control window shown after the release', () => viewable(mainWindow), { timeoutMs: 2000 });
    }, { timeoutMs: 30000 });
  });

  test('tray menu items open and stop in their order', async () => {
    await main.call('plugin:event|listen', { event: 'tray:stop-capture', handler: 4301 });
    await display.openTrayMenu();
    display.xdotool(['key', 'Down', 'Down', 'Return']);
    const stops = await waitFor('the stop event', async () => {
      const events = await main.events('tray:stop-capture');
      return events.length > 0 && events;
    });
    assert.equal(stops.at(-1).payload, null);

    await main.call('plugin:window|hide', { label: 'main' });
    await waitFor('the control window hidden', () => !viewable(mainWindow));
    await display.openTrayMenu();
    display.xdotool(['key', 'Down', 'Return']);
    await waitFor('the control window shown by Open', () => viewable(mainWindow));
  });

  test('two service commands at once are both answered', async () => {
    const answers = await main.evaluate(() =>
      Promise.all([1, 2].map(() => window.__test.call('translate_frame', { args: { streamId: 's', modelId: 'm', targetLanguage: 'English' } }))));
    assert.deepEqual(answers, Array(2).fill({ ok: false, payload: 'No Tessaline API key has been saved.' }));
  });
});

describe('under a window manager', () => {
  let wm, tray, app;
  after(async () => {
    await app?.stop();
    await processes.stop(tray);
    await processes.stop(wm);
  });

  test('the tray restores a minimised control window', async () => {
    wm = await display.startWindowManager();
    tray = await display.startTray();
    app = await launchApp({ binary: ARGS.app, display, processes });
    await app.open();
    const main = await display.window(app.pid, 'Parlandrix');
    const state = () => /window state: (\w+)/.exec(display.xprop(main, 'WM_STATE'))?.[1];

    for (const restore of ['Open Parlandrix', 'left click']) {
      display.xdotool(['windowminimize', main]);
      await waitFor('the control window minimised', () => state() === 'Iconic');
      const restored = () => state() === 'Normal' && viewable(main);
      if (restore === 'left click') {
        await display.clickTrayIconUntil('the control window restored by a left click', restored);
      } else {
        await display.openTrayMenu();
        display.xdotool(['key', 'Down', 'Return']);
      }
      await waitFor(`the control window restored by ${restore}`, restored);
    }
  });
});

describe('quitting', () => {
  let tray, app;
  after(async () => {
    await app?.stop();
    await processes.stop(tray);
  });

  test('the Quit item exits with status 0 and leaves nothing running', async () => {
    tray = await display.startTray();
    app = await launchApp({ binary: ARGS.app, display, processes });
    const { main } = await app.open();
    await main.installBridgeClient();
    assert.deepEqual(await main.call('plugin:window|show', { label: 'overlay' }), [true, null]);
    await display.openTrayMenu();
    display.xdotool(['key', 'Up', 'Return']);
    assert.deepEqual(await exited(app, 15000), { code: 0, signal: null });
    await app.stop();
    // Neither the program nor anything it started outlives it.
    assert.deepEqual(await app.survivors(), []);
  });
});

test('a start that cannot build the application exits with 101 and says why', () => {
  const env = { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1' };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM']) delete env[name];
  const done = spawnSync(ARGS.app, [], { env, encoding: 'utf8', timeout: 60000 });
  assert.equal(done.status, 101);
  assert.match(done.stderr, /error while running Parlandrix application: /);
});

describe('another program holds the hotkey', () => {
  let tray, first, second, app;
  before(async () => {
    tray = await display.startTray();
  });
  after(async () => {
    await app?.stop();
    await second?.stop();
    await first?.stop();
    await processes.stop(tray);
  });

  test('an instance of another user holding the hotkey leaves this one starting without it', async () => {
    first = await launchApp({ binary: ARGS.app, display, processes, name: 'first' });
    await first.open();
    // Another home, so another runtime folder: this instance does not hand over to the first.
    second = await launchApp({ binary: ARGS.app, display, processes, name: 'second' });
    const { main } = await second.open();
    await main.installBridgeClient();
    assert.deepEqual(await main.call('has_api_key'), [true, false]);
    assert.equal(second.child.exitCode, null);
    await waitFor('the hotkey notice', () => /started without the Ctrl\+Alt\+O hotkey/.test(second.stderr()), { timeoutMs: 10000 });
    await second.stop();
    await first.stop();
  });

  test('a desktop without global shortcuts starts without the hotkey and says so', async () => {
    app = await launchApp({ binary: ARGS.app, display, processes, env: { PARLANDRIX_DESKTOP: 'null' } });
    const { main } = await app.open();
    await main.installBridgeClient();
    assert.deepEqual(await main.call('has_api_key'), [true, false]);
    const notice = 'started without the Ctrl+Alt+O hotkey: this desktop offers no global shortcuts';
    await waitFor('the hotkey notice', () => app.stderr().includes(notice), { timeoutMs: 10000 });
  });
});

describe('a second start', () => {
  let tray, first, second, crashed, again, further, shared;
  before(async () => {
    tray = await display.startTray();
  });
  after(async () => {
    for (const app of [second, first, further, again, crashed]) await app?.stop();
    await processes.stop(tray);
    if (shared) rmSync(shared.home, { recursive: true, force: true });
  });

  test('a second start brings the running control window forward and exits zero', async () => {
    first = await launchApp({ binary: ARGS.app, display, processes, name: 'first' });
    const { main } = await first.open();
    await main.installBridgeClient();
    const socket = statSync(instanceSocket(first.home));
    assert.ok(socket.isSocket());
    assert.equal(socket.mode & 0o077, 0, `mode ${(socket.mode & 0o777).toString(8)}`);
    const window = await display.window(first.pid, 'Parlandrix');
    await waitFor('the control window shown', () => viewable(window));
    assert.deepEqual(await main.call('plugin:window|hide', { label: 'main' }), [true, null]);
    await waitFor('the control window hidden', () => !viewable(window));
    second = await launchApp({ binary: ARGS.app, display, processes, name: 'second', home: first.home, env: first.homeEnv });
    assert.deepEqual(await exited(second, 30000), { code: 0, signal: null });
    await second.child.closed;
    assert.deepEqual(programLines(second.stderr()), []);
    await waitFor('the control window shown by the second start', () => viewable(window));
    assert.equal(first.child.exitCode, null);
  });

  test('the socket of a crashed instance does not block the next start, which a further start then finds', async () => {
    shared = newHome();
    crashed = await launchApp({ binary: ARGS.app, display, processes, name: 'crashed', ...shared });
    await crashed.open();
    crashed.child.kill('SIGKILL');
    await crashed.stop();
    assert.ok(existsSync(instanceSocket(shared.home)), 'the crash left its socket behind');
    again = await launchApp({ binary: ARGS.app, display, processes, name: 'again', ...shared });
    const { main } = await again.open();
    await main.installBridgeClient();
    assert.deepEqual(await main.call('has_api_key'), [true, false]);
    assert.equal(again.child.exitCode, null);
    further = await launchApp({ binary: ARGS.app, display, processes, name: 'further', ...shared });
    assert.deepEqual(await exited(further, 30000), { code: 0, signal: null });
    assert.equal(again.child.exitCode, null);
  });
});

describe('without a tray host', () => {
  let bare, wm, app;
  after(async () => {
    await app?.stop();
    await processes.stop(wm);
    await processes.stop(bare?.server);
  });

  test('it says once that there is no tray and closing the control window ends it', async () => {
    // A display of its own, where no tray host ever ran.
    bare = await startDisplay(processes);
    wm = await bare.startWindowManager();
    app = await launchApp({ binary: ARGS.app, display: bare, processes });
    const { main, overlay: overlayPage } = await app.open();
    await main.installBridgeClient();
    await overlayPage.installBridgeClient();
    await waitFor('the note on stderr', () => app.stderr().includes('no notification-area host'));
    assert.deepEqual(programLines(app.stderr()), [
      'Parlandrix: no notification-area host is running, so there is no tray icon; closing the control window ends the program.',
    ]);
    // Under a window manager too, the overlay stays off the taskbar and the pager.
    assert.deepEqual(await main.call('plugin:window|show', { label: 'overlay' }), [true, null]);
    const overlay = await bare.window(app.pid, 'Parlandrix Overlay');
    await waitFor('the overlay off the taskbar', () => /_NET_WM_STATE_SKIP_TASKBAR\b/.test(bare.xprop(overlay, '_NET_WM_STATE')));
    assert.match(bare.xprop(overlay, '_NET_WM_STATE'), /_NET_WM_STATE_SKIP_PAGER\b/);
    // A hint changed while the overlay is shown, as its page does when it starts late, leaves it shown,
    // on top and off the taskbar: unmapping and mapping it again would race the window manager, which
    // drops the states of a window whose unmap it handles after the next map.
    const flips = [false, true, false, true].map((value) =>
      overlayPage.call('plugin:window|set_ignore_cursor_events', { label: 'overlay', value }));
    for (const answer of await Promise.all(flips)) assert.deepEqual(answer, [true, null]);
    const wanted = ['ABOVE', 'SKIP_TASKBAR', 'SKIP_PAGER'];
    await waitFor('the overlay shown with its states after its hints changed', () => {
      if (bare.info(overlay).mapState !== 'IsViewable') return false;
      const state = bare.xprop(overlay, '_NET_WM_STATE');
      return wanted.every((atom) => new RegExp(`_NET_WM_STATE_${atom}\\b`).test(state));
    });
    const window = await bare.window(app.pid, 'Parlandrix');
    // What the window manager made of them, beyond what the program wrote on its window: it manages the
    // overlay and keeps it above the control window, even once that is raised and focused.
    const rootList = (name) => (bare.run('xprop', ['-root', name], { check: false }).match(/0x[0-9a-f]+/g) ?? []).map(Number);
    bare.xdotool(['windowactivate', '--sync', window]);
    await waitFor('the overlay managed and stacked above the focused control window', () => {
      const stacking = rootList('_NET_CLIENT_LIST_STACKING');
      const [below, above] = [stacking.indexOf(Number(window)), stacking.indexOf(Number(overlay))];
      return rootList('_NET_CLIENT_LIST').includes(Number(overlay)) && below >= 0 && above > below && { stacking, below, above };
    });
    bare.xdotool(['windowactivate', '--sync', window, 'key', 'alt+F4']);
    assert.deepEqual(await exited(app, 15000), { code: 0, signal: null });
  });
});
