// What the program holds between captures, read from outside it: its connections to the X server, its
// file descriptors, each process's proportional memory, and the control page's heap and listeners.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { processTree } from '../harness/launcher.mjs';

// The socket inodes a process holds open.
function socketInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // Closed while we looked.
    }
  }
  return inodes;
}

// The connections of `pid` to the X server of `display` (":N"): its unix sockets whose other end is one
// that the server accepted on its listening socket, which names the display. The sockets name no peer
// of their own, so the server's side is read with ss.
export function xConnections(pid, display) {
  const number = display.replace(/^:/, '').replace(/\..*$/, '');
  const listening = new RegExp(`/tmp/\\.X11-unix/X${number}$`);
  const peers = new Set();
  for (const line of execFileSync('ss', ['-x', '-n', '-H'], { encoding: 'utf8' }).split('\n')) {
    // Netid State Recv-Q Send-Q Local-Address Local-Port Peer-Address Peer-Port
    const f = line.trim().split(/\s+/);
    if (f.length >= 8 && listening.test(f[4])) peers.add(f[7]);
  }
  let count = 0;
  for (const inode of socketInodes(pid)) if (peers.has(inode)) count += 1;
  return count;
}

export function fileDescriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).length;
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function engineType(pid) {
  const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
  const type = /--type=(\S+)/.exec(cmdline)?.[1];
  const sub = /--utility-sub-type=(\S+)/.exec(cmdline)?.[1];
  return sub ? `${type}:${sub.replace(/^.*\./, '')}` : type;
}

// A renderer is forked from a zygote and keeps the zygote's command line.
function processKind(pid, rootPid) {
  if (pid === rootPid) return 'main';
  try {
    const type = engineType(pid);
    if (type === 'zygote' && engineType(parentOf(pid)) === 'zygote') return 'renderer';
    return type ?? readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// PSS in KiB of every process of the tree, by kind ("main", "zygote", "renderer", ...) in the order they
// started, a number added where a kind runs more than once.
export function pssByProcess(rootPid) {
  const byKind = {};
  for (const pid of processTree(rootPid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kind = processKind(pid, rootPid);
      let name = kind;
      for (let n = 2; name in byKind; n += 1) name = `${kind}#${n}`;
      byKind[name] = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // The process ended while we looked.
    }
  }
  return byKind;
}

// The page's live heap after a full collection, and its counts of listeners and nodes.
export async function pageHoldings(page) {
  await page.send('HeapProfiler.enable');
  await page.send('HeapProfiler.collectGarbage', {}, 60000);
  await page.send('HeapProfiler.disable');
  const heap = await page.send('Runtime.getHeapUsage');
  const counters = await page.send('Memory.getDOMCounters');
  return { heapUsedBytes: heap.usedSize, jsEventListeners: counters.jsEventListeners, nodes: counters.nodes };
}
