// Prints start-up figures of the real program under Xvfb (median of 5 runs): the time from process start
// to the control window's page loaded, and the resident memory of the whole process tree with both
// windows loaded.
//   dbus-run-session -- bash tests/harness/node.sh tests/app/measure_startup.mjs --app build/src/parlandrix
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { Processes, launchApp, processTree, sleep, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' }, runs: { type: 'string', default: '5' } } });
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function memoryKiB(pid, field) {
  try {
    const text = readFileSync(field === 'Pss' ? `/proc/${pid}/smaps_rollup` : `/proc/${pid}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

async function oneRun(processes, display) {
  const started = Date.now();
  const app = await launchApp({ binary: ARGS.app, display, processes });
  try {
    const { main, overlay } = await app.open();
    const loaded = () => main.evaluate('performance.timing.loadEventEnd');
    await waitFor('both pages loaded', async () => (await loaded()) && overlay.evaluate('performance.timing.loadEventEnd'), { timeoutMs: 60000, intervalMs: 50 });
    const loadedMs = (await loaded()) - started;
    await sleep(1000); // let both pages settle before measuring memory
    const tree = processTree(app.pid);
    const sum = (field) => tree.reduce((total, pid) => total + memoryKiB(pid, field), 0) / 1024;
    return { loadedMs, rss: sum('VmRSS'), pss: sum('Pss'), count: tree.length };
  } finally {
    await app.stop();
  }
}

const processes = new Processes();
try {
  const display = await startDisplay(processes);
  const runs = [];
  for (let i = 0; i < Number(ARGS.runs); i += 1) runs.push(await oneRun(processes, display));
  runs.forEach((r, i) =>
    console.log(`run ${i + 1}: page loaded after ${r.loadedMs.toFixed(0)} ms; RSS ${r.rss.toFixed(1)} MiB, PSS ${r.pss.toFixed(1)} MiB over ${r.count} processes`));
  console.log(`median time to the control window's page loaded: ${median(runs.map((r) => r.loadedMs)).toFixed(0)} ms`);
  console.log(`median resident memory of the process tree (RSS sum): ${median(runs.map((r) => r.rss)).toFixed(1)} MiB`);
  console.log(`median proportional memory of the process tree (PSS sum): ${median(runs.map((r) => r.pss)).toFixed(1)} MiB`);
} finally {
  await processes.stopAll();
}
