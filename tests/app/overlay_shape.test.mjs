// The overlay over a monitor on an X server with no compositing manager, which cannot blend a window's
// see-through pixels and would paint them black: the screen shows everywhere outside the boxes, and so do
// the frames a capture takes. Then a compositing manager that comes and goes during a capture, and the
// same under openbox. On the real two-monitor X server (Xorg's dummy driver); the overlay takes its orders
// from the control window's events, as during a capture.
//
// Run by ctest (`app_overlay_shape`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/overlay_shape.test.mjs --app build/src/parlandrix
// Screenshots go to web/test-output/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { MONITORS, Processes, launchApp, sleep, startTwoMonitorDisplay, waitFor } from '../harness/launcher.mjs';
import { captureFrame } from '../harness/frames.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
const OUTPUT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'test-output');
mkdirSync(OUTPUT, { recursive: true });
const processes = new Processes();
after(() => processes.stopAll());

const COLOURS = ['#c0392b', '#2e86c1'];
// The overlay covers monitor 1, whose frames are captured; the boxes of two replies, in fractions of it.
const MONITOR = MONITORS[1];
const FIRST_BOX = { x: 0.25, y: 0.4, width: 0.5, height: 0.1 };
const SECOND_BOX = { x: 0.55, y: 0.1, width: 0.3, height: 0.15 };

const item = (id, bbox) => ({ id, sourceText: 'Zweiter Bildschirm', translatedText: 'Second screen', sourceLanguage: 'German', confidence: 0.95, bbox });

// Each monitor one colour, as the root window's background (what a desktop without a compositing manager
// shows, window manager or not) and, where no window manager would move them, as a window over each monitor
// (a compositing manager paints no root background).
function paintMonitors(display, folder, { windows }) {
  const root = join(folder, 'root.png');
  const size = /dimensions:\s+(\d+)x(\d+)/.exec(display.run('xdpyinfo', []));
  const parts = MONITORS.map((m, i) => ['-fill', COLOURS[i], '-draw', `rectangle ${m.x},${m.y} ${m.x + m.width - 1},${m.y + m.height - 1}`]).flat();
  execFileSync('convert', ['-size', `${size[1]}x${size[2]}`, 'xc:black', ...parts, root]);
  // It sets the background and ends with status 1.
  display.run('display', ['-window', 'root', root], { check: false });
  if (!windows) return null;
  for (const [i, m] of MONITORS.entries()) {
    const file = join(folder, `monitor-${i}.png`);
    execFileSync('convert', ['-size', `${m.width}x${m.height}`, `xc:${COLOURS[i]}`, file]);
    processes.spawn(`picture-${i}`, 'display', ['-geometry', `+${m.x}+${m.y}`, '-borderwidth', '0', '-title', `monitor-${i}`, file], { env: display.env });
  }
  return waitFor('both pictures shown', () => MONITORS.every((_, i) => display.xdotool(['search', '--onlyvisible', '--name', `^monitor-${i}$`]).trim()));
}

const hex = (bytes, at) => `#${[0, 1, 2].map((i) => bytes[at + i].toString(16).padStart(2, '0')).join('')}`;
const near = (colour, want, tolerance = 12) => [1, 3, 5].every((i) => Math.abs(parseInt(colour.slice(i, i + 2), 16) - parseInt(want.slice(i, i + 2), 16)) <= tolerance);
const dark = (colour) => [1, 3, 5].every((i) => parseInt(colour.slice(i, i + 2), 16) <= 0x40);

// The screen as the X server shows it: the root window with everything on it.
function screenPixels(display) {
  const [, width] = /dimensions:\s+(\d+)x(\d+)/.exec(display.run('xdpyinfo', []));
  const raw = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { env: display.env, maxBuffer: 1 << 26, timeout: 15000 });
  return (x, y) => hex(raw, (Math.round(y) * Number(width) + Math.round(x)) * 3);
}

// Points of the monitor (x, y from its top-left) outside a box and inside it, away from the box's text, which
// starts at its left edge.
function pointsAround(box) {
  const [w, h] = [MONITOR.width, MONITOR.height];
  const [left, top, right] = [box.x * w, box.y * h, (box.x + box.width) * w];
  const bottom = top + Math.max(box.height, 0.04) * h;
  return {
    // Far enough that a compositing manager's blend of the box's shadow has faded there.
    outside: [[30, 30], [w - 30, h - 30], [30, h - 30], [left - 40, top + 12], [right + 40, top + 12], [(left + right) / 2, top - 40], [(left + right) / 2, bottom + 45]],
    inside: [[right - 15, top + 12], [right - 40, bottom - 12]],
  };
}

// What the screen shows over monitor 1 at those points: the monitor's colour outside every box, a box inside.
function shownOver(display, boxes) {
  const at = screenPixels(display);
  const read = (points) => points.map(([x, y]) => at(MONITOR.x + x, MONITOR.y + y));
  const around = boxes.map(pointsAround);
  const outside = read(around.flatMap((p) => p.outside).concat(boxes.length ? [] : pointsAround(FIRST_BOX).outside));
  const inside = read(around.flatMap((p) => p.inside));
  return { outside, inside, right: outside.every((c) => near(c, COLOURS[1])) && inside.every(dark) };
}

async function expectShown(display, boxes, what) {
  let last;
  try {
    await waitFor(what, () => (last = shownOver(display, boxes)).right, { timeoutMs: 10000 });
  } catch (e) {
    display.run('import', ['-window', 'root', join(OUTPUT, `overlay-shape-failure.png`)]);
    assert.fail(`${e.message}: ${JSON.stringify(last)}`);
  }
}

// The user's pick in the Monitor field, once the native half's store holds it: a capture shows that monitor.
async function chooseMonitor(main, id) {
  await main.evaluate((wanted) => {
    const field = [...document.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent === 'Monitor');
    const select = field.querySelector('select');
    select.value = wanted;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, id);
  const [, rid] = await main.call('plugin:store|load', { path: 'settings.json', options: {} });
  await waitFor(`the stored Monitor ${id}`, async () => (await main.call('plugin:store|get', { rid, key: 'settings' }))[1]?.[0]?.overlayMonitorId === id);
}

// The overlay shown and placed over monitor 1 as a capture shows it. The overlay page loads after the control
// page and may not listen yet: the placement is asked again until it is done.
async function showOverlay(main, display, app) {
  await main.call('plugin:window|show', { label: 'overlay' });
  return waitFor('the overlay placed', async () => {
    await main.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:set-bounds', payload: { monitorId: '1' } });
    return overlayWindow(display, app, 2000).catch(() => null);
  });
}

// The overlay's X window: the shown one of the program's windows that covers monitor 1.
function overlayWindow(display, app, timeoutMs = 10000) {
  let shown;
  return waitFor('the overlay over monitor 1', () =>
    (shown = display.windowsOf(app.pid, { onlyVisible: true })).find((w) => w.x === MONITOR.x && w.y === MONITOR.y && w.width === MONITOR.width && w.height === MONITOR.height),
  { timeoutMs }).catch((e) => {
    throw new Error(`${e.message}; shown: ${JSON.stringify(shown)}`);
  });
}

// The X window that a click at a point of the monitor reaches: xwininfo takes the pointer and names the window
// the X server finds there, passing through windows that take no input there.
async function clickedWindow(display, [x, y]) {
  display.moveTo(MONITOR.x + x, MONITOR.y + y);
  // Unbuffered: its prompt, printed before it takes the pointer, says when to click.
  const picker = processes.spawn('xwininfo', 'stdbuf', ['-o0', 'xwininfo'], { env: display.env });
  let text = '';
  picker.stdout.on('data', (d) => {
    text += d;
  });
  await waitFor('xwininfo waiting for a click', () => text.includes('click'));
  // It takes the pointer right after the prompt.
  await sleep(200);
  display.xdotool(['click', '1']);
  await Promise.race([picker.closed, sleep(5000)]);
  await processes.stop(picker);
  return Number(/Window id: (0x[0-9a-f]+)/.exec(text)?.[1]);
}

// The program and the overlay shown over monitor 1 as a capture shows it, with no boxes yet.
async function startWithOverlay({ windowManager, env, compositor }) {
  const display = await startTwoMonitorDisplay(processes);
  const folder = mkdtempSync(join(tmpdir(), 'parlandrix-shape-'));
  if (windowManager) await display.startWindowManager();
  if (compositor) display.compositor = processes.spawn('xcompmgr', 'xcompmgr', ['-n'], { env: display.env });
  await paintMonitors(display, folder, { windows: !windowManager });
  const app = await launchApp({ binary: ARGS.app, display, processes, env });
  const { main } = await app.open();
  await main.installBridgeClient();
  await waitFor('the Monitor field with both monitors', () => main.evaluate(() => document.querySelectorAll('label.field select option').length >= 3));
  await chooseMonitor(main, '1');
  const emit = (event, payload = null) => main.call('plugin:event|emit_to', { target: 'overlay', event, payload });
  const overlay = await showOverlay(main, display, app);
  return { display, folder, app, main, emit, overlay };
}

describe('without a compositing manager', () => {
  let display, folder, app, main, emit;

  before(async () => {
    ({ display, folder, app, main, emit } = await startWithOverlay({ windowManager: false }));
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('the overlay without boxes shows the monitor everywhere', async () => {
    await expectShown(display, [], 'the monitor through the empty overlay');
  });

  test('a reply\'s box is shown and the monitor around it, on the screen and in the captured frames', async () => {
    await emit('overlay:update-boxes', [item('first', FIRST_BOX)]);
    await expectShown(display, [FIRST_BOX], 'the first box and the monitor around it');
    display.run('import', ['-window', 'root', join(OUTPUT, 'overlay-shape-first-box.png')]);
    const { outside } = pointsAround(FIRST_BOX);
    const frame = await captureFrame(main, outside);
    assert.equal(frame.size, `${MONITOR.width}x${MONITOR.height}`);
    assert.ok(frame.colours.every((c) => near(c, COLOURS[1], 24)), `the captured frame shows monitor 1 around the box: ${frame.colours}`);
  });

  test('after a hide and a show the same is shown', async () => {
    await main.call('plugin:window|hide', { label: 'overlay' });
    await waitFor('the overlay hidden', () => !display.windowsOf(app.pid, { onlyVisible: true }).some((w) => w.x === MONITOR.x && w.width === MONITOR.width));
    await showOverlay(main, display, app);
    await expectShown(display, [FIRST_BOX], 'the first box again after a show');
  });

  test('a second reply with its box elsewhere moves the shown region, and a clear leaves no box', async () => {
    await emit('overlay:update-boxes', [item('second', SECOND_BOX)]);
    await expectShown(display, [SECOND_BOX], 'the second box, and the monitor where the first was');
    assert.ok(shownOver(display, [FIRST_BOX]).inside.every((c) => near(c, COLOURS[1])), 'nothing is left where the first box was');
    await emit('overlay:clear');
    await expectShown(display, [], 'no box after the clear');
    await emit('overlay:update-boxes', [item('first', FIRST_BOX), item('second', SECOND_BOX)]);
    await expectShown(display, [FIRST_BOX, SECOND_BOX], 'two boxes');
  });

  test('clicks go through the overlay, its boxes included', async () => {
    const below = Number(display.xdotool(['search', '--name', '^monitor-1$']).trim());
    for (const point of [[30, 30], pointsAround(FIRST_BOX).inside[0]]) {
      assert.equal(await clickedWindow(display, point), below, `a click at ${point} reaches the window below the overlay`);
    }
  });

  test('a compositing manager that starts and stops during the capture: the monitor shows through either way', async () => {
    await emit('overlay:update-boxes', [item('first', FIRST_BOX)]);
    await expectShown(display, [FIRST_BOX], 'the first box before the compositing manager');
    const compositor = processes.spawn('xcompmgr', 'xcompmgr', ['-n'], { env: display.env });
    try {
      // Blended, the box lets a little of the monitor's blue through; the X server alone paints it near black.
      const blended = () => shownOver(display, [FIRST_BOX]).inside.every((c) => parseInt(c.slice(5, 7), 16) >= 0x20);
      await waitFor('the compositing manager blending the overlay', blended, { timeoutMs: 10000 });
      await expectShown(display, [FIRST_BOX], 'the first box with the compositing manager');
      display.run('import', ['-window', 'root', join(OUTPUT, 'overlay-shape-composited.png')]);
      await emit('overlay:update-boxes', [item('second', SECOND_BOX)]);
      await expectShown(display, [SECOND_BOX], 'the second box with the compositing manager');
    } finally {
      await processes.stop(compositor);
    }
    await expectShown(display, [SECOND_BOX], 'the second box once the compositing manager stopped');
    await emit('overlay:update-boxes', [item('first', FIRST_BOX)]);
    await expectShown(display, [FIRST_BOX], 'the first box after it');
  });
});

describe('with a compositing manager from the start', () => {
  let display, folder, app, main, emit;

  before(async () => {
    ({ display, folder, app, main, emit } = await startWithOverlay({ windowManager: false, compositor: true }));
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('the monitor shows around the box with it and once it stopped during the capture', async () => {
    await emit('overlay:update-boxes', [item('first', FIRST_BOX)]);
    await expectShown(display, [FIRST_BOX], 'the first box with the compositing manager');
    // A capture runs meanwhile, as it does under a live overlay.
    await main.evaluate(async () => {
      window.__stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
    });
    await processes.stop(display.compositor);
    await expectShown(display, [FIRST_BOX], 'the first box once the compositing manager stopped');
    await emit('overlay:update-boxes', [item('second', SECOND_BOX)]);
    await expectShown(display, [SECOND_BOX], 'the second box after it');
    await main.evaluate(() => window.__stream.getTracks().forEach((t) => t.stop()));
  });
});

describe('on a monitor at scale 2 without a compositing manager', () => {
  let display, folder, app, emit;

  before(async () => {
    ({ display, folder, app, emit } = await startWithOverlay({ windowManager: false, env: { QT_SCREEN_SCALE_FACTORS: 'DUMMY0=1;DUMMY1=2' } }));
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('the shown region is the box in physical pixels', async () => {
    await emit('overlay:update-boxes', [item('first', FIRST_BOX), item('second', SECOND_BOX)]);
    await expectShown(display, [FIRST_BOX, SECOND_BOX], 'both boxes and the monitor around them');
  });
});

describe('under openbox without a compositing manager', () => {
  let display, folder, app, emit, overlay;

  before(async () => {
    ({ display, folder, app, emit, overlay } = await startWithOverlay({ windowManager: true }));
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('the box is shown and the monitor around it; clicks go through', async () => {
    await expectShown(display, [], 'the monitor through the empty overlay');
    await emit('overlay:update-boxes', [item('first', FIRST_BOX)]);
    await expectShown(display, [FIRST_BOX], 'the first box and the monitor around it');
    display.run('import', ['-window', 'root', join(OUTPUT, 'overlay-shape-openbox.png')]);
    const root = Number(/Window id: (0x[0-9a-f]+)/.exec(display.run('xwininfo', ['-root']))?.[1]);
    for (const point of [[30, 30], pointsAround(FIRST_BOX).inside[0]]) {
      const under = await clickedWindow(display, point);
      assert.equal(under, root, `a click at ${point} reaches the desktop, not the overlay (${overlay.id}) or its frame`);
    }
    await emit('overlay:clear');
    await expectShown(display, [], 'no box after the clear');
  });
});
