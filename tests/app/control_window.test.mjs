// The windows on a real desktop: closing the control window and bringing it back, the tray icon's clicks,
// and the sizes a page may give a window. The real program under Xvfb with openbox and trayer.
//
// Run by ctest (`app_control_window`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/control_window.test.mjs --app build/src/parlandrix
// Time passes only through `waitFor` (a condition and a deadline); what must not happen is held with
// `holdsFor` after a marker proves it had its chance.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';
import { sample } from '../e2e/procstat.mjs';
import { Processes, holdsFor, launchApp, sleep, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
const processes = new Processes();
after(() => processes.stopAll());

const exited = (app, ms) => Promise.race([app.child.exited, sleep(ms).then(() => `still running after ${ms / 1000} s`)]);
const viewable = (display, id) => display.info(id).mapState === 'IsViewable';

// Closing as a user does: the window manager's close (Alt+F4) on the focused window, which sends it
// WM_DELETE_WINDOW.
function closeThroughWindowManager(display, id) {
  display.xdotool(['windowactivate', '--sync', id, 'key', 'alt+F4']);
}

// Shown the way the user asked: mapped, in the normal state (not minimised) and holding the focus, as the
// window manager sees it.
function shownAndFocused(display, id) {
  if (!viewable(display, id)) return false;
  if (!/window state: Normal/.test(display.xprop(id, 'WM_STATE'))) return false;
  if (/_NET_WM_STATE_HIDDEN\b/.test(display.xprop(id, '_NET_WM_STATE'))) return false;
  const active = /window id # (0x[0-9a-f]+)/.exec(display.run('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { check: false }))?.[1];
  return active !== undefined && Number(active) === Number(id);
}

// Hotkey presses are handled in the order the X server sends them, after the pointer's events before them,
// so a press heard by the page proves that those were handled.
async function markerAfterPointer(display, page, handler) {
  const heard = async () => (await page.events('hotkey:toggle-overlay')).filter((e) => e.handler === handler).length;
  const before = await heard();
  display.xdotool(['key', 'ctrl+alt+o']);
  await waitFor('the hotkey after the pointer', async () => (await heard()) > before);
}

describe('with a window manager and a tray host', () => {
  let display, wm, tray, app, main, overlay, window;

  before(async () => {
    display = await startDisplay(processes);
    wm = await display.startWindowManager();
    tray = await display.startTray();
    app = await launchApp({ binary: ARGS.app, display, processes });
    ({ main, overlay } = await app.open());
    await main.installBridgeClient();
    await overlay.installBridgeClient();
    await main.call('plugin:event|listen', { event: 'hotkey:toggle-overlay', handler: 5101 });
    window = await display.window(app.pid, 'Parlandrix');
    await waitFor('the control window shown', () => viewable(display, window));
  });

  after(async () => {
    await app?.stop();
    await processes.stop(tray);
    await processes.stop(wm);
    await processes.stop(display?.server);
  });

  const closeAndCheck = async () => {
    closeThroughWindowManager(display, window);
    await waitFor('the control window hidden by its close', () => display.info(window).mapState === 'IsUnMapped');
    assert.equal(app.child.exitCode, null, 'the program runs on in the tray');
    // The window and its page are kept, not destroyed: the page still answers.
    assert.deepEqual(await main.call('has_api_key'), [true, false]);
  };

  test('sizes that no monitor can show are refused from either page and change nothing', async () => {
    assert.deepEqual(await main.call('plugin:window|show', { label: 'overlay' }), [true, null]);
    const overlayWindow = await display.window(app.pid, 'Parlandrix Overlay');
    await waitFor('the overlay shown', () => viewable(display, overlayWindow));
    const frame = () => overlay.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
    await frame();
    const sizesBefore = [await overlay.call('plugin:window|inner_size', { label: 'overlay' }), await overlay.call('plugin:window|inner_size', { label: 'main' })];
    const pssBefore = sample(app.pid).pssKiB;
    for (const [width, height] of [[32767, 32767], [23171, 23171], [16385, 100], [1921, 1080]]) {
      for (const label of ['overlay', 'main']) {
        const [ok, text] = await overlay.call('plugin:window|set_size', { label, value: { width, height } });
        assert.equal(ok, false, `${width}x${height} on ${label}`);
        assert.match(text, /^invalid args `value`: /, text);
      }
      // The control window may not size any window at all.
      assert.deepEqual(await main.call('plugin:window|set_size', { label: 'overlay', value: { width, height } }),
        [false, 'Command plugin:window|set_size not allowed by the access list']);
    }
    // Two frames drawn after the calls: a size that had been taken would have been painted by now.
    await frame();
    assert.equal(app.child.exitCode, null);
    assert.deepEqual([await overlay.call('plugin:window|inner_size', { label: 'overlay' }), await overlay.call('plugin:window|inner_size', { label: 'main' })], sizesBefore);
    const grownMiB = (sample(app.pid).pssKiB - pssBefore) / 1024;
    assert.ok(grownMiB < 64, `the program's memory grew by ${grownMiB.toFixed(0)} MiB`);
    // The monitor's own size is taken.
    assert.deepEqual(await overlay.call('plugin:window|set_size', { label: 'overlay', value: { width: 1920, height: 1080 } }), [true, null]);
    await main.call('plugin:window|hide', { label: 'overlay' });
  });
  // Openbox puts the overlay in a frame of its own, which must let the clicks through as the overlay does.
  test('a click on the control window under the full-screen click-through overlay reaches it, and only then', async () => {
    const field = '[aria-label="Tessaline API key"]';
    for (const [command, value] of [['set_position', { x: 0, y: 0 }], ['set_size', { width: 1920, height: 1080 }], ['set_always_on_top', true]]) {
      assert.deepEqual(await overlay.call(`plugin:window|${command}`, { label: 'overlay', value }), [true, null]);
    }
    const countClicks = () => {
      window.__presses = 0;
      if (!window.__pressCounting) document.addEventListener('mousedown', () => window.__presses++, true);
      window.__pressCounting = true;
      document.activeElement?.blur();
    };
    for (const through of [false, true]) {
      assert.deepEqual(await overlay.call('plugin:window|set_ignore_cursor_events', { label: 'overlay', value: through }), [true, null]);
      assert.deepEqual(await main.call('plugin:window|show', { label: 'overlay' }), [true, null]);
      // The toolkit may have made a new native window for the changed hints.
      const overlayWindow = await waitFor('the overlay shown', () => display.windowsOf(app.pid, { name: '^Parlandrix Overlay$', onlyVisible: true })[0]);
      assert.deepEqual([overlayWindow.x, overlayWindow.y, overlayWindow.width, overlayWindow.height], [0, 0, 1920, 1080]);
      const at = display.info(window);
      const box = await waitFor('the key field drawn', () => main.evaluate(`(() => {
        const r = document.querySelector('${field}')?.getBoundingClientRect();
        return r && r.width > 0 && { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      })()`));
      // A click made before the server took the new input shapes may still go the old way, so it is repeated.
      const landed = await waitFor(`a click ${through ? 'through' : 'on'} the overlay`, async () => {
        await main.evaluate(countClicks);
        await overlay.evaluate(countClicks);
        display.clickAt(at.x + box.x, at.y + box.y);
        const seen = await waitFor('the click heard by a page', async () => {
          const pages = { main: await main.evaluate('window.__presses'), overlay: await overlay.evaluate('window.__presses') };
          return pages.main + pages.overlay > 0 && pages;
        }, { timeoutMs: 5000 });
        return (through ? seen.main : seen.overlay) === 1 && seen;
      }, { timeoutMs: 20000 }).catch((e) => e.message);
      assert.deepEqual(landed, through ? { main: 1, overlay: 0 } : { main: 0, overlay: 1 }, `click-through ${through}`);
      if (through) {
        await waitFor('the key field focused by the click', () => main.evaluate(`document.activeElement?.matches('${field}') ?? false`));
      }
      await main.call('plugin:window|hide', { label: 'overlay' });
      await waitFor('the overlay hidden', () => !viewable(display, overlayWindow.id));
    }
  });

  test('a press on the tray icon released elsewhere does not show the control window', async () => {
    const hide = async () => {
      assert.deepEqual(await main.call('plugin:window|hide', { label: 'main' }), [true, null]);
      await waitFor('the control window hidden', () => display.info(window).mapState === 'IsUnMapped');
    };
    await hide();
    // Right after a menu closed the icon may miss a click; once a click has shown the window it hears them.
    await display.clickTrayIconUntil('the control window shown by a click', () => viewable(display, window));
    await hide();
    await display.pointAtTrayIcon();
    display.xdotool(['mousedown', '1']);
    display.moveTo(900, 600);
    display.xdotool(['mouseup', '1']);
    await markerAfterPointer(display, main, 5101);
    await holdsFor('the control window hidden after a release away from the icon', () => display.info(window).mapState === 'IsUnMapped', 500);
    await display.clickTrayIconUntil('the control window shown by a release over the icon', () => viewable(display, window));
  });

  for (const [way, bringBack] of [
    ['a left click on the tray icon', () => display.clickTrayIconUntil('the control window shown by a left click', () => shownAndFocused(display, window))],
    ['"Open Parlandrix"', async () => {
      await display.openTrayMenu();
      display.xdotool(['key', 'Down', 'Return']);
    }],
    ['a second start', async () => {
      const second = await launchApp({ binary: ARGS.app, display, processes, name: 'second', home: app.home, env: app.homeEnv });
      assert.deepEqual(await exited(second, 30000), { code: 0, signal: null });
      await second.stop();
    }],
  ]) {
    test(`closing hides the control window and ${way} shows it again, focused`, async () => {
      await closeAndCheck();
      await bringBack();
      await waitFor(`the control window shown by ${way}, not minimised and focused`, () => shownAndFocused(display, window));
    });
  }

});

describe('closing the control window with no tray host', () => {
  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  // A page that still has work when the program is asked to end: on "app:quit-requested" it makes a few
  // calls one after another, as the control window's stop does, and the last one writes a file.
  const STOP_STAND_IN = () => {
    const t = window.__test;
    t.bridge.eventArrived.connect(async (handler) => {
      if (handler !== 5201) return;
      const { payload } = await t.call('plugin:store|load', { path: 'stopped.json', options: { defaults: {} } });
      await t.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:clear', payload: null });
      await t.call('plugin:store|set', { rid: Number(payload), key: 'stopped', value: true });
      await t.call('plugin:store|save', { rid: Number(payload) });
    });
    return t.call('plugin:event|listen', { event: 'app:quit-requested', handler: 5201 });
  };

  // A program under openbox whose page runs the stop stand-in, its control window shown; everything it
  // starts, and what the test adds to `also`, is stopped after the tests.
  async function startClosable({ trayHost, env = {} }) {
    const display = await startDisplay(processes);
    const wm = await display.startWindowManager();
    const started = { display, tray: trayHost ? await display.startTray() : null, also: [] };
    started.app = await launchApp({ binary: ARGS.app, display, processes, env });
    cleanups.push(async () => {
      for (const other of started.also) await other.stop();
      await started.app.stop();
      await processes.stop(started.tray);
      await processes.stop(wm);
      await processes.stop(display.server);
    });
    const { main } = await started.app.open();
    await main.installBridgeClient();
    await main.evaluate(STOP_STAND_IN);
    started.window = await display.window(started.app.pid, 'Parlandrix');
    await waitFor('the control window shown', () => viewable(display, started.window));
    return started;
  }

  for (const [when, trayHost] of [['none ran at start', false], ['it went away', true]]) {
    test(`${when}: closing ends the program with status 0 once the page's stop is done`, async () => {
      const started = await startClosable({ trayHost });
      const { display, app, window } = started;
      if (started.tray) {
        await display.trayIcon();
        await processes.stop(started.tray);
        started.tray = null;
        // The icon's window goes back to the root when its host ends, so the tray is gone once it is unmapped.
        await waitFor('the tray host gone', () => display.xdotool(['search', '--class', 'trayer']).trim() === '');
      }
      closeThroughWindowManager(display, window);
      assert.deepEqual(await exited(app, 15000), { code: 0, signal: null });
      const file = join(app.home, 'data', 'dev.tessaline.parlandrix', 'stopped.json');
      assert.ok(existsSync(file), 'the page finished its stop before the program ended');
      assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { stopped: true });
    });
  }

  test('a start made while the closed program finishes its stop runs once that program has ended', async () => {
    const started = await startClosable({ trayHost: false });
    const { display, app, window } = started;
    closeThroughWindowManager(display, window);
    // The window goes in the same step as the program starts on its way out; a start before that may
    // rightly hand over to it.
    await waitFor('the control window closed', () => app.child.exitCode !== null || display.info(window).mapState !== 'IsViewable');
    // Handing over to the program on its way out would leave the user with no window at all.
    const second = await launchApp({ binary: ARGS.app, display, processes, name: 'second', home: app.home, env: app.homeEnv });
    started.also.push(second);
    assert.deepEqual(await exited(app, 15000), { code: 0, signal: null });
    const secondWindow = await display.window(second.pid, 'Parlandrix');
    await waitFor("the second start's control window shown", () => viewable(display, secondWindow));
    assert.equal(second.child.exitCode, null, 'the second start runs as the only instance');
  });

  // A service call that never gets its answer: the closed program waits out its whole grace for it.
  for (const ms of [0, 50, 100]) {
    test(`a start ${ms} ms after the close, with a service call pending, runs once the closed program has ended`, async () => {
      const held = new Set();
      const proxy = createServer((socket) => {
        held.add(socket);
        socket.on('error', () => {});
      });
      await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
      cleanups.push(() => {
        for (const socket of held) socket.destroy();
        proxy.close();
      });
      const env = { HTTPS_PROXY: `http://127.0.0.1:${proxy.address().port}`, NO_PROXY: '', no_proxy: '' };
      const started = await startClosable({ trayHost: false, env });
      const { display, app, window } = started;
      const { main } = app.pages;
      assert.deepEqual(await main.call('save_api_key', { apiKey: 'tsn_fake_closing_test' }), [true, null]);
      await main.evaluate(() => window.__test.send('translate_frame', { args: { streamId: 's', modelId: 'm', targetLanguage: 'English' } }));
      await waitFor('the service call held by the proxy', () => held.size > 0);
      closeThroughWindowManager(display, window);
      await sleep(ms);
      const second = await launchApp({ binary: ARGS.app, display, processes, name: `second-${ms}`, home: app.home, env: { ...app.homeEnv, ...env } });
      started.also.push(second);
      assert.deepEqual(await exited(app, 15000), { code: 0, signal: null });
      assert.equal(await exited(second, 3000), 'still running after 3 s', second.stderr());
      const secondWindow = await display.window(second.pid, 'Parlandrix');
      await waitFor("the second start's control window shown", () => viewable(display, secondWindow));
      assert.equal(second.child.exitCode, null, 'the second start runs as the only instance');
    });
  }
});
