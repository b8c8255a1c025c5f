// What a process tree costs, read from /proc: CPU ticks, resident and proportional memory, and which
// processes the web engine started.
import { readFileSync, readdirSync } from 'node:fs';

const TICKS_PER_SECOND = 100;

export function processTree(rootPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while we looked.
    }
  }
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i += 1) for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

export function sample(rootPid) {
  let ticks = 0;
  let rssKiB = 0;
  let pssKiB = 0;
  const tree = processTree(rootPid);
  for (const pid of tree) {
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
  return { t: Date.now(), ticks, rssKiB, pssKiB, processes: tree.length };
}

// Samples the tree once a second for `seconds`; CPU is in percent of one core over the whole span.
export async function measure(rootPid, seconds) {
  const samples = [sample(rootPid)];
  for (let s = 0; s < seconds; s += 1) {
    await new Promise((r) => setTimeout(r, 1000));
    samples.push(sample(rootPid));
  }
  const [first, last] = [samples[0], samples.at(-1)];
  const span = (last.t - first.t) / 1000;
  const mib = (k) => Math.round((k / 1024) * 10) / 10;
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const rss = samples.map((x) => x.rssKiB);
  const pss = samples.map((x) => x.pssKiB);
  return {
    startedAt: first.t,
    seconds: Math.round(span),
    processes: last.processes,
    cpuPercentOfOneCore: Math.round(((last.ticks - first.ticks) / TICKS_PER_SECOND / span) * 1000) / 10,
    rssMiB: { mean: mib(mean(rss)), max: mib(Math.max(...rss)) },
    pssMiB: { mean: mib(mean(pss)), max: mib(Math.max(...pss)) },
  };
}

// The web engine's audio service runs as a utility process of its own once anything opens audio.
export function audioProcesses(rootPid) {
  return processTree(rootPid).filter((pid) => {
    try {
      return /--utility-sub-type=audio\./.test(readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' '));
    } catch {
      return false;
    }
  });
}
