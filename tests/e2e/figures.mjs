// CPU use and resident memory of the app's whole process tree during 60 s of capture at "fast".
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Bed, env, sleep } from './bed.mjs';
import { SELECTORS, closeApp, launchApp, quitFromTray, saveKey, waitStatus } from './app.mjs';
import { measure } from './procstat.mjs';
import { changingReplies } from './scenario.mjs';

const out = env('E2E_OUTPUT');
const bed = new Bed(out);
const SECONDS = Number(process.env.E2E_FIGURES_SECONDS ?? 60);
let app;
let status = 0;
try {
  await bed.checkPortsFree();
  await bed.startDisplay();
  await bed.startLivekit();
  await bed.startStandin();
  // A real screen's text changes, so every reply brings other texts in other places.
  await bed.control('/script', changingReplies(SECONDS * 4));
  app = await launchApp(bed, 'app-figures');
  await saveKey(bed, app);
  const since = Date.now();
  await app.control.click(SELECTORS.start);
  await waitStatus(app, 'Overlay live', since, 60000);
  // Let the encoder and the loop settle before measuring.
  await sleep(5000);
  const measured = await measure(app.pid, SECONDS);
  const cycles = (await bed.requests()).filter((r) => r.path === '/v1/chat/completions' && r.at >= measured.startedAt).length;
  const figures = { ...measured, translateCycles: cycles };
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
