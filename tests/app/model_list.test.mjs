// The real program whose model list comes back far too large: a gzip answer that inflates to 2 GiB, a
// plain 1 GiB and a plain 200 MiB one. The window says the list was too large, answers throughout, and
// its render processes stay within the list's bound plus a margin.
//
// Run by ctest (`app_model_list`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/model_list.test.mjs --app build/src/parlandrix
// Screenshots go to web/test-output/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { Processes, launchApp, processTree, sleep, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
const OUTPUT = resolve(import.meta.dirname, '../../web/test-output');
const PILL = '.status-pill span';
const SERVICE_HOST = 'api.tessaline.dev';
const TOO_LARGE = 'Could not list Tessaline models: the list is larger than 4 MiB.';
const MiB = 1024 * 1024;
// What the page may hold of a list (4 MiB, as bytes, as text and parsed) and what a load costs beside it.
const MARGIN_KIB = 128 * 1024;

const processes = new Processes();
let display;
let service;
let folder;
before(async () => {
  mkdirSync(OUTPUT, { recursive: true });
  folder = mkdtempSync(join(tmpdir(), 'parlandrix-models-'));
  display = await startDisplay(processes);
  service = await startListStandIn(folder);
});
after(async () => {
  await processes.stopAll();
  service?.server.closeAllConnections();
  service?.server.close();
  service?.proxy.closeAllConnections();
  service?.proxy.close();
  rmSync(folder, { recursive: true, force: true });
});

// Writes `chunk` `times` times as fast as the reader takes it, and stops when the reader hangs up.
async function stream(response, chunk, times) {
  for (let i = 0; i < times && !response.destroyed; i += 1) {
    if (!response.write(chunk)) {
      await new Promise((done) => {
        const go = () => {
          response.off('drain', go);
          response.off('close', go);
          done();
        };
        response.on('drain', go);
        response.on('close', go);
      });
    }
  }
  response.end();
}

// The service's model list over HTTPS, answered as `service.answer` says: a real list, or one far too large.
async function startListStandIn(dir) {
  const key = join(dir, 'key.pem');
  const cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1', '-keyout', key,
    '-out', cert, '-subj', `/CN=${SERVICE_HOST}`, '-addext', `subjectAltName=DNS:${SERVICE_HOST}`], { stdio: 'ignore' });
  // One gzip member of 64 MiB of blanks; 32 of them one after another inflate to 2 GiB.
  const member = gzipSync(Buffer.alloc(64 * MiB, ' '));
  const blanks = Buffer.alloc(MiB, ' ');
  const answers = {
    real: (res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"data":[{"id":"Hcompany/Holo3-35B-A3B","status":"ready"}]}'),
    bomb: (res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip' });
      return stream(res, member, 32);
    },
    plain1GiB: (res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 1024 * MiB });
      return stream(res, blanks, 1024);
    },
    plain200MiB: (res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 200 * MiB });
      return stream(res, blanks, 200);
    },
  };
  const state = { answer: 'real', lists: 0 };
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (req.url !== '/v1/models') return res.writeHead(404).end();
    state.lists += 1;
    Promise.resolve(answers[state.answer](res)).catch(() => undefined);
  });
  // The page reaches the service's host through this proxy, which hands each tunnel to the stand-in.
  const proxy = createHttpServer((_req, res) => res.writeHead(405).end());
  proxy.on('connect', (req, socket) => {
    socket.on('error', () => undefined);
    if (!req.url.startsWith(`${SERVICE_HOST}:`)) return socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n', () => server.emit('connection', socket));
  });
  const spki = new X509Certificate(readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' });
  const pin = createHash('sha256').update(spki).digest('base64');
  await new Promise((done) => proxy.listen(0, '127.0.0.1', done));
  return Object.assign(state, { server, proxy, pin, proxyPort: proxy.address().port });
}

// The proportional memory of the program's render processes together, in KiB.
function renderersPssKiB(rootPid) {
  let pss = 0;
  for (const pid of processTree(rootPid)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      pss += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // The process ended while we looked.
    }
  }
  return pss;
}

// Starts the program against the stand-in, and follows it until the control window's status holds `until`:
// the status then, the render processes' peak memory, and the slowest DevTools round trip into the window.
async function loadWithList(answer, until) {
  service.answer = answer;
  const listsBefore = service.lists;
  const app = await launchApp({
    binary: ARGS.app,
    display,
    processes,
    // Test only: the page's requests go through the stand-in's proxy, and the engine trusts the stand-in's
    // certificate by its key's pin. The native half uses neither.
    chromiumFlags: `--proxy-server=http://127.0.0.1:${service.proxyPort} --ignore-certificate-errors-spki-list=${service.pin}`,
  });
  try {
    const { main } = await app.open(['main']);
    await main.waitForSelector('main.control-shell', { timeout: 20000 });
    let peakKiB = 0;
    let slowestMs = 0;
    const shown = await waitFor(`the status ${until.name}`, async () => {
      peakKiB = Math.max(peakKiB, renderersPssKiB(app.pid));
      const asked = Date.now();
      const text = await Promise.race([main.textContent(PILL).catch(() => null), sleep(10000).then(() => 'no answer')]);
      slowestMs = Math.max(slowestMs, Date.now() - asked);
      assert.notEqual(text, 'no answer', 'the control window did not answer for 10 s');
      if (text !== null && until(text)) return text;
      await sleep(100);
      return false;
    }, { timeoutMs: 120000 });
    await waitFor('the page to ask for the list', () => service.lists > listsBefore, { timeoutMs: 20000 });
    if (answer === 'bomb') await main.screenshot({ path: join(OUTPUT, 'app-model-list-too-large.png') });
    // A while longer: what was read must not stay held either.
    for (let i = 0; i < 10; i += 1) {
      peakKiB = Math.max(peakKiB, renderersPssKiB(app.pid));
      await sleep(200);
    }
    return { shown, peakKiB, slowestMs };
  } finally {
    await app.stop();
  }
}

describe('a model list far too large', () => {
  let baselineKiB;

  test('a real list loads, which gives the render processes\' usual memory', async () => {
    const ready = (text) => text === 'Ready';
    ({ peakKiB: baselineKiB } = await loadWithList('real', ready));
    console.log(`render processes with a real list: ${Math.round(baselineKiB / 1024)} MiB`);
  });

  for (const [answer, what] of [
    ['bomb', 'a gzip answer of 2 MiB that inflates to 2 GiB'],
    ['plain1GiB', 'a plain answer of 1 GiB'],
    ['plain200MiB', 'a plain answer of 200 MiB'],
  ]) {
    test(`${what} fails as too large, with the window answering and its memory bounded`, async () => {
      assert.ok(baselineKiB > 0, 'the real list ran first');
      // The list's failure replaces the loading's "Ready", whatever it says.
      const failed = (text) => text !== 'Ready';
      const { shown, peakKiB, slowestMs } = await loadWithList(answer, failed);
      console.log(`${what}: render processes at most ${Math.round(peakKiB / 1024)} MiB, slowest round trip ${slowestMs} ms`);
      assert.equal(shown, TOO_LARGE);
      assert.ok(peakKiB < baselineKiB + MARGIN_KIB, `${Math.round(peakKiB / 1024)} MiB against ${Math.round(baselineKiB / 1024)} MiB with a real list`);
    });
  }
});
