// Many Start/Stop cycles in one run of the app, for the test of what captures leave behind and for its
// figures script.
import { Bed, env, sleep, waitFor } from './bed.mjs';
import { SELECTORS, closeApp, launchApp, saveKey, waitStatus } from './app.mjs';
import { items, screenItems } from './scenario.mjs';

// The bed with the app started in it and a key saved; `finish` stops everything.
export async function openBed(name) {
  const bed = new Bed(env('E2E_OUTPUT'));
  let app = null;
  try {
    await bed.checkPortsFree();
    await bed.startDisplay();
    await bed.startLivekit();
    await bed.startStandin();
    await bed.control('/script', { replies: [], fallback: items(screenItems()) });
    app = await launchApp(bed, name);
    await saveKey(bed, app);
  } catch (e) {
    if (app) await closeApp(bed, app);
    await bed.stopAll();
    throw e;
  }
  return {
    bed,
    app,
    async finish() {
      await closeApp(bed, app);
      await bed.stopAll();
    },
  };
}

// One capture: Start until the overlay is live and a translation came back, then Stop until "Ready".
export async function cycle(app) {
  let since = Date.now();
  await app.control.click(SELECTORS.start);
  await waitStatus(app, 'Overlay live', since, 60000);
  await waitStatus(app, 'Translated 4 regions', since, 30000);
  since = Date.now();
  await app.control.click(SELECTORS.stop);
  await waitStatus(app, 'Ready', since, 30000);
}

// Streams the service created and deleted so far, once every deletion asked for has arrived (10 s at most).
export async function streamCounts(bed) {
  const count = async () => {
    const reqs = await bed.requests();
    return {
      created: reqs.filter((r) => r.method === 'POST' && r.path === '/v1/streams' && r.status === 200).length,
      deleted: reqs.filter((r) => r.method === 'DELETE' && r.path.startsWith('/v1/streams/') && r.status === 204).length,
    };
  };
  return waitFor('every stream deleted', async () => {
    const c = await count();
    return c.created === c.deleted && c;
  }, { timeoutMs: 10000 }).catch(count);
}

export { sleep };
