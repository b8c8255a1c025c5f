// The real program under Xvfb, on its way out and on its way in: an exit while service answers
// arrive, termination signals during start-up, and who runs when a start meets another instance.
//
// Run by ctest (`app_exit_and_instance`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/exit_and_instance.test.mjs --app build/src/parlandrix
// Let time pass only through `waitFor`, except where the time itself is the stimulus (a signal so many
// milliseconds after the start).
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';
import { Processes, launchApp, newHome, sleep, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
// Absolute: one test starts the program from another working directory.
ARGS.app = resolve(ARGS.app);
const SOCKET_NAME = `dev.tessaline.parlandrix.${process.getuid()}.instance`;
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
const runtimeSocket = (home) => join(home, 'runtime', SOCKET_NAME);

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
      for (const { app, code, ms } of round) {
        results.push({ flood, code, inTime: ms < 5250, said: /did not answer within 5 s/.test(app.stderr()) });
      }
    }
    process.kill(first.pid, 'SIGCONT');
    assert.deepEqual(results, [0, 0, 0, 300, 300, 300].map((flood) => ({ flood, code: 101, inTime: true, said: true })));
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
      assert.ok(statSync(join(folder, SOCKET_NAME)).isSocket());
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
    assert.match(app.stderr(), new RegExp(`cannot replace .*${SOCKET_NAME}`));
    assert.equal(readFileSync(join(runtimeSocket(own.home), 'kept.txt'), 'utf8'), 'the user\'s');
  });
});
