// The real program under Xvfb, on its way out and on its way in: an exit while service answers
// arrive, termination signals during start-up, and who runs when a start meets another instance.
//
// Run by ctest (`app_exit_and_instance`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/exit_and_instance.test.mjs --app build/src/parlandrix
// Let time pass only through `waitFor`, except where the time itself is the stimulus (a signal so many
// milliseconds after the start).
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { connect, createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';
import { Processes, instanceSocketName, launchApp, newHome, sleep, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
// Absolute: one test starts the program from another working directory.
ARGS.app = resolve(ARGS.app);
const IDENTIFIER = 'dev.tessaline.parlandrix';
const socketName = instanceSocketName;
const NOBODY = 65534;
// Longer than the program ever takes to load its libraries and reach its own code.
const BEFORE_MAIN_MS = 150;

const processes = new Processes();
let display, tray;
before(async () => {
  display = await startDisplay(processes);
  tray = await display.startTray();
});
after(() => processes.stopAll());

const exited = (app, ms) => Promise.race([app.child.exited, sleep(ms).then(() => `still running after ${ms / 1000} s`)]);
const runtimeSocket = (home) => join(home, 'runtime', socketName(home));

// Whether the process has its own handler for `signal` in place (its caught-signals mask).
function catches(pid, signal) {
  const mask = /^SigCgt:\s*([0-9a-f]+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
  return mask !== undefined && (BigInt(`0x${mask}`) >> BigInt(signal - 1)) & 1n;
}

// An HTTPS proxy that takes every tunnel request and holds it, unanswered, until told to answer; then it
// opens the tunnel and hangs up on the client's first TLS bytes.
function startHoldingProxy() {
  const held = new Set();
  const server = createServer((socket) => {
    let head = '';
    socket.on('error', () => {});
    socket.on('close', () => held.delete(socket));
    socket.on('data', (data) => {
      if (socket.answered) {
        socket.destroy();
        return;
      }
      head += data;
      if (head.includes('\r\n\r\n')) held.add(socket);
    });
  });
  const proxy = {
    server,
    held,
    answerAll(spreadMs) {
      for (const socket of held) {
        setTimeout(() => {
          socket.answered = true;
          socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
        }, Math.random() * spreadMs);
      }
    },
    dropAll() {
      for (const socket of held) socket.destroy();
    },
  };
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ ...proxy, port: server.address().port })));
}

describe('an exit while service answers arrive', () => {
  let proxy, app;
  before(async () => {
    proxy = await startHoldingProxy();
  });
  after(async () => {
    await app?.stop();
    proxy?.server.close();
  });

  const COMMANDS = 200;
  const EXITS = [
    { way: 'SIGTERM', runs: 20, end: (started) => started.child.kill('SIGTERM') },
    {
      way: 'the tray Quit',
      runs: 5,
      end: async () => {
        await display.openTrayMenu();
        display.xdotool(['key', 'Up', 'Return']);
      },
    },
  ];
  for (const { way, runs, end } of EXITS) {
    test(`${way} with ${COMMANDS} service commands in flight ends with status 0 in ${runs} of ${runs}`, async () => {
      const outcomes = [];
      for (let run = 0; run < runs; run += 1) {
        app = await launchApp({
          binary: ARGS.app,
          display,
          processes,
          name: `exit-${run}`,
          env: { HTTPS_PROXY: `http://127.0.0.1:${proxy.port}`, NO_PROXY: '', no_proxy: '' },
        });
        const { main } = await app.open();
        await main.installBridgeClient();
        assert.deepEqual(await main.call('save_api_key', { apiKey: 'tsn_fake_exit_test' }), [true, null]);
        await main.evaluate((n) => {
          for (let i = 0; i < n; i += 1) {
            window.__test.send('translate_frame', { args: { streamId: `s${i}`, modelId: 'm', targetLanguage: 'English' } });
          }
        }, COMMANDS);
        await waitFor(`${COMMANDS} tunnels held by the proxy`, () => proxy.held.size >= COMMANDS, { timeoutMs: 30000 });
        await end(app);
        proxy.answerAll(30);
        outcomes.push(await exited(app, 20000));
        proxy.dropAll();
        await app.stop();
        app = undefined;
      }
      assert.deepEqual(outcomes, Array(runs).fill({ code: 0, signal: null }));
    });
  }
});

describe('a termination signal during start-up', () => {
  let app;
  after(() => app?.stop());

  test('SIGTERM 50, 200 and 500 ms after the launch ends with status 0 and leaves nothing behind', async () => {
    const outcomes = [];
    for (const ms of [50, 200, 500]) {
      app = await launchApp({ binary: ARGS.app, display, processes, name: `term-${ms}` });
      await sleep(ms);
      // A signal before the program's own code runs is the system's to handle: loading its libraries takes
      // about 40 ms here, so a signal that early waits for the program to be in its own code.
      if (ms < BEFORE_MAIN_MS) await waitFor("the program's termination handler", () => catches(app.pid, 15));
      app.child.kill('SIGTERM');
      const outcome = await exited(app, 20000);
      outcomes.push({ ms, outcome, socketLeft: existsSync(runtimeSocket(app.home)), survivors: await app.survivors() });
      await app.stop();
    }
    app = undefined;
    assert.deepEqual(outcomes, [50, 200, 500].map((ms) => ({ ms, outcome: { code: 0, signal: null }, socketLeft: false, survivors: [] })));
  });
});

// Starts the program as the same user as `first` and gives its exit with the time from its launch.
async function startBeside(first, name) {
  const app = await launchApp({ binary: ARGS.app, display, processes, name, home: first.home, env: first.homeEnv });
  const outcome = await exited(app, 30000);
  const ms = Date.now() - app.startedAt;
  if (typeof outcome === 'string') return { app, code: outcome, ms };
  await app.child.closed;
  return { app, ...outcome, ms };
}

describe('a running instance that does not answer', () => {
  let first, starts = [];
  const silent = [];
  after(async () => {
    for (const socket of silent) socket.destroy();
    if (first && first.child.exitCode === null) process.kill(first.pid, 'SIGCONT');
    for (const { app } of starts) await app.stop();
    await first?.stop();
  });

  test('a stopped instance, with or without a flood of connections, makes every further start exit 101 within 5 s', async () => {
    first = await launchApp({ binary: ARGS.app, display, processes, name: 'first' });
    await first.open();
    const socket = runtimeSocket(first.home);
    const inode = statSync(socket).ino;
    const results = [];
    process.kill(first.pid, 'SIGSTOP');
    for (const flood of [0, 300]) {
      // Connections that never say anything: the listen queue of the stopped instance fills up.
      const opened = Array.from({ length: flood }, () => {
        const c = connect(socket);
        silent.push(c);
        return new Promise((resolve) => {
          c.once('connect', resolve);
          c.once('error', resolve);
        });
      });
      await Promise.all(opened);
      const round = await Promise.all([1, 2, 3].map((n) => startBeside(first, `flood-${flood}-${n}`)));
      starts.push(...round);
      // The 5 s count from the program's start; its launch and its exit come on top, which three starts at
      // once on a machine busy with other tests can stretch to most of a second. The closing wait is 15 s.
      for (const { app, code, ms } of round) {
        results.push({ flood, code, inTime: ms < 6000, said: /did not answer within 5 s/.test(app.stderr()) });
      }
    }
    // A start of another environment tries the socket that the lock file names, and says so.
    const otherRuntime = join(first.home, 'runtime-of-a-shell');
    mkdirSync(otherRuntime, { mode: 0o700 });
    const elsewhere = await startBeside({ ...first, homeEnv: { ...first.homeEnv, XDG_RUNTIME_DIR: otherRuntime } }, 'flood-elsewhere');
    starts.push(elsewhere);
    process.kill(first.pid, 'SIGCONT');
    assert.deepEqual(results, [0, 0, 0, 300, 300, 300].map((flood) => ({ flood, code: 101, inTime: true, said: true })));
    assert.equal(elsewhere.code, 101);
    assert.match(elsewhere.app.stderr(), new RegExp(`did not answer within 5 s: cannot connect to ${socket}: Resource temporarily unavailable\n`));
    // Resumed, the first is still the one instance: its socket is the same and a start hands over to it,
    // with the silent connections still open.
    assert.equal(statSync(socket).ino, inode);
    const handedOver = await startBeside(first, 'after-resume');
    starts.push(handedOver);
    assert.deepEqual([handedOver.code, handedOver.signal], [0, null]);
    assert.equal(first.child.exitCode, null);
  });
});

describe('where the socket lives', () => {
  let apps = [];
  const folders = [];
  after(async () => {
    for (const app of apps) await app.stop();
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  });

  test('without XDG_RUNTIME_DIR, beside a fallback runtime folder of another user, it is the user\'s own 0700 folder', { skip: process.getuid() !== 0 && 'needs root to give a folder away' }, async () => {
    // A shared temporary folder as the working directory, where another user made the toolkit's fallback.
    const shared = mkdtempSync(join(tmpdir(), 'parlandrix-shared-'));
    folders.push(shared);
    chmodSync(shared, 0o1777);
    const foreign = join(shared, `runtime-${userInfo().username}`);
    mkdirSync(foreign, { mode: 0o700 });
    chownSync(foreign, NOBODY, NOBODY);
    const own = newHome();
    folders.push(own.home);
    const env = { ...own.env, XDG_RUNTIME_DIR: undefined, TMPDIR: shared };
    const cwd = process.cwd();
    process.chdir(shared);
    try {
      const first = await launchApp({ binary: ARGS.app, display, processes, name: 'no-runtime-dir', home: own.home, env });
      apps.push(first);
      await first.open();
      const folder = join(own.home, 'cache', 'dev.tessaline.parlandrix', 'runtime');
      const info = statSync(folder);
      assert.deepEqual([info.isDirectory(), info.mode & 0o777, info.uid], [true, 0o700, process.getuid()]);
      assert.ok(statSync(join(folder, socketName(own.home))).isSocket());
      assert.deepEqual(readdirSync(shared), [`runtime-${userInfo().username}`]);
      assert.deepEqual(readdirSync(foreign), []);
      const second = await startBeside({ ...first, homeEnv: env }, 'no-runtime-dir-second');
      apps.push(second.app);
      assert.deepEqual([second.code, second.signal], [0, null]);
      assert.equal(first.child.exitCode, null);
    } finally {
      process.chdir(cwd);
    }
  });

  for (const [what, make] of [
    ['a plain file', (path) => writeFileSync(path, 'not a socket')],
    ['an empty folder', (path) => mkdirSync(path)],
  ]) {
    test(`${what} at the socket path is replaced and a second start still hands over`, async () => {
      const own = newHome();
      folders.push(own.home);
      make(runtimeSocket(own.home));
      const first = await launchApp({ binary: ARGS.app, display, processes, name: 'replacing', home: own.home, env: own.env });
      apps.push(first);
      await first.open();
      assert.ok(statSync(runtimeSocket(own.home)).isSocket());
      const second = await startBeside({ ...first, homeEnv: own.env }, 'replacing-second');
      apps.push(second.app);
      assert.deepEqual([second.code, second.signal], [0, null]);
      assert.equal(first.child.exitCode, null);
    });
  }

  test('a folder with files at the socket path is left alone and the start says why it cannot run', async () => {
    const own = newHome();
    folders.push(own.home);
    mkdirSync(runtimeSocket(own.home));
    writeFileSync(join(runtimeSocket(own.home), 'kept.txt'), 'the user\'s');
    const app = await launchApp({ binary: ARGS.app, display, processes, name: 'blocked', home: own.home, env: own.env });
    apps.push(app);
    assert.deepEqual(await exited(app, 30000), { code: 101, signal: null });
    await app.child.closed;
    assert.match(app.stderr(), new RegExp(`cannot replace .*${socketName(own.home)}`));
    assert.equal(readFileSync(join(runtimeSocket(own.home), 'kept.txt'), 'utf8'), 'the user\'s');
  });
});

describe('one instance per data folder', () => {
  let first, own;
  const starts = [];
  after(async () => {
    for (const app of starts) await app.stop();
    await first?.stop();
    if (own) rmSync(own.home, { recursive: true, force: true });
  });

  test('starts that differ only in XDG_RUNTIME_DIR hand over to the one running on the same settings', async () => {
    own = newHome();
    first = await launchApp({ binary: ARGS.app, display, processes, name: 'session', home: own.home, env: own.env });
    const { main } = await first.open();
    await main.installBridgeClient();
    const window = await display.window(first.pid, 'Parlandrix');
    const otherRuntime = join(own.home, 'runtime-of-a-shell');
    mkdirSync(otherRuntime, { mode: 0o700 });
    const results = [];
    // A shell with a runtime folder of its own, and one with none at all.
    for (const [what, runtime] of [['another runtime folder', otherRuntime], ['no runtime folder', undefined]]) {
      assert.deepEqual(await main.call('plugin:window|hide', { label: 'main' }), [true, null]);
      await waitFor('the control window hidden', () => display.info(window).mapState === 'IsUnMapped');
      const second = await startBeside({ ...first, homeEnv: { ...own.env, XDG_RUNTIME_DIR: runtime } }, `shell-${results.length}`);
      starts.push(second.app);
      const shown = await waitFor('the first shown by the hand-over', () => display.info(window).mapState === 'IsViewable', { timeoutMs: 5000 }).catch(() => false);
      results.push({ what, code: second.code, shown });
    }
    assert.deepEqual(results, [
      { what: 'another runtime folder', code: 0, shown: true },
      { what: 'no runtime folder', code: 0, shown: true },
    ]);
    assert.equal(first.child.exitCode, null, 'the first runs on as the one instance');
    // The lock is beside the settings and names where the running instance listens.
    assert.equal(readFileSync(join(own.home, 'data', IDENTIFIER, 'instance.lock'), 'utf8'), `socket ${runtimeSocket(own.home)}\n`);
  });
});

describe('a lock file removed or replaced while the instance runs', () => {
  const apps = [];
  const homes = [];
  after(async () => {
    for (const app of apps) await app.stop();
    for (const home of homes) rmSync(home, { recursive: true, force: true });
  });

  for (const [what, change] of [
    ['removed', (lock) => rmSync(lock)],
    ['replaced by another file', (lock) => {
      writeFileSync(`${lock}.new`, 'a file of a clean-up');
      renameSync(`${lock}.new`, lock);
    }],
  ]) {
    test(`${what}: the next start hands over, and a start after the first has closed runs`, async () => {
      const own = newHome();
      homes.push(own.home);
      const lock = join(own.home, 'data', IDENTIFIER, 'instance.lock');
      const record = `socket ${runtimeSocket(own.home)}\n`;
      const first = await launchApp({ binary: ARGS.app, display, processes, name: 'lock-first', home: own.home, env: own.env });
      apps.push(first);
      await first.open();
      change(lock);
      const second = await startBeside({ ...first, homeEnv: own.env }, 'lock-second');
      apps.push(second.app);
      assert.deepEqual([second.code, second.signal], [0, null], 'handed over, not a second instance');
      assert.equal(first.child.exitCode, null);
      // The running instance took its lock again, and says there where it listens.
      await waitFor('the lock file taken again', () => existsSync(lock) && readFileSync(lock, 'utf8') === record, { timeoutMs: 5000 });
      await first.stop();
      assert.equal(existsSync(runtimeSocket(own.home)), false, 'the closed instance removed its own socket');
      const third = await launchApp({ binary: ARGS.app, display, processes, name: 'lock-third', home: own.home, env: own.env });
      apps.push(third);
      await third.open();
      assert.ok(statSync(runtimeSocket(own.home)).isSocket());
      const fourth = await startBeside({ ...third, homeEnv: own.env }, 'lock-fourth');
      apps.push(fourth.app);
      assert.deepEqual([fourth.code, fourth.signal], [0, null]);
      assert.equal(third.child.exitCode, null);
    });
  }
});

// Two local users of this machine made for the test: the program's and another one, whose folders the
// program must neither follow into nor change.
function makeUser(prefix) {
  const name = `${prefix}${process.pid % 100000}`;
  execFileSync('useradd', ['--no-create-home', '--user-group', '--shell', '/usr/sbin/nologin', name]);
  const id = (flag) => Number(execFileSync('id', [flag, name], { encoding: 'utf8' }).trim());
  return { name, uid: id('-u'), gid: id('-g'), as: (command, args) => ['setpriv', ['--reuid', String(id('-u')), '--regid', String(id('-g')), '--clear-groups', '--', command, ...args]] };
}

describe('the fallback private folder in a cache that another user can write to', { skip: process.getuid() !== 0 && 'needs root to make users' }, () => {
  let user, other;
  const apps = [];
  const folders = [];
  const helpers = [];
  before(() => {
    user = makeUser('pxuser');
    other = makeUser('pxother');
  });
  after(async () => {
    for (const app of apps) await app.stop();
    for (const helper of helpers) await processes.stop(helper);
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
    // The engine's helper processes may take a moment to follow the program out.
    const left = [];
    for (const made of [user, other]) {
      if (!made) continue;
      await waitFor(`${made.name} removed`, () => {
        try {
          execFileSync('userdel', [made.name], { stdio: 'ignore' });
          return true;
        } catch {
          return false;
        }
      }, { timeoutMs: 20000 }).catch(() => left.push(made.name));
    }
    assert.deepEqual(left, [], 'the users made for the test are removed');
  });

  // A home of the program's user, and a cache folder that everyone may write to, as XDG_CACHE_HOME.
  function setting(cacheMode) {
    const home = mkdtempSync(join(tmpdir(), 'parlandrix-user-'));
    const cache = mkdtempSync(join(tmpdir(), 'parlandrix-shared-cache-'));
    folders.push(home, cache);
    for (const sub of ['data', 'config', 'tmp']) mkdirSync(join(home, sub));
    for (const path of [home, join(home, 'data'), join(home, 'config'), join(home, 'tmp')]) chownSync(path, user.uid, user.gid);
    chmodSync(cache, cacheMode);
    const env = {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: cache,
      XDG_RUNTIME_DIR: undefined,
      TMPDIR: join(home, 'tmp'),
      // The graphics library's own cache would go into the shared folder too.
      MESA_SHADER_CACHE_DIR: join(home, 'tmp'),
      // The test's session bus is not the user's, and without one the bus library would start a bus of
      // the user's own that outlives the program.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      PARLANDRIX_CREDENTIAL_STORE: 'memory',
    };
    return { home, cache, env };
  }
  const ofOther = (path) => chownSync(path, other.uid, other.gid);
  const startAsUser = async ({ home, env }, name) => {
    const [command, args] = user.as(ARGS.app, []);
    const app = await launchApp({ binary: command, args, display, processes, name, home, env });
    apps.push(app);
    return app;
  };
  // What a folder holds, each entry with its owner and mode.
  const contents = (path) => readdirSync(path).sort().map((name) => {
    const info = lstatSync(join(path, name));
    return `${name} ${info.uid} ${(info.mode & 0o7777).toString(8)}`;
  });

  test('a clean shared cache gets a private folder of the user\'s own', async () => {
    const place = setting(0o1777);
    const app = await startAsUser(place, 'fallback-made');
    await app.open();
    const folder = join(place.cache, IDENTIFIER, 'runtime');
    const info = lstatSync(folder);
    assert.deepEqual([info.isDirectory(), info.mode & 0o7777, info.uid], [true, 0o700, user.uid]);
    assert.ok(lstatSync(join(folder, socketName(place.home, user.uid))).isSocket());
    await app.stop();
  });

  for (const [what, make, said] of [
    ['the application\'s folder made by another user for anyone to write to', ({ cache }) => {
      mkdirSync(join(cache, IDENTIFIER), { mode: 0o777 });
      chmodSync(join(cache, IDENTIFIER), 0o777);
      ofOther(join(cache, IDENTIFIER));
      return () => contents(join(cache, IDENTIFIER));
    }, /belongs to another user/],
    ['a link by another user to a folder of the user\'s', ({ home, cache }) => {
      const target = join(home, 'documents');
      mkdirSync(join(target, 'runtime'), { recursive: true, mode: 0o755 });
      for (const path of [target, join(target, 'runtime')]) {
        chmodSync(path, 0o755);
        chownSync(path, user.uid, user.gid);
      }
      symlinkSync(target, join(cache, IDENTIFIER));
      execFileSync('chown', ['-h', `${other.uid}:${other.gid}`, join(cache, IDENTIFIER)]);
      return () => [...contents(target), ...contents(join(target, 'runtime'))];
    }, /is a symbolic link/],
  ]) {
    test(`${what} is refused with status 101 and left as it was`, async () => {
      const place = setting(0o1777);
      const look = make(place);
      const before = { cache: contents(place.cache), inside: look() };
      const app = await startAsUser(place, 'fallback-refused');
      assert.deepEqual(await exited(app, 30000), { code: 101, signal: null });
      await app.child.closed;
      assert.match(app.stderr(), said);
      assert.deepEqual({ cache: contents(place.cache), inside: look() }, before);
    });
  }

  for (const [what, make] of [
    ['a pipe the user may only read', (path) => execFileSync('mkfifo', ['-m', '0400', path])],
    ['a socket', (path) => execFileSync('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', path])],
    ['a folder', (path) => mkdirSync(path)],
  ]) {
    test(`${what} at instance.lock: the start runs within 5 s on a lock in the private folder, and a second one hands over`, async () => {
      const place = setting(0o1777);
      const data = join(place.home, 'data', IDENTIFIER);
      mkdirSync(data, { mode: 0o700 });
      const lock = join(data, 'instance.lock');
      make(lock);
      for (const path of [data, lock]) chownSync(path, user.uid, user.gid);
      const kind = (info) => [info.isFIFO(), info.isSocket(), info.isDirectory()];
      const before = kind(lstatSync(lock));
      const folder = join(place.cache, IDENTIFIER, 'runtime');
      const socket = join(folder, socketName(place.home, user.uid));
      const app = await startAsUser(place, 'odd-lock');
      await waitFor('the instance listening', () => existsSync(socket), { timeoutMs: 5000 - (Date.now() - app.startedAt) });
      await app.open();
      assert.match(app.stderr(), new RegExp(`the instance lock is ${socket}\\.lock instead of one beside the settings: (cannot open )?${lock}[ :]`));
      const second = await startAsUser(place, 'odd-lock-second');
      assert.deepEqual(await exited(second, 10000), { code: 0, signal: null });
      assert.equal(app.child.exitCode, null);
      assert.deepEqual(kind(lstatSync(lock)), before, 'left as it was');
      await app.stop();
    });
  }

  test('a folder that another user keeps swapping with a link to the user\'s own is refused on every start', async () => {
    // Not sticky: the other user may rename what is in it.
    const place = setting(0o777);
    const real = join(place.home, 'real-cache', IDENTIFIER);
    mkdirSync(join(real, 'runtime'), { recursive: true, mode: 0o700 });
    for (const path of [join(place.home, 'real-cache'), real, join(real, 'runtime')]) {
      chmodSync(path, 0o700);
      chownSync(path, user.uid, user.gid);
    }
    const fake = join(place.cache, 'swap');
    mkdirSync(join(fake, 'runtime'), { recursive: true });
    for (const path of [fake, join(fake, 'runtime')]) {
      chmodSync(path, 0o777);
      ofOther(path);
    }
    symlinkSync(real, join(place.cache, IDENTIFIER));
    execFileSync('chown', ['-h', `${other.uid}:${other.gid}`, join(place.cache, IDENTIFIER)]);
    const swapping = `
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
a, b = os.fsencode(${JSON.stringify(join(place.cache, IDENTIFIER))}), os.fsencode(${JSON.stringify(fake)})
while True:
    libc.renameat2(-100, a, -100, b, 2)
`;
    const [command, args] = other.as('/usr/bin/python3', ['-c', swapping]);
    helpers.push(processes.spawn('swapper', command, args));
    const before = { real: contents(join(real, 'runtime')) };
    const STARTS = 16;
    const outcomes = [];
    for (let run = 0; run < STARTS; run += 1) {
      const app = await startAsUser(place, `swapped-${run}`);
      const outcome = await exited(app, 20000);
      await app.stop();
      outcomes.push(outcome);
    }
    await processes.stop(helpers.pop());
    assert.deepEqual(outcomes, Array(STARTS).fill({ code: 101, signal: null }));
    // Whichever of the two the path held, nothing of the user's went into the other user's folder.
    const otherFolder = lstatSync(fake).isDirectory() ? fake : join(place.cache, IDENTIFIER);
    assert.deepEqual(contents(join(otherFolder, 'runtime')), []);
    assert.deepEqual({ real: contents(join(real, 'runtime')) }, before);
  });
});
