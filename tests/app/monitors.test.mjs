// Which screen a capture shows and which monitor the overlay covers, on a real two-monitor X server (Xorg's
// dummy driver), and a start under a Wayland session (weston's headless backend with a rootless XWayland).
//
// Run by ctest (`app_monitors`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/monitors.test.mjs --app build/src/parlandrix
// Screenshots and the captured frames go to web/test-output/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { MONITORS, Processes, launchApp, sleep, startTwoMonitorDisplay, startWaylandDisplay, waitFor } from '../harness/launcher.mjs';
import { captureFrame as captureFrameIn } from '../harness/frames.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
const OUTPUT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'test-output');
mkdirSync(OUTPUT, { recursive: true });
const processes = new Processes();
after(() => processes.stopAll());

const NEEDS_X11_SESSION = 'Capture needs X11 ("GNOME on Xorg")';
// What each monitor shows: a colour of its own and its name.
const COLOURS = ['#c0392b', '#2e86c1'];

// A picture of one colour and a name, at a monitor's place; without a window manager it stays there.
function paintMonitors(display, folder) {
  for (const [i, m] of MONITORS.entries()) {
    const file = join(folder, `monitor-${i}.png`);
    execFileSync('convert', ['-size', `${m.width}x${m.height}`, `xc:${COLOURS[i]}`, '-font', 'DejaVu-Sans', '-fill', 'white',
      '-pointsize', '120', '-gravity', 'center', '-annotate', '+0+0', `MONITOR ${i}`, file]);
    processes.spawn(`picture-${i}`, 'display', ['-geometry', `+${m.x}+${m.y}`, '-borderwidth', '0', '-title', `monitor-${i}`, file],
      { env: display.env });
  }
  return waitFor('both pictures shown', () => MONITORS.every((_, i) => display.xdotool(['search', '--onlyvisible', '--name', `^monitor-${i}$`]).trim()));
}

// One frame of a desktop capture granted to the control window: its size and the colour near the two right-hand
// corners (away from the control window, which stays at the top left without a window manager); the frame is kept
// in the output folder.
async function captureFrame(main, file) {
  const frame = await captureFrameIn(main, [[-40, 40], [-40, -40]], { png: true });
  writeFileSync(join(OUTPUT, file), Buffer.from(frame.png.split(',')[1], 'base64'));
  return { size: frame.size, corners: frame.colours };
}

// The monitor a frame shows, by its size and its colour.
function monitorIn(frame) {
  const near = (hex, want) => [1, 3, 5].every((i) => Math.abs(parseInt(hex.slice(i, i + 2), 16) - parseInt(want.slice(i, i + 2), 16)) <= 12);
  const found = MONITORS.findIndex((m, i) => frame.size === `${m.width}x${m.height}` && frame.corners.every((c) => near(c, COLOURS[i])));
  return found >= 0 ? found : `no monitor: ${JSON.stringify(frame)}`;
}

// The user's pick in the Monitor field, then once the native half's store holds it.
async function chooseMonitor(main, id) {
  const value = await main.evaluate((wanted) => {
    const field = [...document.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent === 'Monitor');
    const select = field.querySelector('select');
    select.value = wanted;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return select.value;
  }, id);
  assert.equal(value, id);
  const [, rid] = await main.call('plugin:store|load', { path: 'settings.json', options: {} });
  await waitFor(`the stored Monitor ${id}`, async () => (await main.call('plugin:store|get', { rid, key: 'settings' }))[1]?.[0]?.overlayMonitorId === id);
}

// The overlay placed as the control window places it, then where the X server shows it.
async function overlayPlace(display, app, main, monitorId) {
  await main.call('plugin:window|show', { label: 'overlay' });
  await main.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:set-bounds', payload: { monitorId } });
  try {
    return await waitFor(`the overlay over monitor ${monitorId}`, () => {
      const shown = display.windowsOf(app.pid, { onlyVisible: true }).filter((w) => w.width >= 1280);
      return MONITORS.findIndex((m) => shown.some((w) => w.x === m.x && w.y === m.y && w.width === m.width && w.height === m.height)) + 1 || null;
    }, { timeoutMs: 10000 }).then((n) => n - 1);
  } finally {
    await main.call('plugin:window|hide', { label: 'overlay' });
  }
}

function pill(main) {
  return main.evaluate(() => {
    const p = document.querySelector('.status-pill');
    return { text: p?.querySelector('span')?.textContent ?? null, phase: /status-pill--(\w+)/.exec(p?.className ?? '')?.[1] ?? null };
  });
}

// A key saved through the control window, as a user saves one (the test build keeps it in memory).
async function saveKey(main) {
  await main.waitForSelector('input[aria-label="Tessaline API key"]');
  await main.fill('input[aria-label="Tessaline API key"]', 'tsn_test-not-a-real-key');
  await main.click('.key-row button.icon-button:not(.icon-button--danger)');
  await waitFor('Start enabled', () => main.isEnabled('button.primary-action'));
}

// Counts the page's screen picks from now on; the web view's own pick still runs.
function countPicks(main) {
  return main.evaluate(() => {
    const devices = navigator.mediaDevices;
    const pick = devices.getDisplayMedia.bind(devices);
    window.__picks = 0;
    devices.getDisplayMedia = (options) => {
      window.__picks += 1;
      return pick(options);
    };
  });
}

// The two-monitor server with each monitor painted, and the program on it with its Monitor field filled.
async function startOnTwoMonitors(env) {
  const display = await startTwoMonitorDisplay(processes);
  const folder = mkdtempSync(join(tmpdir(), 'parlandrix-monitors-'));
  await paintMonitors(display, folder);
  const app = await launchApp({ binary: ARGS.app, display, processes, env });
  const { main } = await app.open();
  await main.installBridgeClient();
  await waitFor('the Monitor field with both monitors', () =>
    main.evaluate(() => document.querySelectorAll('label.field select option').length >= 3));
  return { display, app, main, folder };
}

describe('on two monitors', () => {
  let display, app, main, folder;

  before(async () => {
    ({ display, app, main, folder } = await startOnTwoMonitors());
    const [, monitors] = await main.call('plugin:window|available_monitors');
    assert.deepEqual(monitors.map((m) => m.name), ['DUMMY0', 'DUMMY1']);
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    rmSync(folder, { recursive: true, force: true });
  });

  test('the page hears that this desktop can be captured', async () => {
    assert.equal(await main.evaluate(() => window.__PARLANDRIX__.screenCapture), 'available');
  });

  test('Monitor "1": the capture shows monitor 1 and the overlay covers it', async () => {
    await chooseMonitor(main, '1');
    assert.equal(monitorIn(await captureFrame(main, 'capture-monitor-1.png')), 1);
    assert.equal(await overlayPlace(display, app, main, '1'), 1);
    display.run('import', ['-window', 'root', join(OUTPUT, 'two-monitors.png')]);
  });

  test('"primary": the capture shows monitor 0 and the overlay covers it', async () => {
    await chooseMonitor(main, 'primary');
    assert.equal(monitorIn(await captureFrame(main, 'capture-primary.png')), 0);
    assert.equal(await overlayPlace(display, app, main, 'primary'), 0);
  });

  test('the primary moved to monitor 1: the capture and the overlay both follow it', async () => {
    display.run('xrandr', ['--output', 'DUMMY1', '--primary']);
    try {
      await waitFor('the framework to see the new primary', async () => (await main.call('plugin:window|primary_monitor'))[1]?.name === 'DUMMY1');
      await chooseMonitor(main, 'primary');
      assert.equal(monitorIn(await captureFrame(main, 'capture-primary-moved.png')), 1);
      assert.equal(await overlayPlace(display, app, main, 'primary'), 1);
    } finally {
      display.run('xrandr', ['--output', 'DUMMY0', '--primary']);
    }
  });

  test('a chosen monitor that is gone at Start: the start fails before the pick and says so; nothing is captured', async () => {
    await chooseMonitor(main, '1');
    await saveKey(main);
    display.run('xrandr', ['--output', 'DUMMY1', '--off']);
    try {
      await waitFor('the framework to see one monitor', async () => (await main.call('plugin:window|available_monitors'))[1].length === 1);
      await countPicks(main);
      await main.click('button.primary-action');
      const shown = await waitFor('the failed start', async () => ((await pill(main)).phase === 'error' ? pill(main) : null));
      assert.deepEqual(shown, { text: 'DUMMY1 is not connected', phase: 'error' });
      assert.equal(await main.evaluate(() => window.__picks), 0);
      await main.screenshot({ path: join(OUTPUT, 'monitor-not-connected.png') });
      // Nor does the native half grant a capture of some other monitor in its place.
      const direct = await main.evaluate(() => navigator.mediaDevices.getDisplayMedia({ video: true }).then(
        (s) => (s.getTracks().forEach((t) => t.stop()), 'granted'), (e) => `refused ${e.name}`));
      assert.equal(direct, 'refused NotAllowedError');
    } finally {
      display.run('xrandr', ['--output', 'DUMMY1', '--mode', '1280x1024', '--pos', '1920x0']);
    }
  });
});

// The Monitor field's options as the user sees them: "<value>:<text>".
function fieldOptions(main) {
  return main.evaluate(() => {
    const field = [...document.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent === 'Monitor');
    const select = field.querySelector('select');
    return { value: select.value, options: [...select.options].map((o) => `${o.value}:${o.textContent}`) };
  });
}

function waitField(main, want, what) {
  return waitFor(what, async () => {
    const now = await fieldOptions(main);
    return JSON.stringify(now.options) === JSON.stringify(want) ? now : null;
  }, { timeoutMs: 10000 });
}

// Each screen the page's own Start picks, as the monitor its first frame shows (or "no frame" within 10 s: at the
// Start's 2 frames a second the first one takes about 2 s here).
function recordPicks(main) {
  return main.evaluate(() => {
    const devices = navigator.mediaDevices;
    const pick = devices.getDisplayMedia.bind(devices);
    window.__picked = [];
    devices.getDisplayMedia = async (options) => {
      const entry = { outcome: 'pending' };
      window.__picked.push(entry);
      try {
        const stream = await pick(options);
        const video = Object.assign(document.createElement('video'), { muted: true, srcObject: stream });
        await video.play();
        const framed = await Promise.race([
          new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(true))),
          new Promise((resolve) => setTimeout(() => resolve(false), 10000)),
        ]);
        if (framed) {
          const [w, h] = [video.videoWidth, video.videoHeight];
          const canvas = Object.assign(document.createElement('canvas'), { width: w, height: h });
          const g = canvas.getContext('2d');
          g.drawImage(video, 0, 0);
          const at = (x, y) => `#${[...g.getImageData(x, y, 1, 1).data.slice(0, 3)].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
          Object.assign(entry, { outcome: 'granted', size: `${w}x${h}`, corners: [at(w - 40, 40), at(w - 40, h - 40)] });
        } else {
          entry.outcome = 'no frame';
        }
        return stream;
      } catch (e) {
        entry.outcome = `refused ${e.name}`;
        throw e;
      }
    };
  });
}

// The monitor a picked frame shows: the Start asks for 1280x720 at most, so by its colour and its shape.
function monitorPicked(pick) {
  if (pick.outcome !== 'granted') return pick.outcome;
  const [w, h] = pick.size.split('x').map(Number);
  const near = (hex, want) => [1, 3, 5].every((i) => Math.abs(parseInt(hex.slice(i, i + 2), 16) - parseInt(want.slice(i, i + 2), 16)) <= 12);
  const found = MONITORS.findIndex((m, i) => Math.abs(w / h - m.width / m.height) < 0.02 && pick.corners.every((c) => near(c, COLOURS[i])));
  return found >= 0 ? found : `no monitor: ${JSON.stringify(pick)}`;
}

async function lastPick(main) {
  return waitFor('the screen picked', async () => {
    const last = (await main.evaluate(() => window.__picked)).at(-1);
    return last && last.outcome !== 'pending' ? last : null;
  });
}

// Where the overlay window shows on the X server, once it is there.
async function overlayOver(display, app, want) {
  return waitFor(`the overlay at ${JSON.stringify(want)}`, () => {
    const shown = display.windowsOf(app.pid, { onlyVisible: true }).filter((w) => w.width >= 1000 && w.height >= 700);
    return shown.find((w) => w.x === want.x && w.y === want.y && w.width === want.width && w.height === want.height) ?? null;
  }, { timeoutMs: 10000 });
}

const LAYOUT = [
  ['--output', 'DUMMY0', '--mode', '1920x1080', '--pos', '0x0', '--primary'],
  ['--output', 'DUMMY1', '--mode', '1280x1024', '--pos', '1920x0'],
  ['--output', 'DUMMY2', '--off'],
];

describe('on two monitors that change while the program runs', () => {
  let display, app, main, folder, proxy;

  before(async () => {
    // Start gets as far as the screen and the stream request, which this proxy refuses at once.
    proxy = await recordingProxy();
    ({ display, app, main, folder } = await startOnTwoMonitors({ HTTPS_PROXY: `http://127.0.0.1:${proxy.port}`, NO_PROXY: '' }));
    display.run('xrandr', ['--addmode', 'DUMMY1', '1024x768']);
    display.run('xrandr', ['--addmode', 'DUMMY2', '1024x768']);
    await saveKey(main);
    await recordPicks(main);
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    proxy?.server.close();
    rmSync(folder, { recursive: true, force: true });
  });

  // Back to the two monitors of the start, as the framework sees them.
  async function restoreLayout() {
    for (const args of LAYOUT) display.run('xrandr', args);
    await waitField(main, ['primary:Primary monitor', '0:DUMMY0', '1:DUMMY1'], 'the field back to two monitors');
  }

  // Clicks Start and waits for the pill to end in "error" (the stream request is refused) after passing through another phase.
  async function startAndFail() {
    await main.evaluate(() => {
      window.__pill = [];
      const p = document.querySelector('.status-pill');
      new MutationObserver(() => window.__pill.push(p.className)).observe(p, { attributes: true, childList: true, subtree: true, characterData: true });
    });
    await main.click('button.primary-action');
    await waitFor('the start to end', async () => {
      const seen = await main.evaluate(() => window.__pill);
      return seen.some((c) => !c.includes('error')) && seen.at(-1).includes('error') && (await pill(main)).phase === 'error';
    });
    return pill(main);
  }

  test('the Monitor field follows monitors unplugged, plugged in and a new primary; each pick captures the one it names', async () => {
    try {
      display.run('xrandr', ['--output', 'DUMMY1', '--off']);
      await waitField(main, ['primary:Primary monitor', '0:DUMMY0'], 'DUMMY1 gone from the field');
      display.run('xrandr', ['--output', 'DUMMY2', '--mode', '1024x768', '--pos', '0x1080']);
      await waitField(main, ['primary:Primary monitor', '0:DUMMY0', '1:DUMMY2'], 'DUMMY2 in the field');
      display.run('xrandr', ['--output', 'DUMMY1', '--mode', '1280x1024', '--pos', '1920x0']);
      display.run('xrandr', ['--output', 'DUMMY2', '--off']);
      await waitField(main, ['primary:Primary monitor', '0:DUMMY0', '1:DUMMY1'], 'DUMMY1 back in the field');

      // X lists the primary first: the field's "0" is DUMMY1 now, and a Start on it captures DUMMY1.
      display.run('xrandr', ['--output', 'DUMMY1', '--primary']);
      await waitField(main, ['primary:Primary monitor', '0:DUMMY1', '1:DUMMY0'], 'the field after the primary moved');
      for (const [id, monitor] of [['0', 1], ['1', 0], ['primary', 1]]) {
        await chooseMonitor(main, id);
        await startAndFail();
        assert.equal(monitorPicked(await lastPick(main)), monitor, `Monitor "${id}"`);
      }
    } finally {
      await restoreLayout();
    }
  });

  test('the native half aims a capture at the monitor the start named, once, and refuses it when that one is gone', async () => {
    await chooseMonitor(main, 'primary');
    const direct = () => captureFrame(main, 'capture-aimed.png').then(monitorIn, (e) => `refused ${e.message}`);
    assert.deepEqual(await main.call('set_capture_monitor', { name: 'DUMMY1' }), [true, null]);
    assert.equal(await direct(), 1, 'the named monitor, not the setting');
    assert.equal(await direct(), 0, 'the next capture goes by the setting again');
    display.run('xrandr', ['--output', 'DUMMY1', '--off']);
    try {
      await waitField(main, ['primary:Primary monitor', '0:DUMMY0'], 'DUMMY1 gone');
      await main.call('set_capture_monitor', { name: 'DUMMY1' });
      assert.match(String(await direct()), /^refused/);
      await app.pages.overlay.installBridgeClient();
      assert.deepEqual(await app.pages.overlay.call('set_capture_monitor', { name: 'DUMMY0' }), [false, 'Command set_capture_monitor not found']);
    } finally {
      await restoreLayout();
    }
  });

  test('a start whose monitor is unplugged while it runs never captures another monitor', async () => {
    await chooseMonitor(main, '1');
    try {
      for (const delayMs of [0, 50, 200, 600]) {
        const picks = await main.evaluate(() => window.__picked.length);
        const ended = startAndFail();
        await sleep(delayMs);
        display.run('xrandr', ['--output', 'DUMMY1', '--off']);
        await ended;
        const picked = (await main.evaluate(() => window.__picked)).slice(picks);
        for (const pick of picked) {
          const seen = monitorPicked(pick);
          assert.notEqual(seen, 0, `unplugged ${delayMs} ms after Start: ${JSON.stringify(pick)}`);
        }
        await restoreLayout();
      }
    } finally {
      await restoreLayout();
    }
  });

  test('the overlay covers its monitor by name wherever it is now: resized, moved, and after the primary moved', async () => {
    const bounds = { monitorId: '1', monitorName: 'DUMMY1' };
    await main.call('plugin:window|show', { label: 'overlay' });
    try {
      display.run('xrandr', ['--output', 'DUMMY1', '--mode', '1024x768']);
      await waitFor('DUMMY1 resized', async () => (await main.call('plugin:window|available_monitors'))[1][1]?.size.width === 1024);
      await main.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:set-bounds', payload: bounds });
      await overlayOver(display, app, { x: 1920, y: 0, width: 1024, height: 768 });

      display.run('xrandr', ['--output', 'DUMMY1', '--pos', '0x0', '--output', 'DUMMY0', '--pos', '1024x0']);
      await waitFor('DUMMY1 moved', async () => (await main.call('plugin:window|available_monitors'))[1].find((m) => m.name === 'DUMMY1')?.position.x === 0);
      await main.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:set-bounds', payload: bounds });
      await overlayOver(display, app, { x: 0, y: 0, width: 1024, height: 768 });

      // X lists the primary first: the index of the start ("1") names DUMMY0 now, the name still DUMMY1.
      display.run('xrandr', ['--output', 'DUMMY1', '--primary']);
      await waitFor('the new primary listed first', async () => (await main.call('plugin:window|available_monitors'))[1][0]?.name === 'DUMMY1');
      await main.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:set-bounds', payload: bounds });
      await overlayOver(display, app, { x: 0, y: 0, width: 1024, height: 768 });
      await sleep(500);
      const shown = display.windowsOf(app.pid, { onlyVisible: true }).filter((w) => w.width >= 1000 && w.height >= 700);
      assert.deepEqual(shown.map((w) => [w.x, w.y, w.width, w.height]), [[0, 0, 1024, 768]], 'it stays over DUMMY1');
      display.run('import', ['-window', 'root', join(OUTPUT, 'overlay-followed.png')]);
    } finally {
      await main.call('plugin:window|hide', { label: 'overlay' });
      await restoreLayout();
    }
  });

  test('a saved monitor that is not connected when the window loads shows as such, and as itself once back', async () => {
    await chooseMonitor(main, '1');
    display.run('xrandr', ['--output', 'DUMMY1', '--off']);
    try {
      await waitField(main, ['primary:Primary monitor', '0:DUMMY0', '1:DUMMY1 (not connected)'], 'DUMMY1 not connected');
      await main.send('Page.reload');
      await main.installBridgeClient();
      const loaded = await waitField(main, ['primary:Primary monitor', '0:DUMMY0', '1:Monitor 2 (not connected)'], 'the field after the load');
      assert.equal(loaded.value, '1');
      await main.screenshot({ path: join(OUTPUT, 'monitor-field-not-connected.png') });
      display.run('xrandr', ['--output', 'DUMMY1', '--mode', '1280x1024', '--pos', '1920x0']);
      const back = await waitField(main, ['primary:Primary monitor', '0:DUMMY0', '1:DUMMY1'], 'DUMMY1 back, without a restart');
      assert.equal(back.value, '1');
    } finally {
      await restoreLayout();
    }
  });
});

describe('on two monitors at scales 1 and 2', () => {
  let display, app, main, folder;

  before(async () => {
    ({ display, app, main, folder } = await startOnTwoMonitors({ QT_SCREEN_SCALE_FACTORS: 'DUMMY0=1;DUMMY1=2' }));
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    rmSync(folder, { recursive: true, force: true });
  });

  test('Monitor "1": the capture shows monitor 1 and the overlay covers it, in physical pixels', async () => {
    const [, monitors] = await main.call('plugin:window|available_monitors');
    assert.deepEqual(monitors.map((m) => m.scaleFactor), [1, 2]);
    await chooseMonitor(main, '1');
    assert.equal(monitorIn(await captureFrame(main, 'capture-monitor-1-scaled.png')), 1);
    assert.equal(await overlayPlace(display, app, main, '1'), 1);
  });
});

// Every CONNECT through it, answered with a refusal: where the requests for the service go, the native half's
// and the page's.
function recordingProxy() {
  const seen = [];
  const server = createServer((socket) => {
    socket.once('data', (d) => {
      seen.push(d.toString('latin1').split('\r\n')[0]);
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, port: server.address().port })));
}

describe('under a Wayland session', () => {
  let display, app, main, proxy;

  before(async () => {
    display = await startWaylandDisplay(processes);
    proxy = await recordingProxy();
    app = await launchApp({ binary: ARGS.app, display, processes, env: { HTTPS_PROXY: `http://127.0.0.1:${proxy.port}`, NO_PROXY: '' } });
    ({ main } = await app.open());
    await main.installBridgeClient();
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    proxy?.server.close();
  });

  test('Start fails before any stream is created and says that the capture needs an X11 session', async () => {
    assert.equal(await main.evaluate(() => window.__PARLANDRIX__.screenCapture), 'needs-x11-session');
    await saveKey(main);
    await countPicks(main);
    // The page lists the models at its load, through the same proxy; only what Start sends counts.
    proxy.seen.length = 0;
    await main.click('button.primary-action');
    const shown = await waitFor('the failed start', async () => ((await pill(main)).phase === 'error' ? pill(main) : null));
    assert.deepEqual(shown, { text: NEEDS_X11_SESSION, phase: 'error' });
    assert.equal(await main.evaluate(() => window.__picks), 0, 'no screen was picked');
    assert.deepEqual(proxy.seen, [], 'no request left for the service');
    assert.equal(await main.isEnabled('button.primary-action'), true, 'Start can be pressed again');
    await main.screenshot({ path: join(OUTPUT, 'wayland-start.png') });
  });
});
