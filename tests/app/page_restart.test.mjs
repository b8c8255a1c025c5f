// A window's render process that dies: the page is loaded again and works as after a start, nothing of the
// dead page is answered into the new one or waited for, and a page that keeps dying is given up.
//
// Run by ctest (`app_page_restart`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/page_restart.test.mjs --app build/src/parlandrix
// Screenshots go to web/test-output/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { openPages } from '../harness/cdp.mjs';
import { Processes, holdsFor, launchApp, renderProcessOf, renderProcesses, sleep, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
const OUTPUT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'test-output');
mkdirSync(OUTPUT, { recursive: true });
const processes = new Processes();
after(() => processes.stopAll());

const RESTARTED = 'The window was restarted';
const reloading = (label) => `: the page of window "${label}" stopped (its process was killed); loading it again`;
const givenUp = (label) => new RegExp(`: the page of window "${label}" stopped \\(its process was killed\\) more than 3 times within 60 s; it is not loaded again`);
const count = (text, part) => text.split(part).length - 1;
const exited = (app, ms) => Promise.race([app.child.exited, sleep(ms).then(() => `still running after ${ms / 1000} s`)]);

const renderers = (app) => renderProcesses(app.pid);
const rendererOf = (app, page) => renderProcessOf(app.pid, page);

// A tunnel proxy for the service's requests: the native half's (no browser User-Agent) are held until the test
// answers them, the web engine's own (the page's model list) are refused at once.
function startHoldingProxy() {
  const held = [];
  const server = createServer((socket) => {
    let head = '';
    socket.on('error', () => {});
    socket.on('data', (data) => {
      if (head.includes('\r\n\r\n')) return;
      head += data;
      if (!head.includes('\r\n\r\n')) return;
      if (/^User-Agent: Mozilla/im.test(head)) socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      else held.push(socket);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, held, port: server.address().port })));
}

function pill(main) {
  return main.evaluate(() => {
    const p = document.querySelector('.status-pill');
    return { text: p?.querySelector('span')?.textContent ?? null, phase: /status-pill--(\w+)/.exec(p?.className ?? '')?.[1] ?? null };
  });
}

// The key state as the control window shows it: the saved-key mark and Start enabled. Otherwise it says what
// the window shows instead, for the wait's report.
async function keyShown(main) {
  const shown = await main.evaluate(() => {
    if (document.querySelector('.panel--key .ok-icon') !== null && !document.querySelector('button.primary-action')?.disabled) return true;
    return { boot: document.querySelector('main.boot')?.textContent ?? null, status: document.querySelector('.status-pill span')?.textContent ?? null };
  });
  if (shown !== true) throw new Error(`the window shows ${JSON.stringify(shown)}`);
  return true;
}

async function saveKey(main) {
  await main.waitForSelector('input[aria-label="Tessaline API key"]');
  await main.fill('input[aria-label="Tessaline API key"]', 'tsn_test-not-a-real-key');
  await main.click('.key-row button.icon-button:not(.icon-button--danger)');
  await waitFor('the key state shown', () => keyShown(main));
}

// A call sent through the test's bridge client, left to be answered later.
const sendCall = (page, command, args) => page.evaluate(([c, a]) => window.__test.send(c, a), [command, args]);
const answerOf = (page, id) => page.evaluate((i) => window.__test.answers.get(i) ?? null, id);

// The pages again after a restart: the old connections may have closed with their renderer.
async function reopen(app, labels) {
  app.closePages();
  Object.assign(app.pages, await openPages(app.port, labels));
  for (const label of labels) await app.pages[label].installBridgeClient();
  return app.pages;
}

const BOX = { id: 'a', sourceText: 'Hallo', translatedText: 'Hello', sourceLanguage: 'de', confidence: 0.9, bbox: { x: 0.1, y: 0.1, width: 0.3, height: 0.1 } };
const boxesDrawn = (overlay) => overlay.evaluate(() => document.querySelectorAll('.translation-box').length);
const overlayShown = async (main) => (await main.call('plugin:window|is_visible', { label: 'overlay' }))[1];

// The overlay placed, shown and drawing one box, as the control window's capture does it.
async function drawOnOverlay(main, overlay) {
  await main.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:set-bounds', payload: { monitorId: 'primary' } });
  await main.call('plugin:window|show', { label: 'overlay' });
  await main.call('plugin:event|emit_to', { target: 'overlay', event: 'overlay:update-boxes', payload: [BOX] });
  await waitFor('a box on the overlay', async () => (await boxesDrawn(overlay)) === 1);
}

describe('a killed render process', () => {
  let display, wm, proxy, app, main, overlay, mainWindow;

  before(async () => {
    display = await startDisplay(processes);
    // A window manager and no tray host: closing the control window then ends the program.
    wm = await display.startWindowManager();
    proxy = await startHoldingProxy();
    app = await launchApp({ binary: ARGS.app, display, processes, env: { HTTPS_PROXY: `http://127.0.0.1:${proxy.port}`, NO_PROXY: '' } });
    ({ main, overlay } = await app.open());
    await main.installBridgeClient();
    await overlay.installBridgeClient();
    mainWindow = await display.window(app.pid, 'Parlandrix');
    await saveKey(main);
  });

  after(async () => {
    await app?.stop();
    await processes.stop(wm);
    await processes.stop(display?.server);
    for (const socket of proxy?.held ?? []) socket.destroy();
    proxy?.server.close();
  });

  test('the control window loads its page again: key state and the restart in the status, the dead capture\'s overlay cleared and hidden; the dead page\'s answer goes nowhere', async () => {
    await drawOnOverlay(main, overlay);
    const renderer = await rendererOf(app, main);
    // A service call of the dead page, held at the proxy; the new page will have a call of the same number.
    const deadCall = await sendCall(main, 'create_stream', { args: { modelPreference: null } });
    await waitFor('the dead page\'s call at the proxy', () => proxy.held.length === 1);

    process.kill(renderer, 'SIGKILL');
    await waitFor('the restart on standard error', () => app.stderr().includes(reloading('main')));
    ({ main, overlay } = await reopen(app, ['main', 'overlay']));
    assert.equal(await main.evaluate(() => window.__PARLANDRIX__.restarted), true);
    await waitFor('the key state shown again', () => keyShown(main));
    await waitFor('the restart in the status', async () => (await pill(main)).text === RESTARTED);
    assert.deepEqual(await pill(main), { text: RESTARTED, phase: 'idle' });
    assert.ok(!renderers(app).includes(renderer), 'the dead renderer is gone');
    assert.equal(display.info(mainWindow).mapState, 'IsViewable');
    await waitFor('the overlay hidden', async () => (await overlayShown(main)) === false);
    await waitFor('the overlay empty', async () => (await boxesDrawn(overlay)) === 0);
    await main.screenshot({ path: join(OUTPUT, 'page-restart-main.png') });

    // The new page's call with the dead one's number, then the dead one's answer: it must not settle the new call.
    await main.evaluate((id) => {
      window.__test.next = id - 1;
    }, deadCall);
    const liveCall = await sendCall(main, 'create_stream', { args: { modelPreference: null } });
    assert.equal(liveCall, deadCall);
    await waitFor('the new page\'s call at the proxy', () => proxy.held.length === 2);
    proxy.held[0].end('HTTP/1.1 403 Forbidden\r\n\r\n');
    await waitFor('the dead page\'s connection closed', () => proxy.held[0].destroyed || proxy.held[0].writableEnded);
    await holdsFor('the new page\'s call unanswered', async () => (await answerOf(main, liveCall)) === null, 1500);
    proxy.held[1].end('HTTP/1.1 403 Forbidden\r\n\r\n');
    const answer = await waitFor('the new page\'s own answer', () => answerOf(main, liveCall));
    assert.equal(answer.ok, false);
  });

  test('the overlay\'s killed page: the window is hidden, its page loads again empty and draws the next boxes', async () => {
    await drawOnOverlay(main, overlay);
    const renderer = await rendererOf(app, overlay);
    // A call of the dead overlay page that is never answered: closing must not wait for it.
    await sendCall(overlay, 'create_stream', { args: { modelPreference: null } });
    await waitFor('the overlay\'s call at the proxy', () => proxy.held.length === 3);

    process.kill(renderer, 'SIGKILL');
    await waitFor('the overlay\'s restart on standard error', () => app.stderr().includes(reloading('overlay')));
    await waitFor('the overlay hidden', async () => (await overlayShown(main)) === false);
    ({ main, overlay } = await reopen(app, ['main', 'overlay']));
    assert.equal(await boxesDrawn(overlay), 0);
    assert.equal(await main.evaluate(() => window.__PARLANDRIX__.restarted ?? false), true, 'the control page is the restarted one from before');
    assert.equal((await pill(main)).text, RESTARTED, 'the control window did not restart again');

    // Ready for the next capture.
    await drawOnOverlay(main, overlay);
    display.run('import', ['-window', 'root', join(OUTPUT, 'page-restart-overlay.png')]);
    await main.call('plugin:window|hide', { label: 'overlay' });
  });

  test('closing the control window ends the program without waiting for the calls of a dead page', async () => {
    const asked = Date.now();
    display.xdotool(['windowactivate', '--sync', mainWindow, 'key', 'alt+F4']);
    assert.deepEqual(await exited(app, 10000), { code: 0, signal: null });
    // The wait ends 0.4 s after the live pages' last call; a dead page's call would hold it for the 5 s limit.
    assert.ok(Date.now() - asked < 3500, `exited ${Date.now() - asked} ms after the close`);
  });
});

describe('a render process killed again and again', () => {
  let display, app;

  before(async () => {
    display = await startDisplay(processes);
    app = await launchApp({ binary: ARGS.app, display, processes });
    await app.open();
  });

  after(async () => {
    await app?.stop();
    await processes.stop(display?.server);
  });

  test('is loaded again three times, then given up with a message; the program stays alive and serves the other window', async () => {
    let killed = 0;
    for (; killed < 5; killed += 1) {
      const { main } = await reopen(app, ['main']);
      const renderer = await rendererOf(app, main);
      process.kill(renderer, 'SIGKILL');
      await waitFor(`death ${killed + 1} answered`, () =>
        count(app.stderr(), reloading('main')) === killed + 1 || givenUp('main').test(app.stderr()));
      if (givenUp('main').test(app.stderr())) {
        killed += 1;
        break;
      }
    }
    assert.equal(killed, 4, app.stderr());
    assert.equal(count(app.stderr(), reloading('main')), 3);
    // No page comes back and no renderer is started for it, while the program runs on.
    const left = renderers(app).length;
    await holdsFor('no reload', async () => app.child.exitCode === null && renderers(app).length === left && count(app.stderr(), reloading('main')) === 3, 3000);
    const { overlay } = await reopen(app, ['overlay']);
    assert.deepEqual(await overlay.call('plugin:window|get_all_windows'), [true, ['main', 'overlay']]);
  });
});
