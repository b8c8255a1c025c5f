// Many captures in one run of the app leave nothing behind: after 40 Start/Stop cycles the program holds
// no more X server connections than after the first, and every stream it created is deleted.
// Exit status: 0 passed, 1 failed.
import { xConnections } from './holdings.mjs';
import { cycle, openBed, sleep, streamCounts } from './cycling.mjs';
import { waitFor } from './bed.mjs';

const CYCLES = Number(process.env.E2E_CYCLES ?? 40);

function check(condition, what, detail) {
  if (!condition) throw new Error(`${what} (${JSON.stringify(detail)})`);
  console.log(`  ok: ${what} ${JSON.stringify(detail)}`);
}

let status = 0;
let opened = null;
try {
  opened = await openBed('app-cycles');
  const { bed, app } = opened;
  const connections = () => xConnections(app.pid, bed.display.name);
  const beforeAny = connections();
  await cycle(app);
  // What the engine keeps from its first capture (its screen list, a capturer) stays for the next ones.
  await sleep(1000);
  const afterFirst = connections();
  console.log(`== X connections: ${beforeAny} before any capture, ${afterFirst} after the first`);
  for (let i = 2; i <= CYCLES; i += 1) {
    await cycle(app);
    if (i % 10 === 0) console.log(`  after ${i} captures: ${connections()}`);
  }
  // A capturer's thread may end a moment after the stop.
  const afterLast = await waitFor('the X connections back to those after the first capture', () => {
    const n = connections();
    return n <= afterFirst && n;
  }, { timeoutMs: 5000 }).catch(connections);
  check(afterLast <= afterFirst, `after ${CYCLES} captures the program holds no more X connections than after the first`, { afterFirst, afterLast });
  const streams = await streamCounts(bed);
  check(streams.created === CYCLES && streams.deleted === streams.created, 'every capture created one stream and deleted it', streams);
  console.log('\ncycles: PASSED');
} catch (e) {
  status = 1;
  console.error(`\ncycles: FAILED: ${e?.stack ?? e}`);
} finally {
  if (opened) await opened.finish();
}
process.exit(status);
