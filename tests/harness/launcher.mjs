// Starts what the app tests and the end-to-end test run against: a virtual X display with a tray host,
// the real program with its environment, and the X-side look at its windows. Every process started here
// is stopped again by its own id.
import { spawn, execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { createWriteStream, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPages } from './cdp.mjs';
import { holdsFor, sleep, waitFor } from './wait.mjs';

export { holdsFor, sleep, waitFor };
export const SCREEN = { width: 1920, height: 1080 };

// A test that dies still takes what it started with it.
const every = new Set();
process.once('exit', () => {
  for (const child of every) child.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(128 + (signal === 'SIGINT' ? 2 : 15)));

// The processes one test started, each with its output in `logDir/<name>.log` when a folder is given.
export class Processes {
  constructor(logDir) {
    this.logDir = logDir;
    if (logDir) mkdirSync(logDir, { recursive: true });
    this.children = [];
  }

  spawn(name, command, args, options = {}) {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe', ...(options.extraStdio ?? [])], ...options });
    if (this.logDir) {
      const log = createWriteStream(join(this.logDir, `${name}.log`), { flags: 'a' });
      child.stdout.pipe(log);
      child.stderr.pipe(log);
    } else {
      child.stdout.resume();
      child.stderr.resume();
    }
    every.add(child);
    child.once('exit', () => every.delete(child));
    child.name = name;
    child.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    // Its output is all read once it closed, which may come after the exit.
    child.closed = new Promise((resolve) => child.once('close', resolve));
    this.children.push(child);
    return child;
  }

  async stop(child, graceMs = 5000) {
    if (!child) return;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const done = await Promise.race([child.exited, sleep(graceMs).then(() => null)]);
      if (!done) {
        child.kill('SIGKILL');
        await child.exited;
      }
    }
    this.children = this.children.filter((c) => c !== child);
  }

  async stopAll() {
    for (const child of [...this.children].reverse()) await this.stop(child);
  }
}

// An X display of its own: Xvfb names the display it took, so parallel runs never collide.
export async function startDisplay(processes) {
  const xvfb = processes.spawn('xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
    extraStdio: ['pipe'],
  });
  const number = await displayNumber(xvfb, 'Xvfb');
  const display = new Display(processes, `:${number}`);
  display.server = xvfb;
  return display;
}

// The display number that a server writes to its -displayfd.
function displayNumber(server, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', () => reject(new Error(`${what} ended before it named its display`)));
  });
}

// Two monitors for real, which Xvfb cannot give: Xorg's dummy driver with two RandR outputs. Monitor 0 is
// the primary.
export const MONITORS = [
  { name: 'DUMMY0', x: 0, y: 0, width: 1920, height: 1080 },
  { name: 'DUMMY1', x: 1920, y: 0, width: 1280, height: 1024 },
];
const DUMMY_CONFIG = `Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4000 2000
  EndSubSection
EndSection
`;

export async function startTwoMonitorDisplay(processes) {
  const folder = mkdtempSync(join(tmpdir(), 'parlandrix-xorg-'));
  writeFileSync(join(folder, 'xorg.conf'), DUMMY_CONFIG);
  mkdirSync(join(folder, 'xorg.conf.d'));
  const xorg = processes.spawn('xorg', 'Xorg', [
    '-displayfd', '3', '-config', join(folder, 'xorg.conf'), '-configdir', join(folder, 'xorg.conf.d'),
    '-logfile', join(folder, 'xorg.log'), '-noreset', '-nolisten', 'tcp', '-novtswitch', '-sharevts',
  ], { extraStdio: ['pipe'] });
  xorg.exited.then(() => rmSync(folder, { recursive: true, force: true }));
  let number;
  try {
    number = await displayNumber(xorg, 'Xorg');
  } catch (e) {
    const log = (() => { try { return readFileSync(join(folder, 'xorg.log'), 'utf8'); } catch { return ''; } })();
    throw new Error(`${e.message}: ${log.split('\n').filter((l) => l.includes('(EE)')).join('; ') || 'no errors logged'}`);
  }
  const display = new Display(processes, `:${number}`);
  display.server = xorg;
  for (const [i, m] of MONITORS.entries()) {
    if (i > 0) display.run('xrandr', ['--addmode', m.name, `${m.width}x${m.height}`]);
    display.run('xrandr', ['--output', m.name, '--mode', `${m.width}x${m.height}`, '--pos', `${m.x}x${m.y}`, ...(i === 0 ? ['--primary'] : [])]);
  }
  await waitFor('two RandR monitors', () => /^Monitors: 2$/m.test(display.run('xrandr', ['--listmonitors'])));
  return display;
}

// A Wayland session as Debian's default one is: weston's headless backend with a rootless XWayland, whose
// X display weston names as it starts.
export async function startWaylandDisplay(processes) {
  const runtime = mkdtempSync(join(tmpdir(), 'parlandrix-wayland-'));
  const socket = 'parlandrix-test-wayland';
  const weston = processes.spawn('weston', 'weston', [
    '--backend=headless-backend.so', '--xwayland', `--socket=${socket}`, '--width=1920', '--height=1080', '--idle-time=0',
  ], { env: { ...process.env, XDG_RUNTIME_DIR: runtime } });
  weston.exited.then(() => rmSync(runtime, { recursive: true, force: true }));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    for (const stream of [weston.stdout, weston.stderr]) {
      stream.on('data', (d) => {
        text += d;
        const found = /xserver listening on display (:\d+)/.exec(text);
        if (found) resolve(found[1]);
      });
    }
    weston.once('exit', () => reject(new Error(`weston ended before it named its X display: ${text.trim().split('\n').slice(-3).join('; ')}`)));
  });
  const display = new Display(processes, number);
  display.server = weston;
  display.env.WAYLAND_DISPLAY = join(runtime, socket);
  return display;
}

export class Display {
  constructor(processes, name) {
    this.processes = processes;
    this.name = name;
    this.env = { ...process.env, DISPLAY: name };
  }

  // Debian's trayer as the notification-area host at the screen's top right.
  startTray() {
    const args = ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '100', '--height', '24'];
    return this.startHelper('trayer', args, 'the tray host', () => this.xdotool(['search', '--class', 'trayer']).trim());
  }

  // Openbox as the window manager, ready once it names its check window on the root.
  startWindowManager() {
    return this.startHelper('openbox', ['--sm-disable'], 'the window manager', () =>
      /window id/.test(this.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { check: false })),
    );
  }

  // A desktop program on this display, once `ready` holds. A start that is not ready within 10 s is
  // ended and tried again (both the tray host and the window manager have been seen to hang on a busy
  // machine); the third failure says why, with what the program printed.
  async startHelper(command, args, what, ready) {
    for (let attempt = 1; ; attempt += 1) {
      const child = this.processes.spawn(command, command, args, { env: this.env });
      let output = '';
      for (const stream of [child.stdout, child.stderr]) {
        stream.on('data', (d) => {
          output += d;
        });
      }
      try {
        await waitFor(what, () => {
          if (child.exitCode !== null) throw new Error(`${command} ended with ${child.exitCode}`);
          return ready();
        }, { timeoutMs: 10000 });
        return child;
      } catch (e) {
        await this.processes.stop(child);
        if (attempt === 3) throw new Error(`${e.message}; ${command} printed: ${output.trim() || 'nothing'}`);
      }
    }
  }

  run(command, args, { check = true } = {}) {
    try {
      return execFileSync(command, args, { env: this.env, encoding: 'utf8', timeout: 15000, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch (e) {
      if (!check) return e.stdout ?? '';
      throw e;
    }
  }

  xdotool(args) {
    try {
      return this.run('xdotool', args);
    } catch (e) {
      // xdotool search exits 1 when nothing matched.
      if (e.status === 1) return '';
      throw e;
    }
  }

  xprop(id, name) {
    return this.run('xprop', ['-id', id, name], { check: false });
  }

  // Map state, position and size of an X window.
  info(id) {
    const text = this.run('xwininfo', ['-id', id]);
    const field = (key) => new RegExp(`^\\s*${key}:\\s*(.*)$`, 'm').exec(text)?.[1].trim();
    return {
      id,
      mapState: field('Map State'),
      x: Number(field('Absolute upper-left X')),
      y: Number(field('Absolute upper-left Y')),
      width: Number(field('Width')),
      height: Number(field('Height')),
    };
  }

  geometry(id) {
    const text = this.xdotool(['getwindowgeometry', '--shell', id]);
    const n = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(text)?.[1]);
    return { id, x: n('X'), y: n('Y'), width: n('WIDTH'), height: n('HEIGHT') };
  }

  // The windows named `name` (a pattern) of one process. xdotool's own --pid filter also lets through
  // windows that name no process, so each window's pid is read.
  windowsOf(pid, { name = '.', onlyVisible = false } = {}) {
    const ids = this.xdotool(['search', ...(onlyVisible ? ['--onlyvisible'] : []), '--name', name]).split('\n').filter(Boolean);
    return ids.filter((id) => this.xdotool(['getwindowpid', id]).trim() === String(pid)).map((id) => this.geometry(id));
  }

  // The top-level window titled exactly `title`; the tray icon's window carries the product name too,
  // so the window is the largest.
  window(pid, title) {
    return waitFor(`a window titled ${JSON.stringify(title)}`, () => {
      const found = this.windowsOf(pid, { name: `^${title}$` });
      return found.sort((a, b) => b.width * b.height - a.width * a.height)[0]?.id;
    });
  }

  // Every mapped window, named or not.
  visibleWindows() {
    return this.xdotool(['search', '--onlyvisible', '--name', '']).split('\n').filter(Boolean);
  }

  // A real pointer click through the X server, after a move onto the spot as a hand makes: the tray icon
  // hears no click that follows no move once its menu has closed. xdotool waits forever for a move to
  // where the pointer already is, so a pointer already there steps aside first.
  clickAt(x, y, button = 1) {
    this.moveTo(x, y);
    this.xdotool(['click', String(button)]);
  }

  moveTo(x, y) {
    const [tx, ty] = [Math.round(x), Math.round(y)];
    const at = this.xdotool(['getmouselocation', '--shell']);
    const n = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(at)?.[1]);
    if (n('X') === tx && n('Y') === ty) this.xdotool(['mousemove', String(tx > 0 ? tx - 1 : tx + 1), String(ty)]);
    this.xdotool(['mousemove', String(tx), String(ty)]);
  }

  // The program's icon once the tray host has embedded it: a window smaller than the panel inside it (the
  // embedded icon names no process; a window manager adds frames). Only one program at a time has an icon.
  trayIcon() {
    return waitFor('the tray icon in the panel', () => {
      const panel = this.geometry(this.xdotool(['search', '--onlyvisible', '--name', '^panel$']).split('\n')[0]);
      const inside = (w) => w.width < panel.width && w.x >= panel.x && w.y >= panel.y && w.x + w.width <= panel.x + panel.width && w.y + w.height <= panel.y + panel.height;
      return this.visibleWindows().map((id) => this.geometry(id)).filter(inside).sort((a, b) => b.x - a.x)[0];
    });
  }

  async clickTrayIcon(button = 1) {
    await this.pointAtTrayIcon();
    this.xdotool(['click', String(button)]);
  }

  async pointAtTrayIcon() {
    const icon = await this.trayIcon();
    this.moveTo(icon.x + icon.width / 2, icon.y + icon.height / 2);
  }

  // Clicks the icon until `done` holds; for a click whose effect may be repeated (showing a window), since
  // right after a menu closed the icon may let a click pass unheard.
  clickTrayIconUntil(what, done, button = 1) {
    return waitFor(what, async () => {
      await this.clickTrayIcon(button);
      return waitFor(`${what} after a click`, done, { timeoutMs: 2000 });
    }, { timeoutMs: 30000 });
  }

  // A right click on the icon opens its menu, which then holds the keyboard; the menu is the window that
  // became visible after the click. The menu's window is used again, so the last one must be gone first.
  async openTrayMenu() {
    if (this.menu) await this.closedMenu(this.menu);
    await this.trayIcon();
    const before = new Set(this.visibleWindows());
    // Qt takes the keyboard for a popup as it maps it, so a mapped menu hears the keys sent next.
    this.menu = await this.clickTrayIconUntil('the tray menu', () => this.visibleWindows().find((id) => !before.has(id)), 3);
    return this.menu;
  }

  async closedMenu(menu) {
    await waitFor('the tray menu to close', () => !this.visibleWindows().includes(menu));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A home folder with the XDG folders under it and an in-memory credential store: what `launchApp` gives a
// program when no home is passed, and what two starts share to meet as one user.
export function newHome() {
  const home = mkdtempSync(join(tmpdir(), 'parlandrix-app-'));
  mkdirSync(join(home, 'runtime'), { mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      PARLANDRIX_CREDENTIAL_STORE: 'memory',
    },
  };
}

// The running instance's socket in the private folder: one per data folder, named with the FNV-1a hash
// (64 bits) of the data folder's path, as the program names it.
export function instanceSocketName(home, uid = process.getuid()) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(join(home, 'data', 'dev.tessaline.parlandrix'), 'utf8')) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return `dev.tessaline.parlandrix.${uid}.${hash.toString(16).padStart(16, '0')}.instance`;
}

// The processes whose environment carries `mark`: what one start left running.
function marked(mark) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`).toString('latin1').split('\0').includes(mark)) {
        found.push(`${name} ${readFileSync(`/proc/${name}/comm`, 'utf8').trim()}`);
      }
    } catch {
      // The process ended while we looked, or is not ours to read.
    }
  }
  return found;
}

// The real program on `display`. Without `home` it gets a home of its own (`newHome`), removed when it
// stops; a passed `home` is one whose variables the environment already holds or `env` gives. `env` adds
// to or overrides its environment. Every process it starts inherits a mark of this start, so that
// `survivors()` can find what outlived it.
export async function launchApp({ binary, args = [], display, processes, name = 'app', home, env = {}, cdpPort, chromiumFlags = '' }) {
  const port = cdpPort ?? (await freePort());
  const ownsHome = home === undefined;
  const own = ownsHome ? newHome() : { home, env: {} };
  home = own.home;
  const markId = randomUUID();
  const mark = `PARLANDRIX_TEST_MARK=${markId}`;
  const child = processes.spawn(name, binary, args, {
    env: {
      ...display.env,
      ...own.env,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu ${chromiumFlags}`.trim(),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ...env,
      PARLANDRIX_TEST_MARK: markId,
    },
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const app = {
    child,
    pid: child.pid,
    port,
    home,
    homeEnv: own.env,
    startedAt: Date.now(),
    pages: {},
    stderr: () => stderr,
    // Each window's page by label ("main", "overlay"), connected once both are there.
    async open(labels = ['main', 'overlay']) {
      await waitFor("the engine's remote debugging port", async () => {
        if (child.exitCode !== null) throw new Error(`the app exited with ${child.exitCode}`);
        const res = await fetch(`http://127.0.0.1:${port}/json/version`).catch(() => null);
        return res?.ok;
      }, { timeoutMs: 30000 });
      Object.assign(app.pages, await openPages(port, labels));
      return app.pages;
    },
    closePages() {
      for (const page of Object.values(app.pages)) page.close();
      app.pages = {};
    },
    // What this start left running ("<pid> <name>"), once its processes have had `timeoutMs` to end.
    async survivors(timeoutMs = 5000) {
      const deadline = Date.now() + timeoutMs;
      let left = marked(mark);
      while (left.length > 0 && Date.now() < deadline) {
        await sleep(100);
        left = marked(mark);
      }
      return left;
    },
    async stop() {
      app.closePages();
      await processes.stop(child, 10000);
      if (ownsHome) rmSync(home, { recursive: true, force: true });
    },
  };
  return app;
}

// A process and every process under it, by id.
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

// The engine's render processes under the program. The engine rewrites its processes' titles, so the
// arguments are split by spaces as well as NULs.
export function renderProcesses(rootPid) {
  return processTree(rootPid).filter((pid) => {
    try {
      return /(^|[\s\0])--type=renderer([\s\0]|$)/.test(readFileSync(`/proc/${pid}/cmdline`, 'latin1'));
    } catch {
      return false;
    }
  });
}

function residentKiB(pid) {
  try {
    return Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// The render process of one page (a CdpPage): the page takes 96 MiB that it writes to, and the renderer that
// grew by that much is its own.
export async function renderProcessOf(rootPid, page) {
  const before = new Map(renderProcesses(rootPid).map((pid) => [pid, residentKiB(pid)]));
  await page.evaluate(() => {
    window.__ballast = new Uint8Array(96 * 1024 * 1024).fill(7);
    return window.__ballast.length;
  });
  return waitFor("the renderer that grew by the page's ballast", () => {
    const grown = [...before].filter(([pid, kib]) => residentKiB(pid) - kib > 64 * 1024).map(([pid]) => pid);
    return grown.length === 1 ? grown[0] : null;
  });
}
