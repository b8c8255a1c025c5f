// What the app holds per 10 of E2E_CYCLES (200) Start/Stop cycles, so that a leak shows as a slope: the
// main process's X connections and file descriptors, the control page's heap after a forced collection
// and its event listeners, and each process's PSS. Figures, not a test: bench/captures/run.sh runs it.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env } from './bed.mjs';
import { fileDescriptors, pageHoldings, pssByProcess, xConnections } from './holdings.mjs';
import { cycle, openBed, sleep, streamCounts } from './cycling.mjs';

const CYCLES = Number(process.env.E2E_CYCLES ?? 200);
const EVERY = 10;
const mib = (kib) => (kib / 1024).toFixed(1);

async function reading(bed, app, cycles) {
  const page = await pageHoldings(app.control);
  const pss = pssByProcess(app.pid);
  return {
    cycles,
    xConnections: xConnections(app.pid, bed.display.name),
    fds: fileDescriptors(app.pid),
    heapMiB: Number((page.heapUsedBytes / 2 ** 20).toFixed(2)),
    listeners: page.jsEventListeners,
    pssMiB: Object.fromEntries(Object.entries(pss).map(([k, v]) => [k, Number(mib(v))])),
    pssTotalMiB: Number(mib(Object.values(pss).reduce((a, b) => a + b, 0))),
  };
}

function print(r, kinds) {
  const cells = [r.cycles, r.xConnections, r.fds, r.heapMiB.toFixed(2), r.listeners, ...kinds.map((k) => r.pssMiB[k]?.toFixed(1) ?? '-'), r.pssTotalMiB.toFixed(1)];
  console.log(`| ${cells.join(' | ')} |`);
}

let status = 0;
let opened = null;
try {
  opened = await openBed('app-cycle-figures');
  const { bed, app } = opened;
  const startedAt = Date.now();
  const rows = [await reading(bed, app, 0)];
  for (let i = 1; i <= CYCLES; i += 1) {
    await cycle(app);
    if (i % EVERY === 0 || i === CYCLES) {
      await sleep(1000);
      rows.push(await reading(bed, app, i));
      console.log(`  ${i} cycles: ${rows.at(-1).xConnections} X connections, ${rows.at(-1).fds} fds, ${rows.at(-1).pssTotalMiB} MiB PSS`);
    }
  }
  const streams = await streamCounts(bed);
  const rooms = await bed.liveRooms();
  // Kinds by their first appearance, so that the columns stay put.
  const kinds = [...new Set(rows.flatMap((r) => Object.keys(r.pssMiB)))];
  console.log(`\n${CYCLES} Start/Stop cycles in ${Math.round((Date.now() - startedAt) / 1000)} s; streams created ${streams.created}, deleted ${streams.deleted}; rooms left at the server: ${rooms.length}`);
  console.log('PSS in MiB per process; the heap and the listeners are the control page\'s after a forced collection\n');
  console.log(`| cycles | X connections | fds | heap MiB | listeners | ${kinds.join(' | ')} | PSS total |`);
  console.log(`|${' --- |'.repeat(6 + kinds.length)}`);
  for (const r of rows) print(r, kinds);
  writeFileSync(join(env('E2E_OUTPUT'), 'cycles-figures.json'), JSON.stringify({ rows, streams, roomsLeft: rooms.length }, null, 2) + '\n');
} catch (e) {
  status = 1;
  console.error(`cycles figures: FAILED: ${e?.stack ?? e}`);
} finally {
  if (opened) await opened.finish();
}
process.exit(status);
