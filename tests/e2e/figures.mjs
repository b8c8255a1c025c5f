// CPU use and resident memory of the app's whole process tree during 60 s of capture at "fast".
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { processTree } from '../harness/launcher.mjs';
import { Bed, env, sleep } from './bed.mjs';
import { SELECTORS, closeApp, launchApp, quitFromTray, waitStatus } from './app.mjs';
import { items, screenItems } from './scenario.mjs';

const out = env('E2E_OUTPUT');
const bed = new Bed(out);
const SECONDS = Number(process.env.E2E_FIGURES_SECONDS ?? 60);
const ticksPerSecond = 100;

function sample(rootPid) {
  let ticks = 0;
  let rssKiB = 0;
  let pssKiB = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rssKiB += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pssKiB += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // The process ended while we looked.
    }
  }
  return { t: Date.now(), ticks, rssKiB, pssKiB, processes: processTree(rootPid).length };
}

let app;
let status = 0;
try {
  await bed.checkPortsFree();
  await bed.startDisplay();
  await bed.startLivekit();
  await bed.startStandin();
  await bed.control('/script', { replies: [], fallback: items(screenItems()) });
  app = await launchApp(bed, 'app-figures');
  await app.control.waitForSelector(SELECTORS.keyField, { timeout: 30000 });
  await waitStatus(app, 'Ready', 0, 30000);
  await app.control.fill(SELECTORS.keyField, bed.apiKey);
  await app.control.click(SELECTORS.saveKey);
  await waitStatus(app, 'API key saved', 0);
  const since = Date.now();
  await app.control.click(SELECTORS.start);
  await waitStatus(app, 'Overlay live', since, 60000);
  // Let the encoder and the loop settle before measuring.
  await sleep(5000);
  const idle = sample(app.pid);
  const samples = [idle];
  for (let s = 0; s < SECONDS; s += 1) {
    await sleep(1000);
    samples.push(sample(app.pid));
  }
  const last = samples.at(-1);
  const seconds = (last.t - idle.t) / 1000;
  const cpuPercent = ((last.ticks - idle.ticks) / ticksPerSecond / seconds) * 100;
  const mib = (k) => Math.round((k / 1024) * 10) / 10;
  const rss = samples.map((x) => x.rssKiB);
  const pss = samples.map((x) => x.pssKiB);
  const cycles = (await bed.requests()).filter((r) => r.path === '/v1/chat/completions' && r.at >= idle.t).length;
  const figures = {
    seconds: Math.round(seconds),
    processes: last.processes,
    cpuPercentOfOneCore: Math.round(cpuPercent * 10) / 10,
    rssMiB: { mean: mib(rss.reduce((a, b) => a + b, 0) / rss.length), max: mib(Math.max(...rss)) },
    pssMiB: { mean: mib(pss.reduce((a, b) => a + b, 0) / pss.length), max: mib(Math.max(...pss)) },
    translateCycles: cycles,
  };
  writeFileSync(join(out, 'figures-capture.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log(`capture at "fast" for ${figures.seconds} s, ${figures.processes} processes, ${cycles} translate cycles:`);
  console.log(`  CPU ${figures.cpuPercentOfOneCore} % of one core`);
  console.log(`  resident memory (sum of RSS) mean ${figures.rssMiB.mean} MiB, max ${figures.rssMiB.max} MiB`);
  console.log(`  proportional memory (sum of PSS) mean ${figures.pssMiB.mean} MiB, max ${figures.pssMiB.max} MiB`);
  await app.control.click(SELECTORS.stop);
  await waitStatus(app, 'Ready', Date.now() - 100);
  await quitFromTray(bed, app);
  app = null;
} catch (e) {
  status = 1;
  console.error(`figures: FAILED: ${e?.stack ?? e}`);
} finally {
  if (app) await closeApp(bed, app);
  await bed.stopAll();
}
process.exit(status);
