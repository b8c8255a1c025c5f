// The LiveKit room of a capture with the real app and a real LiveKit server: a room gone for good ends the
// capture, a short outage does not, and a stopped capture leaves no room, socket, listener or peer connection
// behind in the control page. Each part runs on its own and the run reports all that failed.
// Exit status: 0 passed, 1 failed.
import { join } from 'node:path';
import { Bed, env, sleep, waitFor } from './bed.mjs';
import { SELECTORS, boxLog, closeApp, currentStatus, launchApp, overlayMapped, phaseOf, saveKey, statusLog, waitStatus } from './app.mjs';
import { items, screenItems } from './scenario.mjs';

const out = env('E2E_OUTPUT');
const bed = new Bed(out);
const MEDIA_SERVER_LOST = 'Connection to the media server was lost';
// The client gives a lost server up after about 48 s; the server comes back only after that.
const LONG_OUTAGE_MS = 60_000;
const SHORT_OUTAGE_MS = 10_000;
const CYCLES = Number(process.env.E2E_ROOM_CYCLES || 40);
const EARLY_STOPS = 20;
// Stops aimed at the join itself, up to this long after the start made its first peer connection: the
// window in which a stop left one open is a few tens of milliseconds wide.
const JOIN_STOPS = 20;
const JOIN_WINDOW_MS = 150;
// The points in a start at which the early stops come; fixed, so that a failure can be run again.
const SEED = Number(process.env.E2E_ROOM_SEED || 20261217);
// E2E_ROOM_PARTS="cycles,stops" runs only those parts (cycles, stops, short, long).
const PARTS = (process.env.E2E_ROOM_PARTS || 'cycles,stops,short,long').split(',');
let app = null;
const failures = [];

const step = (name) => console.log(`\n== ${name}`);
function check(condition, what, detail) {
  if (!condition) throw new Error(`${what}${detail === undefined ? '' : ` (${typeof detail === 'string' ? detail : JSON.stringify(detail)})`}`);
  console.log(`  ok: ${what}`);
}

const chats = (reqs, since = 0) => reqs.filter((r) => r.path === '/v1/chat/completions' && r.at >= since);

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// What the control page still holds after a forced collection: its WebSockets and peer connections with
// their states, and the `devicechange` listeners on the media devices. The handles taken here are released,
// so that they hold nothing themselves.
async function leftInPage() {
  const page = app.control;
  const group = 'room-leaks';
  for (let i = 0; i < 3; i += 1) {
    await page.send('HeapProfiler.collectGarbage', {}, 60000);
    // Finalisers run in a task of their own after the collection that found their objects.
    await sleep(300);
  }
  const instances = async (constructor, describe) => {
    const { result: prototype } = await page.send('Runtime.evaluate', { expression: `${constructor}.prototype`, objectGroup: group });
    const { objects } = await page.send('Runtime.queryObjects', { prototypeObjectId: prototype.objectId, objectGroup: group });
    const { result } = await page.send('Runtime.callFunctionOn', {
      objectId: objects.objectId,
      functionDeclaration: `function () { return this.map(${describe}); }`,
      returnByValue: true,
    });
    return result.value;
  };
  try {
    const sockets = await instances('WebSocket', '(ws) => ({ url: ws.url.split("?")[0], readyState: ws.readyState })');
    const peers = await instances('RTCPeerConnection', '(pc) => ({ signalingState: pc.signalingState, connectionState: pc.connectionState })');
    const { result: devices } = await page.send('Runtime.evaluate', { expression: 'navigator.mediaDevices', objectGroup: group });
    const { listeners } = await page.send('DOMDebugger.getEventListeners', { objectId: devices.objectId });
    const { usedSize } = await page.send('Runtime.getHeapUsage');
    const rooms = await page.evaluate(() => window.__roomsAlive());
    return {
      rooms,
      sockets,
      peers,
      openPeers: peers.filter((p) => p.signalingState !== 'closed'),
      deviceListeners: listeners.filter((l) => l.type === 'devicechange').length,
      heapKiB: Math.round(usedSize / 1024),
    };
  } finally {
    await page.send('Runtime.releaseObjectGroup', { objectGroup: group });
  }
}

async function startAndWaitLive() {
  const since = Date.now();
  await app.control.click(SELECTORS.start);
  await waitStatus(app, 'Overlay live', since, 60000);
  return since;
}

async function stopAndWaitReady() {
  const since = Date.now();
  await app.control.click(SELECTORS.stop);
  await waitStatus(app, 'Ready', since, 30000);
  await waitFor('Start enabled again', () => app.control.isEnabled(SELECTORS.start), { timeoutMs: 10000 });
}

async function streamsSince(since) {
  const reqs = (await bed.requests()).filter((r) => r.at >= since);
  const created = reqs.filter((r) => r.method === 'POST' && r.path === '/v1/streams' && r.status === 200).map((r) => r.streamId);
  const deleted = reqs.filter((r) => r.method === 'DELETE').map((r) => r.path.split('/').pop());
  return { created, deleted };
}

function eachDeletedOnce({ created, deleted }) {
  return created.every((id) => deleted.filter((d) => d === id).length === 1) && deleted.length === created.length;
}

async function part(key, name, run) {
  if (!PARTS.includes(key)) return;
  step(name);
  try {
    await run();
  } catch (e) {
    failures.push(`${name}: ${e?.message ?? e}`);
    console.error(`  FAILED: ${e?.stack ?? e}`);
    const log = await statusLog(app).catch(() => []);
    console.error(`  last statuses: ${JSON.stringify(log.slice(-12).map((s) => s.text))}`);
    await app.control.screenshot({ path: join(out, `failure-${failures.length}.png`) }).catch(() => {});
    // The next part starts from a stopped capture.
    if (await app.control.isEnabled(SELECTORS.stop).catch(() => false)) await stopAndWaitReady().catch(() => {});
    if (!bed.livekit || bed.livekit.exitCode !== null) await bed.startLivekit().catch(() => {});
  }
}

async function killLivekit() {
  bed.livekit.kill('SIGKILL');
  await bed.livekit.exited;
  bed.children = bed.children.filter((c) => c !== bed.livekit);
  bed.livekit = null;
}

async function manyCaptures() {
  const before = await leftInPage();
  console.log(`  before: ${JSON.stringify({ ...before, peers: before.peers.length })}`);
  const since = Date.now();
  let afterFirst = null;
  for (let i = 1; i <= CYCLES; i += 1) {
    await startAndWaitLive();
    await stopAndWaitReady();
    if (i === 1) afterFirst = await leftInPage();
  }
  const after = await leftInPage();
  console.log(`  after the first: ${JSON.stringify({ ...afterFirst, sockets: afterFirst.sockets.length, peers: afterFirst.peers.length })}`);
  console.log(`  after ${CYCLES}: ${JSON.stringify({ ...after, sockets: after.sockets.length, peers: after.peers.length })}`);
  const streams = await streamsSince(since);
  check(streams.created.length === CYCLES && eachDeletedOnce(streams), `${CYCLES} streams created, each deleted once`, streams);
  check(after.sockets.length === before.sockets.length, 'no WebSocket of a stopped capture is left after a collection', after.sockets);
  check(after.deviceListeners === before.deviceListeners, 'no devicechange listener of a stopped capture is left', after.deviceListeners);
  check(after.peers.length === before.peers.length, 'no peer connection of a stopped capture is left', after.peers);
  check(after.rooms.made >= CYCLES && after.rooms.alive === 0, 'no room of a stopped capture is alive', after.rooms);
}

// Keeps a weak reference to every LiveKit room the page makes (each one registers itself for clean-up
// when it is made), so that the rooms still alive can be counted.
async function watchRooms() {
  await app.control.evaluate(() => {
    const rooms = [];
    const register = FinalizationRegistry.prototype.register;
    FinalizationRegistry.prototype.register = function (target, held, token) {
      if (target && typeof target === 'object' && 'localParticipant' in target) rooms.push(new WeakRef(target));
      return register.call(this, target, held, token);
    };
    window.__roomsAlive = () => ({ made: rooms.length, alive: rooms.filter((room) => room.deref() !== undefined).length });
  });
}

// Tells the test when the page makes a peer connection: `__rooms.nextPeer()` resolves at the next one.
async function watchPeers() {
  await app.control.evaluate(() => {
    if (window.__rooms) return;
    const waiting = [];
    window.__rooms = { nextPeer: () => new Promise((resolve) => waiting.push(resolve)) };
    window.RTCPeerConnection = new Proxy(window.RTCPeerConnection, {
      construct(target, args, newTarget) {
        const made = Reflect.construct(target, args, newTarget);
        for (const resolve of waiting.splice(0)) resolve(true);
        return made;
      },
    });
  });
}

async function stopsDuringStarts() {
  const next = random(SEED);
  const since = Date.now();
  const points = [];
  for (let i = 0; i < EARLY_STOPS; i += 1) {
    const delay = Math.round(next() * 1500);
    points.push(delay);
    await app.control.click(SELECTORS.start);
    await sleep(delay);
    await waitFor('Stop enabled', () => app.control.isEnabled(SELECTORS.stop), { timeoutMs: 5000 });
    await stopAndWaitReady();
  }
  console.log(`  stopped at ${JSON.stringify(points)} ms into the starts (seed ${SEED})`);
  await watchPeers();
  const aimed = [];
  for (let i = 0; i < JOIN_STOPS; i += 1) {
    const delay = Math.round(next() * JOIN_WINDOW_MS);
    aimed.push(delay);
    const made = app.control.evaluate(() => window.__rooms.nextPeer());
    await app.control.click(SELECTORS.start);
    await made;
    await sleep(delay);
    await stopAndWaitReady();
  }
  console.log(`  and at ${JSON.stringify(aimed)} ms after the start's first peer connection was made`);
  // A join that was cut short gives up its last steps within the client's own time-outs.
  const left = await waitFor('the peer connections of the cut starts closed', async () => {
    const now = await leftInPage();
    return now.openPeers.length === 0 ? now : false;
  }, { timeoutMs: 40000, intervalMs: 2000 }).catch(() => leftInPage());
  console.log(`  left: ${JSON.stringify({ ...left, sockets: left.sockets.length })}`);
  check(left.openPeers.length === 0, 'no peer connection is left open after a collection', left.openPeers);
  check(left.rooms.alive === 0 && left.deviceListeners === 0, 'no room of a cut start is alive, nor its devicechange listener', left);
  check(left.sockets.every((s) => s.readyState === 3), 'no signalling socket is left open', left.sockets);
  const streams = await streamsSince(since);
  check(eachDeletedOnce(streams), 'every stream the starts created was deleted once', streams);
}

async function translatedSince(since) {
  return waitFor('a translate request answered after the outage', async () => chats(await bed.requests(), since).find((r) => r.status === 200), { timeoutMs: 60000, intervalMs: 500 });
}

async function shortOutage() {
  // Each reply numbered, so that every one answered redraws the boxes.
  await bed.control('/script', { replies: [], fallback: items(screenItems(' #{n}')) });
  const liveAt = await startAndWaitLive();
  await translatedSince(liveAt);
  const killedAt = Date.now();
  await killLivekit();
  await sleep(SHORT_OUTAGE_MS);
  await bed.startLivekit();
  const back = Date.now();
  const answered = await translatedSince(back);
  console.log(`  translated again ${answered.at - killedAt} ms after the server was killed`);
  const lost = (await statusLog(app)).filter((e) => e.t >= killedAt && e.text === MEDIA_SERVER_LOST);
  check(lost.length === 0 && phaseOf(await currentStatus(app)) === 'active', 'the room rejoined by itself and the capture goes on');
  await waitFor('boxes drawn again', async () => (await boxLog(app)).some((e) => e.t >= back && e.texts.length > 0));
  check(true, 'the overlay draws boxes again');
  await stopAndWaitReady();
}

async function longOutage() {
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  const liveAt = await startAndWaitLive();
  await translatedSince(liveAt);
  const streamId = (await streamsSince(liveAt)).created.at(-1);
  const killedAt = Date.now();
  await killLivekit();
  const lost = await waitStatus(app, MEDIA_SERVER_LOST, killedAt, LONG_OUTAGE_MS - 2000);
  console.log(`  the capture ended ${lost.t - killedAt} ms after the server was killed`);
  const stopping = (await statusLog(app)).find((e) => e.t >= killedAt && e.text === 'Stopping');
  check(phaseOf(lost) === 'error', 'the pill shows the lost connection as an error', lost.cls);
  check(!overlayMapped(bed, app) && (await boxLog(app)).at(-1).texts.length === 0, 'the overlay is cleared and hidden');
  check(await app.control.isEnabled(SELECTORS.start), 'a new start is possible');
  await sleep(Math.max(0, killedAt + LONG_OUTAGE_MS - Date.now()));
  await bed.startLivekit();
  await sleep(10000);
  const reqs = await bed.requests();
  const deletions = reqs.filter((r) => r.method === 'DELETE' && r.at >= liveAt);
  check(deletions.length === 1 && deletions[0].path === `/v1/streams/${streamId}`, 'the stream was deleted once', deletions.map((r) => r.path));
  const late = chats(reqs, lost.t);
  check(late.length === 0, 'no translate request after the stop, also once the server is back', late.map((r) => r.at - (stopping?.t ?? lost.t)));
  const settled = await currentStatus(app);
  check(settled.text === MEDIA_SERVER_LOST, 'the status keeps the lost connection', settled.text);
}

async function main() {
  await bed.checkPortsFree();
  await bed.startDisplay();
  await bed.startLivekit();
  await bed.startStandin();
  app = await launchApp(bed, 'app-rooms');
  await saveKey(bed, app);
  await watchRooms();
  await bed.control('/script', { replies: [], fallback: items([]) });
  await part('cycles', `${CYCLES} Start/Stop cycles leave no room behind`, manyCaptures);
  await part('stops', `${EARLY_STOPS} starts stopped 0-1.5 s in, ${JOIN_STOPS} during the join, leave no peer connection open`, stopsDuringStarts);
  await part('short', `a ${SHORT_OUTAGE_MS / 1000} s outage of the media server: the room rejoins`, shortOutage);
  await part('long', `a ${LONG_OUTAGE_MS / 1000} s outage of the media server: the capture ends`, longOutage);
}

let status = 0;
try {
  await main();
  if (failures.length > 0) throw new Error(`${failures.length} part(s) failed:\n  ${failures.join('\n  ')}`);
  console.log('\ne2e rooms: PASSED');
} catch (e) {
  status = 1;
  console.error(`\ne2e rooms: FAILED: ${e?.stack ?? e}`);
} finally {
  if (app) await closeApp(bed, app);
  await bed.stopAll();
}
process.exit(status);
