// The floor's capture, run in the end-to-end bed's display: the floor program publishes the screen over
// its loopback pair while its overlay redraws every cycle; CPU and memory as the app's figures take them.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Bed, env, sleep, waitFor } from '../../tests/e2e/bed.mjs';
import { CdpPage, pageTargets } from '../../tests/e2e/cdp.mjs';
import { measure } from '../../tests/e2e/procstat.mjs';

const out = env('E2E_OUTPUT');
const bed = new Bed(out);
const SECONDS = Number(process.env.E2E_FIGURES_SECONDS ?? 60);
let status = 0;
try {
  await bed.checkPortsFree();
  await bed.startDisplay();
  const floor = bed.spawn('floor-figures', env('FLOOR_PROGRAM'), ['--capture'], {
    env: {
      ...bed.xenv,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${bed.ports.cdp}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    },
  });
  const page = await waitFor('the floor\'s page', async () => {
    if (floor.exitCode !== null) throw new Error(`the floor exited with ${floor.exitCode}`);
    const target = (await pageTargets(bed.ports.cdp)).find((t) => t.url.includes('/index.html'));
    return target ? CdpPage.open(target) : null;
  }, { timeoutMs: 30000, intervalMs: 300 });
  const published = await waitFor('the floor to publish', async () => {
    const state = await page.evaluate(() => window.__floor && { state: window.__floor.state, error: window.__floor.error, codec: window.__floor.codec, frameSize: window.__floor.frameSize });
    if (state?.state === 'error') throw new Error(state.error);
    return state?.state === 'publishing' ? state : null;
  }, { timeoutMs: 30000 });
  page.close();
  // The same settling time as the app's figures.
  await sleep(5000);
  const figures = { ...(await measure(floor.pid, SECONDS)), codec: published.codec, frameSize: published.frameSize };
  writeFileSync(join(out, 'figures-capture.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log(`floor capture for ${figures.seconds} s (${figures.codec} ${figures.frameSize}): CPU ${figures.cpuPercentOfOneCore} % of one core, PSS mean ${figures.pssMiB.mean} MiB`);
} catch (e) {
  status = 1;
  console.error(`floor figures: FAILED: ${e?.stack ?? e}`);
} finally {
  await bed.stopAll();
}
process.exit(status);
