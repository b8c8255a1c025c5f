// A translate request whose connection goes silent during a live capture: the stand-in holds the request
// and every packet of that one connection is dropped, as on a network that went away without a reset. The
// request fails within about a minute with the HTTP client's text in the status, and the loop goes on with
// its next request on a new connection. Runs in a network namespace of its own (run.sh silent), so the
// nftables rule touches nothing else. Exit status: 0 passed, 1 failed.
import { execFileSync } from 'node:child_process';
import { openBed } from './cycling.mjs';
import { waitFor } from './bed.mjs';
import { SELECTORS, phaseOf, statusLog, waitStatus } from './app.mjs';
import { items, screenItems } from './scenario.mjs';

// Keepalive probes after 20 s of silence and TCP_USER_TIMEOUT at 50 s: the failure is due at about 50 s.
const FAIL_WITHIN_MS = 75000;

function check(condition, what, detail) {
  if (!condition) throw new Error(`${what} (${JSON.stringify(detail)})`);
  console.log(`  ok: ${what} ${JSON.stringify(detail)}`);
}

// From now on every packet from or to the client's port is lost: nothing is refused or reset.
function dropEveryPacketOf(port) {
  const rules = `table inet lost {\n  chain input {\n    type filter hook input priority 0; policy accept;\n` +
    `    tcp sport ${port} drop\n    tcp dport ${port} drop\n  }\n}\n`;
  execFileSync('nft', ['-f', '-'], { input: rules });
}

const chats = (reqs, since) => reqs.filter((r) => r.path === '/v1/chat/completions' && r.at >= since);

let status = 0;
let opened = null;
try {
  if (process.env.PARLANDRIX_OWN_NETWORK_NAMESPACE !== '1') throw new Error('needs a network namespace of its own (run.sh silent)');
  opened = await openBed('app-silent');
  const { bed, app } = opened;
  let since = Date.now();
  await app.control.click(SELECTORS.start);
  await waitStatus(app, 'Translated 4 regions', since, 60000);

  console.log('== the next translate request is held and its connection goes silent');
  since = Date.now();
  await bed.control('/script', { replies: [{ kind: 'hold' }], fallback: items(screenItems()) });
  const held = await waitFor('the held translate request', async () => chats(await bed.requests(), since).find((r) => r.reply === 'hold'),
    { timeoutMs: 20000 });
  dropEveryPacketOf(held.clientPort);
  const droppedAt = Date.now();

  const failed = await waitStatus(app, (e) => e.text?.startsWith('error sending request for url ('), droppedAt, FAIL_WITHIN_MS + 30000);
  const tookMs = failed.t - droppedAt;
  console.log(`  (the request failed ${tookMs} ms after its connection went silent: ${JSON.stringify(failed.text)}, phase ${phaseOf(failed)})`);
  check(tookMs <= FAIL_WITHIN_MS, `the silent request failed within ${FAIL_WITHIN_MS / 1000} s with the HTTP client's text`, { tookMs, text: failed.text });
  check(failed.text === 'error sending request for url (https://127.0.0.1:18443/v1/chat/completions)', 'the text names the translate URL', failed.text);

  const again = await waitStatus(app, 'Translated 4 regions', failed.t, 30000);
  const next = chats(await bed.requests(), droppedAt).find((r) => r.status === 200 && r.at <= again.t);
  check(next && next.clientPort !== held.clientPort, 'the loop\'s next request went out on a new connection and was answered', next?.clientPort);
  check(phaseOf(again) === 'active', 'the capture is still active', again.cls);

  since = Date.now();
  await app.control.click(SELECTORS.stop);
  await waitStatus(app, 'Ready', since, 30000);
  console.log('\nsilent: PASSED');
} catch (e) {
  status = 1;
  console.error(`\nsilent: FAILED: ${e?.stack ?? e}`);
  if (opened) {
    const log = await statusLog(opened.app).catch(() => []);
    console.error(`statuses: ${JSON.stringify(log.slice(-10).map((s) => s.text))}`);
  }
} finally {
  if (opened) await opened.finish();
}
process.exit(status);
