// Start-up time and idle memory of the app and of the floor program, in alternating runs on a display of
// their own: the time from process start to the control page loaded, and the PSS of the process tree with
// both windows loaded. Writes the runs as JSON.
//   bash tests/harness/node.sh bench/cost/startup.mjs --app A --floor F --runs 5 --out runs.json
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { CdpPage, pageTargets } from '../../tests/harness/cdp.mjs';
import { Processes, launchApp, sleep, startDisplay, waitFor } from '../../tests/harness/launcher.mjs';
import { sample } from '../../tests/e2e/procstat.mjs';

const { values: ARGS } = parseArgs({
  options: { app: { type: 'string' }, floor: { type: 'string' }, runs: { type: 'string', default: '5' }, out: { type: 'string' } },
});
const PAGES = {
  app: ['parlandrix://localhost/index.html', 'parlandrix://localhost/?window=overlay'],
  floor: ['floor://localhost/index.html', 'floor://localhost/overlay.html'],
};
const LOADED = 'performance.timing.loadEventEnd';

async function oneRun(kind, binary, processes, display) {
  const started = Date.now();
  const program = await launchApp({ binary, display, processes, name: kind });
  const pages = [];
  try {
    // Found by address: the floor's pages carry none of the app's own markers.
    for (const url of PAGES[kind]) {
      const target = await waitFor(`the ${kind}'s page ${url}`, async () => {
        if (program.child.exitCode !== null) throw new Error(`the ${kind} exited with ${program.child.exitCode}`);
        return (await pageTargets(program.port).catch(() => [])).find((t) => t.url === url);
      }, { timeoutMs: 60000, intervalMs: 50 });
      pages.push(await CdpPage.open(target));
    }
    await waitFor(`the ${kind}'s pages loaded`, async () => (await Promise.all(pages.map((p) => p.evaluate(LOADED)))).every(Boolean), {
      timeoutMs: 60000,
      intervalMs: 50,
    });
    const loadedMs = (await pages[0].evaluate(LOADED)) - started;
    await sleep(1000); // both pages settle, as in the app's own start-up figures
    const { pssKiB, processes: count } = sample(program.pid);
    return { startupMs: Math.round(loadedMs), pssIdleMiB: Math.round(pssKiB / 102.4) / 10, processes: count };
  } finally {
    for (const page of pages) page.close();
    await program.stop();
  }
}

const processes = new Processes();
try {
  const display = await startDisplay(processes);
  const runs = { app: [], floor: [] };
  for (let i = 1; i <= Number(ARGS.runs); i += 1) {
    for (const [kind, binary] of [['app', ARGS.app], ['floor', ARGS.floor]]) {
      const result = await oneRun(kind, binary, processes, display);
      runs[kind].push(result);
      console.log(`startup run ${i} ${kind}: ${result.startupMs} ms, PSS ${result.pssIdleMiB} MiB`);
    }
  }
  writeFileSync(ARGS.out, JSON.stringify(runs, null, 2));
} finally {
  await processes.stopAll();
}
