// The whole road of a capture with the real app, as a user walks it, then the failures a user meets.
// Exit status: 0 passed, 1 failed.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { MONITORS, renderProcessOf, startTwoMonitorDisplay } from '../harness/launcher.mjs';
import { Bed, FRAME_SIZE, env, sleep, waitFor } from './bed.mjs';
import {
  SELECTORS,
  boxLog,
  closeApp,
  currentStatus,
  drawnBoxes,
  installWatchers,
  launchApp,
  metric,
  appWindows,
  audioInUse,
  clickOnScreen,
  overlayMapped,
  overlayViewport,
  phaseOf,
  quitFromTray,
  saveKey,
  statusLog,
  waitStatus,
} from './app.mjs';
import { EXPECTED_BOXES, items, screenItems } from './scenario.mjs';

const out = env('E2E_OUTPUT');
const keepaliveMs = Number(env('E2E_KEEPALIVE_MS'));
const bed = new Bed(out);
const figures = {};
const FIRST_MODEL = 'Qwen/Qwen3.6-27B-FP8';
const FALLBACK_MODEL = 'Hcompany/Holo3-35B-A3B';
let current = null;

const step = (name) => console.log(`\n== ${name}`);
function check(condition, what, detail) {
  if (!condition) throw new Error(`${what}${detail === undefined ? '' : ` (${typeof detail === 'string' ? detail : JSON.stringify(detail)})`}`);
  console.log(`  ok: ${what}`);
}

const chats = (reqs, since = 0) => reqs.filter((r) => r.path === '/v1/chat/completions' && r.at >= since);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function isSubsequence(wanted, seen) {
  let i = 0;
  for (const s of seen) if (s === wanted[i]) i += 1;
  return i === wanted.length;
}

async function noFaults(since) {
  const faulty = (await bed.requests()).filter((r) => r.at >= since && r.faults.length);
  check(faulty.length === 0, 'every request the stand-in received had the expected shape', faulty.map((r) => `${r.method} ${r.path}: ${r.faults}`));
}

// The page lists the models itself; a page that the engine keeps off the network cannot start at all.
async function pageReachesService(app) {
  const loaded = await waitStatus(app, (e) => e.text === 'Ready' || phaseOf(e) === 'error', 0, 30000);
  const reached = (await bed.requests()).some((r) => r.path === '/v1/models');
  check(loaded.text === 'Ready', 'the control window loaded', reached ? loaded.text :
    `${loaded.text}: the model-list request never reached the service; a page on a scheme registered as local may not load remote URLs`);
}

async function saveKeyAndCheck(app) {
  await saveKey(bed, app);
  check(await app.control.isEnabled(SELECTORS.start), 'Start is enabled once a key is saved');
  check((await app.control.inputValue(SELECTORS.keyField)) === '', 'the key field is emptied after saving');
}

async function startAndWaitLive(app) {
  const since = Date.now();
  await app.control.click(SELECTORS.start);
  const live = await waitStatus(app, 'Overlay live', since, 60000);
  return { since, live };
}

async function roadOfACapture() {
  step('1. start the app and save a key');
  const app = (current = await launchApp(bed, 'app-run1'));
  await pageReachesService(app);
  await saveKeyAndCheck(app);
  const loadReqs = await bed.requests();
  const pageList = loadReqs.find((r) => r.path === '/v1/models' && r.origin === 'parlandrix://localhost');
  check(pageList && pageList.auth === 'none' && pageList.status === 200, 'the page fetched the model list itself, without a key, from its own origin', pageList);

  step('2. Start: screen picked, stream opened, screen published, overlay live');
  await bed.control('/script', { replies: [items(screenItems()), items(screenItems()), items(screenItems())], fallback: items(screenItems()) });
  const { since: startedAt, live } = await startAndWaitLive(app);
  const statuses = (await statusLog(app)).filter((e) => e.t >= startedAt).map((e) => e.text);
  check(isSubsequence(['Opening Tessaline stream', 'Publishing screen', 'Overlay live'], statuses), 'the statuses of a start came in order', statuses);
  console.log(`  (the picker's "Choose a screen" was ${statuses.includes('Choose a screen') ? '' : 'not '}seen: the engine picks the screen itself)`);
  check(phaseOf(live) === 'active', 'the pill shows the phase "active"', live.cls);
  const startReqs = (await bed.requests()).filter((r) => r.at >= startedAt);
  const nativeList = startReqs.find((r) => r.path === '/v1/models' && r.origin === null);
  check(nativeList && nativeList.auth === 'none', 'the native half listed the models without a key', nativeList);
  const created = startReqs.find((r) => r.method === 'POST' && r.path === '/v1/streams');
  check(created && created.auth === 'ok' && created.status === 200, 'the stream was created with the bearer key', created);
  const streamId = created.streamId;

  step('3. the overlay draws the scripted boxes where they belong');
  const firstBoxes = await waitFor('the first boxes', async () => (await boxLog(app)).find((e) => e.t >= startedAt && e.texts.length > 0));
  figures.startToFirstBoxesMs = firstBoxes.t - startedAt;
  const firstChat = await waitFor('the first translate request', async () => chats(await bed.requests(), startedAt).find((r) => r.status === 200));
  check(firstChat.streamId === streamId && firstChat.model === FIRST_MODEL && firstChat.targetLanguage === 'English', 'the translate request named the stream, the chosen model and the target language', firstChat);
  check(firstChat.track && !firstChat.track.muted, 'the room holds a published screen-share video track named "parlandrix-screen"', firstChat.track);
  check((firstChat.frames?.sizes?.['1280x720'] ?? 0) > 0, 'video frames of the asked size (1280x720) arrived at the service', firstChat.frames);
  check(JSON.stringify(firstBoxes.texts) === JSON.stringify(EXPECTED_BOXES.map((b) => b.text)), 'the overlay drew exactly the four valid items, in order', firstBoxes.texts);
  const viewport = await overlayViewport(app);
  check(viewport.width === 1920 && viewport.height === 1080, 'the overlay covers the whole monitor', viewport);
  check(/rgba\(0, 0, 0, 0\)|transparent/.test(viewport.background) && /rgba\(0, 0, 0, 0\)|transparent/.test(viewport.rootBackground), 'the overlay page paints no background', viewport);
  check(overlayMapped(bed, app), 'the overlay window is shown');
  const drawn = await drawnBoxes(app);
  const near = (a, b, tol) => Math.abs(a - b) <= tol;
  const placed = EXPECTED_BOXES.every((want, i) => {
    const got = drawn[i];
    return (
      got &&
      near(parseFloat(got.left), want.x * 100, 1e-4) &&
      near(parseFloat(got.top), want.y * 100, 1e-4) &&
      near(parseFloat(got.width), want.width * 100, 1e-4) &&
      near(parseFloat(got.minHeight), want.minHeight * 100, 1e-4) &&
      near(got.rect.x, want.x * viewport.width, 1.5) &&
      near(got.rect.y, want.y * viewport.height, 1.5) &&
      near(got.rect.width, want.width * viewport.width, 1.5) &&
      got.rect.height >= want.minHeight * viewport.height - 1.5
    );
  });
  check(placed, 'each box sits at its bbox in percent of the monitor (cut at the right edge, at least 4% high)', drawn);
  check((await metric(app, 'Regions')) === '4' && (await metric(app, 'Overlay')) === 'Visible', 'the control window counts 4 regions with the overlay visible');
  check(!(await app.control.isEnabled(SELECTORS.start)), 'Start is disabled while a capture runs');
  await app.control.evaluate(() => window.scrollTo(0, 0));
  await app.control.screenshot({ path: join(out, 'control-active.png') });
  bed.screenshot('overlay-with-boxes.png');

  step('figures: reply arrival to boxes drawn, 20 cycles at a 600 ms refresh');
  await app.control.fill(SELECTORS.refresh, '600');
  await sleep(1500);
  const firstCounted = (chats(await bed.requests()).at(-1)?.translateIndex ?? 0) + 1;
  await bed.control('/script', { replies: [], fallback: items(screenItems(' #{n}')) });
  const counted = await waitFor('20 counted cycles', async () => {
    const done = chats(await bed.requests()).filter((r) => r.translateIndex > firstCounted && r.status === 200);
    return done.length >= 21 ? done.slice(0, 20) : null;
  }, { timeoutMs: 60000 });
  await sleep(500);
  const drawnLog = await boxLog(app);
  const delays = counted.map((r) => {
    const shown = drawnLog.find((e) => e.texts[0] === `Welcome back #${r.translateIndex}`);
    if (!shown) throw new Error(`the boxes of reply ${r.translateIndex} were never drawn`);
    return shown.t - r.sentAt;
  });
  figures.replyToBoxesMedianMs = median(delays);
  figures.replyToBoxesMaxMs = Math.max(...delays);
  figures.cyclePeriodMedianMs = median(counted.slice(1).map((r, i) => r.at - counted[i].at));
  check(delays.every((d) => d >= 0), 'every counted reply was drawn after it was sent', delays);
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  await app.control.fill(SELECTORS.refresh, '1000');
  const audio = await audioInUse(app);
  check(audio.contexts.length === 0 && audio.processes.length === 0,
    'a capture that sends only video runs no audio context and no audio process', audio);

  step('4. Ctrl+Alt+O hides the overlay and pauses the loop; again shows it and resumes');
  let since = Date.now();
  bed.display.xdotool(['key', 'ctrl+alt+o']);
  const hidden = await waitStatus(app, 'Overlay hidden; stream warm', since);
  await waitFor('the overlay window to be hidden', () => !overlayMapped(bed, app), { timeoutMs: 5000 }).catch((e) => {
    throw new Error(`${e.message}; the app's windows: ${JSON.stringify(appWindows(bed, app))}`);
  });
  check((await drawnBoxes(app)).length === 0, 'the overlay\'s boxes are cleared');
  check((await app.control.textContent(SELECTORS.toggle)).includes('Toggle'), 'the Toggle/Hide button offers "Toggle"');
  // Nothing marks a loop that stays paused, so the quiet period spans three refresh periods. The cycle under
  // way when the hide came may still reach the service, however late a loaded machine lets it arrive.
  await sleep(3500);
  const whileHidden = chats(await bed.requests(), hidden.t);
  check(whileHidden.length <= 1, 'no translate request while the overlay is hidden but the one under way (3.5 s)', whileHidden.map((r) => r.at - hidden.t));
  since = Date.now();
  bed.display.xdotool(['key', 'ctrl+alt+o']);
  await waitStatus(app, 'Overlay live', since);
  await waitFor('a translate request after showing again', async () => chats(await bed.requests(), since).length > 0);
  await waitFor('boxes drawn again', async () => (await drawnBoxes(app)).length === 4);
  check(overlayMapped(bed, app), 'the overlay is shown again and the loop resumed');

  step('5. a 503 moves to the next ready model; other replies and failures');
  since = Date.now();
  await bed.control('/script', { replies: [{ kind: 'error', status: 503, detail: 'Model is overloaded, try again later' }], fallback: items(screenItems()) });
  await waitStatus(app, `Model fallback: ${FALLBACK_MODEL}`, since);
  check((await drawnBoxes(app)).length === 4, 'the boxes stay as they were after the failed cycle');
  const afterFallback = await waitFor('the request after the fallback', async () => {
    const list = chats(await bed.requests(), since);
    const failedAt = list.findIndex((r) => r.status === 503);
    return failedAt >= 0 && list[failedAt + 1] ? [list[failedAt], list[failedAt + 1]] : null;
  });
  check(afterFallback[0].model === FIRST_MODEL && afterFallback[1].model === FALLBACK_MODEL, `the next request names ${FALLBACK_MODEL} on the same stream`, afterFallback.map((r) => [r.model, r.streamId]));
  check(afterFallback[1].streamId === streamId, 'the stream is kept');

  since = Date.now();
  const fencedItems = screenItems().slice(0, 2);
  await bed.control('/script', {
    replies: [{ kind: 'fenced', items: fencedItems }, { kind: 'malformed-content' }, { kind: 'malformed-body' }, items([])],
    fallback: items(screenItems()),
  });
  const fenced = await waitStatus(app, 'Translated 2 regions', since);
  const parserError = await waitStatus(app, (e) => e.t > fenced.t && !/^(Translated|Watching|Overlay live)/.test(e.text), fenced.t);
  check(parserError.text.length > 0 && parserError.text !== 'error decoding response body', 'a reply without valid JSON shows the parser\'s message', parserError.text);
  check((await boxLog(app)).filter((e) => e.t > fenced.t && e.t <= parserError.t + 100).every((e) => e.texts.length === 2), 'the last boxes stay after a reply that does not parse');
  const decodeError = await waitStatus(app, 'error decoding response body', parserError.t);
  const watching = await waitStatus(app, 'Watching', decodeError.t);
  await waitFor('the overlay to be emptied by a reply without items', async () => (await drawnBoxes(app)).length === 0);
  await waitStatus(app, 'Translated 4 regions', watching.t);
  console.log(`  (the parser's message: ${JSON.stringify(parserError.text)})`);

  step('6. Stop: the room is left, the stream deleted, "Ready"');
  since = Date.now();
  await clickOnScreen(bed, app, SELECTORS.stop);
  await waitStatus(app, 'Ready', since);
  check(true, 'a click on Stop through the overlay reached the control window');
  const deleted = await waitFor('the stream deletion', async () => (await bed.requests()).find((r) => r.at >= since && r.method === 'DELETE'));
  check(deleted.path === `/v1/streams/${streamId}` && deleted.auth === 'ok' && deleted.status === 204, 'the stream was deleted at the service', deleted);
  const finished = await waitFor('the publisher to leave the room', async () => (await bed.control('/streams')).finished.find((s) => s.id === streamId && s.publisherLeftAt));
  check(finished.publisherLeftAt - since < 5000, 'the app left the LiveKit room', finished.events);
  check(!overlayMapped(bed, app), 'the overlay is hidden after the stop');
  const keepalives = (await bed.requests()).filter((r) => r.path.endsWith('/keepalive'));
  check(keepalives.length > 0 && keepalives.every((r) => r.status === 200 && r.auth === 'ok'), `keepalives were sent every ${keepaliveMs} ms and accepted`, keepalives.length);
  await noFaults(0);

  step('7. Start again, then Quit from the tray: exit status 0');
  await startAndWaitLive(app);
  await leakCheck(app);
  const exit = await quitFromTray(bed, app, 'tray-menu.png');
  check(exit && exit.code === 0, 'the app exited with status 0 after the tray\'s Quit', exit);
  current = null;
}

async function failuresAUserMeets() {
  step('8. failures: the service is down at Start');
  const app = (current = await launchApp(bed, 'app-run2'));
  await waitStatus(app, 'Ready', 0, 30000);
  await waitFor('the saved key to be found again', () => app.control.isEnabled(SELECTORS.start));
  const roomsBefore = await bed.liveRooms();
  await bed.stopStandin();
  let since = Date.now();
  await app.control.click(SELECTORS.start);
  const failed = await waitStatus(app, (e) => phaseOf(e) === 'error', since, 30000);
  const expected = `error sending request for url (https://127.0.0.1:${bed.ports.service}/v1/models)`;
  check(failed.text === expected, 'the pill shows the sending failure', failed.text);
  await sleep(1000);
  const settled = await currentStatus(app);
  check(settled.text === expected && phaseOf(settled) === 'error', 'the phase stays "error" with that text', settled);
  check(JSON.stringify(await bed.liveRooms()) === JSON.stringify(roomsBefore), 'no LiveKit room was left behind', await bed.liveRooms());
  check(!overlayMapped(bed, app) && (await metric(app, 'Overlay')) === 'Hidden', 'the overlay stays hidden');
  check(await app.control.isEnabled(SELECTORS.start), 'a new start is possible at once');
  await app.control.evaluate(() => window.scrollTo(0, 0));
  await app.control.screenshot({ path: join(out, 'control-error.png') });

  step('9. failures: a keepalive fails, the capture goes on');
  await bed.startStandin();
  await bed.control('/keepalive-failure', { status: 500, detail: 'Keepalive refused by the stand-in' });
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  const { since: liveAt } = await startAndWaitLive(app);
  const keepaliveText = 'Tessaline request failed with status 500 Internal Server Error: Keepalive refused by the stand-in';
  const shown = await waitStatus(app, keepaliveText, liveAt, keepaliveMs * 2 + 10000);
  check(true, 'the keepalive failure\'s text is shown');
  await waitStatus(app, 'Translated 4 regions', shown.t);
  check(phaseOf(await currentStatus(app)) === 'active' && overlayMapped(bed, app), 'the capture goes on after the failed keepalive');
  since = Date.now();
  await app.control.click(SELECTORS.stop);
  await waitStatus(app, 'Ready', since);
  await noFaults(liveAt);
  const exit = await quitFromTray(bed, app);
  check(exit && exit.code === 0, 'the app exited with status 0', exit);
  current = null;
}

// Closing the control window through the window manager during a capture, with the tray host there and
// after it went away.
async function closingTheControlWindow() {
  step('10. closing the control window during a capture hides it; the capture goes on');
  await bed.display.startWindowManager();
  const app = (current = await launchApp(bed, 'app-run3'));
  await waitStatus(app, 'Ready', 0, 30000);
  await waitFor('the saved key to be found again', () => app.control.isEnabled(SELECTORS.start));
  await bed.control('/keepalive-failure', null);
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  const { since: firstLive } = await startAndWaitLive(app);
  const streamId = await currentStreamId(firstLive);
  const window = await bed.display.window(app.pid, 'Parlandrix');
  let since = Date.now();
  closeThroughWindowManager(window);
  await waitFor('the control window hidden by its close', () => bed.display.info(window).mapState === 'IsUnMapped');
  const afterClose = await waitFor('three translate requests after the close', async () => {
    const answered = chats(await bed.requests(), since).filter((r) => r.status === 200);
    return answered.length >= 3 && answered;
  }, { timeoutMs: 30000 });
  check(app.child.exitCode === null, 'the program runs on in the tray');
  check(afterClose.every((r) => r.streamId === streamId), 'the translate requests after the close name the same stream, with fresh frames', afterClose.map((r) => [r.streamId, r.status]));
  console.log(`  (translate requests after the close came ${JSON.stringify(afterClose.slice(1).map((r, i) => r.at - afterClose[i].at))} ms apart)`);
  check(overlayMapped(bed, app) && (await drawnBoxes(app)).length === 4, 'the overlay stays up with its boxes');

  step('11. the tray\'s Stop Capture deletes the stream once; a left click shows the window again');
  // The overlay is still up over the whole screen, above the panel: the icon is clicked through it.
  since = Date.now();
  await bed.display.openTrayMenu();
  bed.display.xdotool(['key', 'Down', 'Down', 'Return']);
  await waitStatus(app, 'Ready', since);
  // A deletion sent twice would follow the first at once; the quiet period covers that gap.
  await sleep(1000);
  const deletions = (await bed.requests()).filter((r) => r.method === 'DELETE' && r.at >= since);
  check(deletions.length === 1 && deletions[0].path === `/v1/streams/${streamId}` && deletions[0].status === 204, 'the stream was deleted exactly once', deletions.map((r) => [r.path, r.status]));
  check(!overlayMapped(bed, app), 'the overlay is hidden after the stop');
  await bed.display.clickTrayIconUntil('the control window shown by a left click', () => bed.display.info(window).mapState === 'IsViewable');
  check((await currentStatus(app)).text === 'Ready', 'the control window shows "Ready" again');

  step('12. with the tray host gone, closing during a capture ends the program after the stream is deleted');
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  const { since: liveAt } = await startAndWaitLive(app);
  const secondStream = await currentStreamId(liveAt);
  await bed.stop(bed.tray);
  bed.tray = null;
  await waitFor('the tray host gone', () => bed.display.xdotool(['search', '--class', 'trayer']).trim() === '');
  since = Date.now();
  closeThroughWindowManager(window);
  const exit = await Promise.race([app.child.exited, sleep(15000).then(() => null)]);
  const endedAt = Date.now();
  app.close();
  current = null;
  check(exit && exit.code === 0, 'the program ended with status 0', exit);
  const ended = (await bed.requests()).filter((r) => r.method === 'DELETE' && r.at >= since);
  check(ended.length === 1 && ended[0].path === `/v1/streams/${secondStream}` && ended[0].status === 204 && ended[0].at <= endedAt,
    'the stream was deleted once, before the program ended', ended.map((r) => [r.path, r.status]));
  await noFaults(liveAt);
}

// Monitor "1" on a real two-monitor X server: the frames the service reads and the boxes the overlay draws
// are both monitor 1's. Each monitor shows a colour of its own.
const MONITOR_COLOURS = ['#c0392b', '#2e86c1'];
const SECOND_SCREEN_BOX = { x: 0.25, y: 0.4, width: 0.5, height: 0.1 };

// The screen's colours at points, as #rrggbb: the root window with every window on it, as the X server shows it.
function screenColours(display, points) {
  const width = Number(/dimensions:\s+(\d+)x/.exec(execFileSync('xdpyinfo', { env: display.env, encoding: 'utf8' }))[1]);
  const raw = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { env: display.env, maxBuffer: 1 << 26, timeout: 15000 });
  return points.map(([x, y]) => {
    const at = (Math.round(y) * width + Math.round(x)) * 3;
    return `#${[0, 1, 2].map((i) => raw[at + i].toString(16).padStart(2, '0')).join('')}`;
  });
}

function nearColour(hex, want, tolerance = 40) {
  return [1, 3, 5].every((i) => Math.abs(parseInt(hex.slice(i, i + 2), 16) - parseInt(want.slice(i, i + 2), 16)) <= tolerance);
}

async function onTheSecondMonitor() {
  step('13. Monitor "1" on two monitors: the service receives monitor 1, and the overlay draws over monitor 1, as the monitors change');
  const display = await startTwoMonitorDisplay(bed);
  const compositor = bed.spawn('xcompmgr-two', 'xcompmgr', ['-n'], { env: display.env });
  for (const [i, m] of MONITORS.entries()) {
    const file = join(out, `monitor-${i}.png`);
    execFileSync('convert', ['-size', `${m.width}x${m.height}`, `xc:${MONITOR_COLOURS[i]}`, '-font', 'DejaVu-Sans', '-fill', 'white',
      '-pointsize', '120', '-gravity', 'center', '-annotate', '+0+0', `MONITOR ${i}`, file]);
    bed.spawn(`picture-${i}`, 'display', ['-geometry', `+${m.x}+${m.y}`, '-borderwidth', '0', '-title', `monitor-${i}`, file], { env: display.env });
  }
  await waitFor('both monitors painted', () => MONITORS.every((_, i) => display.xdotool(['search', '--onlyvisible', '--name', `^monitor-${i}$`]).trim()));
  const app = (current = await launchApp(bed, 'app-run4', display));
  await waitStatus(app, 'Ready', 0, 30000);
  if (!(await app.control.isEnabled(SELECTORS.start))) await saveKeyAndCheck(app);
  await app.control.installBridgeClient();
  await app.control.evaluate(() => {
    const field = [...document.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent === 'Monitor');
    const select = field.querySelector('select');
    select.value = '1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const [, rid] = await app.control.call('plugin:store|load', { path: 'settings.json', options: {} });
  await waitFor('Monitor "1" stored', async () => (await app.control.call('plugin:store|get', { rid, key: 'settings' }))[1]?.[0]?.overlayMonitorId === '1');
  // Monitor 1 is not 16:9, so its frames keep its own shape.
  await bed.control('/frame-size', { size: null });
  const item = { sourceText: 'Zweiter Bildschirm', translatedText: 'Second screen', sourceLanguage: 'German', confidence: 0.95, bbox: SECOND_SCREEN_BOX };
  await bed.control('/script', { replies: [], fallback: items([item]) });
  const { since } = await startAndWaitLive(app);
  await waitFor('the box drawn', async () => (await drawnBoxes(app)).length === 1);
  const second = MONITORS[1];
  const shown = display.windowsOf(app.pid, { onlyVisible: true });
  const overlay = shown.find((w) => w.width === second.width && w.height === second.height);
  check(overlay && overlay.x === second.x && overlay.y === second.y, 'the overlay window covers monitor 1', shown);
  const [drawn] = await drawnBoxes(app);
  const at = { x: overlay.x + drawn.rect.x, y: overlay.y + drawn.rect.y, width: drawn.rect.width };
  const want = { x: second.x + SECOND_SCREEN_BOX.x * second.width, y: second.y + SECOND_SCREEN_BOX.y * second.height, width: SECOND_SCREEN_BOX.width * second.width };
  check(Math.abs(at.x - want.x) <= 1.5 && Math.abs(at.y - want.y) <= 1.5 && Math.abs(at.width - want.width) <= 1.5,
    'the box is drawn at its fractions of monitor 1', { at, want });
  const read = await waitFor('a translate request after the reader saw the frame\'s colours', async () =>
    chats(await bed.requests(), since).find((r) => r.status === 200 && r.frames?.last?.corners && r.frames.last.cornersAt >= since));
  const [w, h] = read.frames.last.size.split('x').map(Number);
  check(Math.abs(w / h - second.width / second.height) < 0.02, 'the frames the service receives have monitor 1\'s shape (5:4, not 16:9)', read.frames);
  check(read.frames.last.corners.every((c) => nearColour(c, MONITOR_COLOURS[1])), 'the frame the service receives shows monitor 1', read.frames.last);
  execFileSync('import', ['-window', 'root', join(out, 'two-monitors.png')], { env: display.env });

  step('13b. the compositing manager stops during the capture: the monitor still shows around the box, on the screen and in the frames the service reads');
  await bed.stop(compositor);
  const stoppedAt = Date.now();
  const boxAt = (fx, fy) => [second.x + fx * second.width, second.y + fy * second.height];
  const around = [[second.x + 40, second.y + 40], [second.x + second.width - 40, second.y + second.height - 40], boxAt(0.5, 0.3)];
  const inside = [boxAt(SECOND_SCREEN_BOX.x + SECOND_SCREEN_BOX.width - 0.02, SECOND_SCREEN_BOX.y + 0.05)];
  // Without a compositing manager the overlay is shaped to its box; that may take a moment after the stop.
  let seen = [];
  const aroundShown = () => seen.slice(0, around.length).every((c) => nearColour(c, MONITOR_COLOURS[1]));
  const boxShown = () => seen.slice(around.length).every((c) => nearColour(c, '#000000', 0x40));
  await waitFor('the monitor around the box', () => {
    seen = screenColours(display, [...around, ...inside]);
    return aroundShown() && boxShown();
  }, { timeoutMs: 10000 }).catch(() => {});
  check(aroundShown(), 'the screen shows monitor 1 around the box', seen);
  check(boxShown(), 'the box is drawn', seen);
  const readLater = await waitFor('a translate request after the reader saw a frame without the compositing manager', async () =>
    chats(await bed.requests(), stoppedAt).find((r) => r.status === 200 && r.frames?.last?.corners && r.frames.last.cornersAt >= stoppedAt + 500));
  check(readLater.frames.last.corners.every((c) => nearColour(c, MONITOR_COLOURS[1])), 'the frames the service receives still show monitor 1', readLater.frames.last);
  execFileSync('import', ['-window', 'root', join(out, 'two-monitors-no-compositor.png')], { env: display.env });
  await monitorsChangeDuringTheCapture(display, app, since);
  await noFaults(since);
  await bed.control('/frame-size', { size: FRAME_SIZE });
  await closeApp(bed, app);
  current = null;
  await bed.stop(display.server);
}

// The overlay window over this area of the desktop, with the box drawn at its fractions of it, within 5 s.
async function overlayCovers(display, app, area, what) {
  const overlay = await waitFor(`the overlay over ${what}`, () =>
    display.windowsOf(app.pid, { onlyVisible: true }).find((w) => w.x === area.x && w.y === area.y && w.width === area.width && w.height === area.height),
  { timeoutMs: 5000 });
  const drawn = await waitFor('the box drawn', async () => (await drawnBoxes(app))[0]);
  const at = { x: overlay.x + drawn.rect.x, y: overlay.y + drawn.rect.y };
  const want = { x: area.x + SECOND_SCREEN_BOX.x * area.width, y: area.y + SECOND_SCREEN_BOX.y * area.height };
  check(Math.abs(at.x - want.x) <= 1.5 && Math.abs(at.y - want.y) <= 1.5, `the overlay covers ${what} and the box lands at its fractions`, { at, want });
}

// The captured monitor resized, moved, unplugged and plugged in again, a new primary, then unplugged for good.
async function monitorsChangeDuringTheCapture(display, app, since) {
  const xrandr = (...args) => display.run('xrandr', args);
  const second = MONITORS[1];
  xrandr('--addmode', 'DUMMY1', '1024x768');
  xrandr('--output', 'DUMMY1', '--mode', '1024x768');
  await overlayCovers(display, app, { x: second.x, y: second.y, width: 1024, height: 768 }, 'monitor 1 resized to 1024x768');
  xrandr('--output', 'DUMMY1', '--pos', '0x0', '--output', 'DUMMY0', '--pos', '1024x0');
  await overlayCovers(display, app, { x: 0, y: 0, width: 1024, height: 768 }, 'monitor 1 moved left of monitor 0');
  xrandr('--output', 'DUMMY0', '--pos', '0x0', '--output', 'DUMMY1', '--mode', `${second.width}x${second.height}`, '--pos', `${second.x}x${second.y}`);
  await overlayCovers(display, app, second, 'monitor 1 back in its place');

  const unplugged = Date.now();
  xrandr('--output', 'DUMMY1', '--off');
  await waitStatus(app, 'DUMMY1 is disconnected', unplugged, 5000);
  check(phaseOf(await currentStatus(app)) === 'warming', 'the phase is "warming" while the monitor is gone');
  // One request may have been under way when it went.
  await sleep(4000);
  const quiet = Date.now();
  await sleep(3000);
  check(chats(await bed.requests(), quiet).length === 0, 'no translate request goes out while the monitor is gone');
  check(!display.windowsOf(app.pid, { onlyVisible: true }).some((w) => w.width >= 1000 && w.height >= 700), 'the overlay is hidden while the monitor is gone');
  const back = Date.now();
  xrandr('--output', 'DUMMY1', '--mode', `${second.width}x${second.height}`, '--pos', `${second.x}x${second.y}`);
  await waitStatus(app, (e) => e.text === 'Overlay live', back, 5000);
  await overlayCovers(display, app, second, 'monitor 1 plugged in again');
  await waitFor('a translate request after the monitor came back', async () => chats(await bed.requests(), back).length > 0);

  // A new primary, then the overlay hidden and shown: the capture and the overlay stay on monitor 1.
  xrandr('--output', 'DUMMY1', '--primary');
  const toggled = Date.now();
  await app.control.click(SELECTORS.toggle);
  await waitStatus(app, 'Overlay hidden; stream warm', toggled);
  await app.control.click(SELECTORS.toggle);
  await waitStatus(app, 'Overlay live', toggled);
  await overlayCovers(display, app, second, 'monitor 1 after the primary moved to it and a hide and show');
  xrandr('--output', 'DUMMY0', '--primary');
  const read = await waitFor('a frame read after the primary moved', async () =>
    chats(await bed.requests(), toggled).find((r) => r.status === 200 && r.frames?.last?.corners && r.frames.last.cornersAt >= toggled));
  check(read.frames.last.corners.every((c) => nearColour(c, MONITOR_COLOURS[1])), 'the frames are still monitor 1\'s', read.frames.last);

  // Gone for longer than the warm stop: the capture ends, and its stream is deleted once.
  const streamId = await currentStreamId(since);
  const gone = Date.now();
  xrandr('--output', 'DUMMY1', '--off');
  await waitStatus(app, 'DUMMY1 is disconnected', gone, 5000);
  await waitStatus(app, 'Ready', gone, 40000);
  check(Date.now() - gone >= 29000, 'the capture stopped after the 30 s warm stop', Date.now() - gone);
  await sleep(1000);
  const deletions = (await bed.requests()).filter((r) => r.method === 'DELETE' && r.at >= gone);
  check(deletions.length === 1 && deletions[0].path.endsWith(encodeURIComponent(streamId)), 'the stream is deleted once', deletions.map((r) => r.path));
  xrandr('--output', 'DUMMY1', '--mode', `${second.width}x${second.height}`, '--pos', `${second.x}x${second.y}`);
}

// The control window's render process killed during a capture: its page comes back with the restart in its
// status, the dead capture's overlay is cleared and hidden, its stream is left to expire, and the next Start
// goes live again.
async function aControlPageThatDies() {
  step('12b. the control page killed during a capture is loaded again; the next Start goes live');
  const app = (current = await launchApp(bed, 'app-run4'));
  await waitStatus(app, 'Ready', 0, 30000);
  await waitFor('the saved key to be found again', () => app.control.isEnabled(SELECTORS.start));
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  const { since: liveAt } = await startAndWaitLive(app);
  const streamId = await currentStreamId(liveAt);
  await waitFor('the boxes drawn', async () => (await drawnBoxes(app)).length === 4);
  const renderer = await renderProcessOf(app.pid, app.control);
  process.kill(renderer, 'SIGKILL');
  const killedAt = Date.now();
  await waitFor('the restart on standard error', () => app.stderr().includes('the page of window "main" stopped (its process was killed); loading it again'));
  app.closePages();
  const pages = await app.open();
  app.control = pages.main;
  app.overlay = pages.overlay;
  await installWatchers(app);
  const restarted = await waitStatus(app, 'The window was restarted', 0, 30000);
  check(phaseOf(restarted) === 'idle', 'the control window is back, idle, with the restart in its status', restarted);
  await waitFor('the overlay hidden', () => !overlayMapped(bed, app));
  check((await drawnBoxes(app)).length === 0, 'the dead capture\'s boxes are gone from the overlay');
  check(await app.control.isEnabled(SELECTORS.start), 'Start is enabled: the saved key shows');
  // The dead page's last request may still have been on its way at the kill.
  await sleep(3000);
  const afterKill = (await bed.requests()).filter((r) => r.at >= killedAt + 1000);
  check(!afterKill.some((r) => r.method === 'DELETE') && chats(afterKill).length === 0,
    'the dead capture sends nothing more: its stream is left to expire', afterKill.map((r) => [r.method, r.path]));
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  const { since: againAt } = await startAndWaitLive(app);
  const again = await currentStreamId(againAt);
  check(again !== streamId, 'the next Start opened a stream of its own');
  await waitFor('the boxes drawn again', async () => (await drawnBoxes(app)).length === 4);
  check(overlayMapped(bed, app), 'the overlay is shown with the new capture\'s boxes');
  bed.screenshot('control-page-restarted.png');
  const stoppedAt = Date.now();
  await app.control.click(SELECTORS.stop);
  await waitStatus(app, 'Ready', stoppedAt);
  await closeApp(bed, app);
  current = null;
}

// The stream id of the capture started at or after `since`, as the stand-in created it.
async function currentStreamId(since) {
  const created = (await bed.requests()).filter((r) => r.method === 'POST' && r.path === '/v1/streams' && r.at >= since).at(-1);
  if (!created) throw new Error('no stream was created');
  return created.streamId;
}

// The window manager's close (Alt+F4) on the focused window, which sends it WM_DELETE_WINDOW.
function closeThroughWindowManager(window) {
  bed.display.xdotool(['windowactivate', '--sync', window, 'key', 'alt+F4']);
}

// The key lives only in the credential store: not in the page, the settings file, logs or records.
async function leakCheck(app) {
  const html = await app.control.content();
  check(!html.includes(bed.apiKey), 'the key is not in the control window\'s page');
  const hits = [];
  const scan = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const s = statSync(path);
      if (s.isDirectory()) scan(path);
      else if (s.isFile() && !path.endsWith('.png') && readFileSync(path).includes(bed.apiKey)) hits.push(path);
    }
  };
  scan(out);
  scan(env('HOME'));
  check(hits.length === 0, 'the key is in no log, record or file of the app\'s home', hits);
}

async function main() {
  await bed.checkPortsFree();
  await bed.startDisplay();
  await bed.startLivekit();
  await bed.startStandin();
  await roadOfACapture();
  await failuresAUserMeets();
  await closingTheControlWindow();
  // Before the second monitor, which leaves Monitor "1" chosen.
  await aControlPageThatDies();
  await onTheSecondMonitor();
  writeFileSync(join(out, 'figures.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log('\n== figures');
  console.log(`  Start pressed to first boxes drawn: ${figures.startToFirstBoxesMs} ms`);
  console.log(`  reply sent to its boxes drawn: median ${figures.replyToBoxesMedianMs} ms, max ${figures.replyToBoxesMaxMs} ms (20 cycles)`);
  console.log(`  cycle period at a 600 ms refresh: median ${figures.cyclePeriodMedianMs} ms`);
}

let status = 0;
try {
  await main();
  console.log('\ne2e: PASSED');
} catch (e) {
  status = 1;
  console.error(`\ne2e: FAILED: ${e?.stack ?? e}`);
  try {
    if (bed.xenv) bed.screenshot('failure-screen.png');
    if (current) {
      await current.control.screenshot({ path: join(out, 'failure-control.png') }).catch(() => {});
      console.error(`statuses: ${JSON.stringify((await statusLog(current)).slice(-15).map((s) => s.text))}`);
    }
    const reqs = await bed.requests().catch(() => []);
    console.error(`last requests: ${JSON.stringify(reqs.slice(-8).map((r) => [r.method, r.path, r.status, r.faults]))}`);
  } catch {
    // The failure itself is what matters.
  }
} finally {
  if (current) await closeApp(bed, current);
  await bed.stopAll();
}
process.exit(status);
