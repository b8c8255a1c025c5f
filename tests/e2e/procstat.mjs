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

function processKind(pid, rootPid) {
  if (pid === rootPid) return 'main';
  try {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    const type = /--type=(\S+)/.exec(cmdline)?.[1];
    const sub = /--utility-sub-type=(\S+)/.exec(cmdline)?.[1];
    return sub ? `${type}:${sub}` : type ?? readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// CPU ticks of every thread of the tree, keyed by process kind, pid and thread name.
function threadTicks(rootPid) {
  const ticks = new Map();
  for (const pid of processTree(rootPid)) {
    const kind = processKind(pid, rootPid);
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        ticks.set(`${kind}/${pid}/${tid}`, { kind, name, ticks: Number(fields[11]) + Number(fields[12]) });
      } catch {
        // The thread ended while we looked.
      }
    }
  }
  return ticks;
}

// Where the CPU went between two thread snapshots: CPU-seconds per minute by process kind and thread name.
function threadProfile(before, after, seconds) {
  const byName = new Map();
  for (const [key, now] of after) {
    const spent = now.ticks - (before.get(key)?.ticks ?? 0);
    if (spent <= 0) continue;
    const name = `${now.kind} ${now.name.replace(/\d+$/, 'N')}`;
    byName.set(name, (byName.get(name) ?? 0) + spent);
  }
  return [...byName]
    .map(([name, ticks]) => ({ name, cpuSecondsPerMinute: Math.round((ticks / TICKS_PER_SECOND / seconds) * 60 * 100) / 100 }))
    .sort((a, b) => b.cpuSecondsPerMinute - a.cpuSecondsPerMinute)
    .slice(0, 20);
}

// Samples the tree once a second for `seconds`; CPU is in percent of one core over the whole span.
export async function measure(rootPid, seconds) {
  const threadsBefore = threadTicks(rootPid);
  const samples = [sample(rootPid)];
  for (let s = 0; s < seconds; s += 1) {
    await new Promise((r) => setTimeout(r, 1000));
    samples.push(sample(rootPid));
  }
  const threadsAfter = threadTicks(rootPid);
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
    threads: threadProfile(threadsBefore, threadsAfter, span),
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
