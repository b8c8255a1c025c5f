// The real program under Xvfb with a settings file that cannot be written or read, and with a model
// list that never comes: the window opens, says why, and loses nothing.
//
// Run by ctest (`app_settings_file`) inside a private session bus, as root (it mounts file systems), or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/settings_file.test.mjs --app build/src/parlandrix
// Screenshots go to web/test-output/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';
import { Processes, launchApp, newHome, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({ options: { app: { type: 'string' } } });
const OUTPUT = resolve(import.meta.dirname, '../../web/test-output');
const READ_NOTICE = 'Defaults loaded, the settings could not be read: ';
const SAVE_FAILED = "Couldn't save the settings: ";
const TARGET = 'input[type="text"]';
const PILL = '.status-pill span';
const WRITE_ONLY_FILE = '/sys/bus/pci/rescan';
// The store's own temporary files: the file's name, this and six letters or digits.
const OWN_WRITE = '.parlandrix-save-';
const NEEDS_ROOT = process.getuid() === 0 ? false : 'mounting a file system needs root';

const processes = new Processes();
let display;
const homes = [];
const mounts = [];
before(async () => {
  mkdirSync(OUTPUT, { recursive: true });
  display = await startDisplay(processes);
});
after(async () => {
  await processes.stopAll();
  for (const at of mounts.reverse()) execFileSync('umount', ['-l', at]);
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

// The data folder as the store left it: the running instance's lock file beside the settings is not the store's.
const storeFiles = (folder) => readdirSync(folder).filter((name) => name !== 'instance.lock').sort();

// A home of its own whose data folder the test lays out before the start.
function prepareHome() {
  const home = newHome();
  homes.push(home.home);
  const data = join(home.home, 'data', 'dev.tessaline.parlandrix');
  mkdirSync(data, { recursive: true });
  return { ...home, data, settings: join(data, 'settings.json') };
}

function mount(args, at) {
  execFileSync('mount', [...args, at]);
  mounts.push(at);
}

async function start(home, { chromiumFlags = '' } = {}) {
  const app = await launchApp({ binary: ARGS.app, display, processes, home: home.home, env: home.env, chromiumFlags });
  const { main } = await app.open(['main']);
  return { app, main };
}

// The control view, not the boot screen, and the status it opened with.
async function openedStatus(main, timeoutMs = 20000) {
  await main.waitForSelector('main.control-shell', { timeout: timeoutMs });
  return main.textContent(PILL);
}

const status = (main, what, holds) =>
  waitFor(what, async () => {
    const text = await main.textContent(PILL);
    return holds(text) && text;
  });

const deep = `{"settings": ${'['.repeat(200)}${']'.repeat(200)}}`;

describe('a settings file that cannot be saved', () => {
  test('on a full disk the old file stays whole and the window says the save failed', { skip: NEEDS_ROOT }, async () => {
    const home = prepareHome();
    mount(['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs'], home.data);
    const before = JSON.stringify({ settings: { targetLanguage: 'German' } }, null, 2);
    writeFileSync(home.settings, before);
    const { app, main } = await start(home);
    try {
      // Without a network the model list fails into the status; the window is open all the same.
      await openedStatus(main);
      assert.equal(await main.inputValue(TARGET), 'German');
      // Fill what is left of the disk, as another program would.
      try {
        writeFileSync(join(home.data, 'filler'), Buffer.alloc(128 * 1024, 120));
      } catch (error) {
        assert.equal(error.code, 'ENOSPC');
      }
      await main.fill(TARGET, 'French');
      const shown = await status(main, 'the failed save in the status', (t) => t.startsWith(SAVE_FAILED));
      assert.equal(shown, `${SAVE_FAILED}failed to write store file ${home.settings}: No space left on device`);
      assert.equal(await main.inputValue(TARGET), 'French', 'the value stays in use');
      await main.screenshot({ path: join(OUTPUT, 'app-settings-save-failed.png') });
      assert.equal(readFileSync(home.settings, 'utf8'), before);
    } finally {
      await app.stop();
    }
    // The exit tries the waiting change once more, and that fails the same way.
    assert.equal(readFileSync(home.settings, 'utf8'), before);
    assert.deepEqual(storeFiles(home.data), ['filler', 'settings.json']);
  });
});

describe('a settings file that cannot be read', () => {
  const cases = [
    {
      name: 'a folder',
      make: (home) => mkdirSync(home.settings),
      why: (home) => `store file ${home.settings} is not a regular file`,
      unchanged: (home) => lstatSync(home.settings).isDirectory(),
    },
    {
      name: 'a dangling link',
      make: (home) => symlinkSync(join(home.data, 'gone.json'), home.settings),
      why: (home) => `store file ${home.settings} is a link to ${join(home.data, 'gone.json')}, which does not exist`,
      unchanged: (home) => lstatSync(home.settings).isSymbolicLink() && !existsSync(join(home.data, 'gone.json')),
    },
    {
      // A write-only attribute of the kernel's, which not even root may read.
      name: 'a file that cannot be read',
      skip: (() => {
        try {
          readFileSync(WRITE_ONLY_FILE);
          return 'the write-only file can be read here';
        } catch (error) {
          return error.code === 'EACCES' ? false : `no write-only file to point at (${error.code})`;
        }
      })(),
      make: (home) => symlinkSync(WRITE_ONLY_FILE, home.settings),
      why: (home) => `failed to read store file ${home.settings}: Permission denied`,
      unchanged: (home) => lstatSync(home.settings).isSymbolicLink() && readlinkSync(home.settings) === WRITE_ONLY_FILE,
    },
    {
      name: 'JSON nested deeper than 128',
      make: (home) => writeFileSync(home.settings, deep),
      why: (home) => `store file ${home.settings} holds more than 128 levels of nested arrays and objects`,
      unchanged: (home) => readFileSync(home.settings, 'utf8') === deep,
    },
  ];
  for (const { name, skip = false, make, why, unchanged } of cases) {
    test(`${name}: the window opens on the defaults, says why, and leaves the path alone`, { skip }, async () => {
      const home = prepareHome();
      make(home);
      const { app, main } = await start(home);
      try {
        assert.equal(await openedStatus(main), READ_NOTICE + why(home));
        assert.equal(await main.inputValue(TARGET), 'English');
        assert.ok(unchanged(home), 'nothing at the path changed at the start');
        if (name === 'a folder') {
          await main.screenshot({ path: join(OUTPUT, 'app-settings-unreadable.png') });
          // Now a change is asked for: the save that cannot be made is reported.
          await main.fill(TARGET, 'Italian');
          const shown = await status(main, 'the failed save in the status', (t) => t.startsWith(SAVE_FAILED));
          assert.match(shown, new RegExp(`^${SAVE_FAILED}failed to write store file ${home.settings}: .+`));
        }
      } finally {
        await app.stop();
      }
      assert.ok(unchanged(home), 'nothing at the path changed by the end');
      assert.deepEqual(storeFiles(home.data), ['settings.json']);
    });
  }

  test('two damaged files are kept as two copies, and the status says where each went', async () => {
    const home = prepareHome();
    // What a write killed half-way leaves, and names that only look like it.
    writeFileSync(`${home.settings}${OWN_WRITE}QxWz4t`, '{"settings": {"targetLanguage": "half"}}');
    writeFileSync(`${home.settings}.Qx1zRt`, 'not ours');
    writeFileSync(join(home.data, `notes.json${OWN_WRITE}QxWz4t`), 'not ours');
    for (const [damaged, kept] of [
      ['{"settings": {"targetLanguage": "Ger', `${home.settings}.corrupt`],
      ['', `${home.settings}.corrupt.1`],
    ]) {
      writeFileSync(home.settings, damaged);
      const { app, main } = await start(home);
      try {
        assert.equal(await openedStatus(main), `${READ_NOTICE}store file ${home.settings} was damaged; it is kept as ${kept}`);
        if (damaged === '') await main.screenshot({ path: join(OUTPUT, 'app-settings-damaged.png') });
      } finally {
        await app.stop();
      }
    }
    assert.equal(readFileSync(`${home.settings}.corrupt`, 'utf8'), '{"settings": {"targetLanguage": "Ger');
    assert.equal(readFileSync(`${home.settings}.corrupt.1`, 'utf8'), '');
    assert.deepEqual(storeFiles(home.data), [
      `notes.json${OWN_WRITE}QxWz4t`,
      'settings.json.Qx1zRt',
      'settings.json.corrupt',
      'settings.json.corrupt.1',
    ]);
  });
});

// The peak resident memory of the native process, for the figures in the output: not a figure to
// assert in a test.
const peakMiB = (pid) => Math.round(/^VmHWM:\s*(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1] / 1024);

describe('files beside the settings', () => {
  test("the user's copies survive every start, and only the store's own half-written file goes", async (t) => {
    const home = prepareHome();
    writeFileSync(home.settings, JSON.stringify({ settings: { targetLanguage: 'German' } }));
    // Copies a user may keep, QSaveFile's six letters among them.
    const kept = ['settings.json.backup', 'settings.json.before', 'settings.json.manual', 'settings.json.Abcdef'];
    for (const name of kept) writeFileSync(join(home.data, name), `the user's ${name}`);
    const leftover = `${home.settings}${OWN_WRITE}Qx7pLk`;
    for (let run = 1; run <= 3; run += 1) {
      writeFileSync(leftover, '{"settings": {"targetLa');
      const { app, main } = await start(home);
      try {
        await openedStatus(main);
        assert.equal(await main.inputValue(TARGET), 'German');
        if (run === 1) t.diagnostic(`a normal start: peak resident ${peakMiB(app.pid)} MiB`);
      } finally {
        await app.stop();
      }
      assert.equal(existsSync(leftover), false, `start ${run} removed the store's own leftover`);
      for (const name of kept) assert.equal(readFileSync(join(home.data, name), 'utf8'), `the user's ${name}`, `start ${run}`);
    }
    assert.deepEqual(storeFiles(home.data), [...kept, 'settings.json'].sort());
  });

  // Sparse: the size is what matters, and a machine's disk need not hold it.
  for (const [what, size] of [['a 40 GiB sparse file', 40 * 2 ** 30], ['a 2 GiB damaged file', 2 * 2 ** 30]]) {
    test(`${what}: the window opens on the defaults at once and the file is set aside`, async (t) => {
      const home = prepareHome();
      writeFileSync(home.settings, '{"settings": {"targetLanguage": "Ger');
      truncateSync(home.settings, size);
      const { app, main } = await start(home);
      try {
        assert.equal(
          await openedStatus(main, 10000),
          `${READ_NOTICE}store file ${home.settings} was damaged (larger than 16 MiB); it is kept as ${home.settings}.corrupt`,
        );
        assert.equal(await main.inputValue(TARGET), 'English');
        t.diagnostic(`${what}: opened ${Date.now() - app.startedAt} ms after the launch, peak resident ${peakMiB(app.pid)} MiB`);
      } finally {
        await app.stop();
      }
      assert.equal(statSync(`${home.settings}.corrupt`).size, size);
      assert.deepEqual(storeFiles(home.data), ['settings.json.corrupt']);
    });
  }
});

// Takes every connection and answers none, as a proxy that holds requests does.
function startSilentProxy() {
  const held = new Set();
  const server = createServer((socket) => {
    held.add(socket);
    socket.on('error', () => undefined);
    socket.on('close', () => held.delete(socket));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ server, held, port: server.address().port })));
}

describe('a model list that never comes', () => {
  let proxy;
  before(async () => {
    proxy = await startSilentProxy();
  });
  after(() => {
    for (const socket of proxy?.held ?? []) socket.destroy();
    proxy?.server.close();
  });

  test('the window opens while the list is held, and a start ends in "error" or running', async () => {
    const home = prepareHome();
    // The page's own requests go through the silent proxy; the native half's do not.
    const { app, main } = await start(home, { chromiumFlags: `--proxy-server=http://127.0.0.1:${proxy.port}` });
    try {
      const openedAt = Date.now();
      await waitFor('the list request held by the proxy', () => proxy.held.size > 0, { timeoutMs: 20000 });
      assert.equal(await openedStatus(main, 5000), 'Ready');
      assert.ok(proxy.held.size > 0, 'the list is still held as the window opens');
      assert.ok(Date.now() - openedAt < 5000);

      await main.fill('input[aria-label="Tessaline API key"]', 'tsn_fake_settings_test');
      await main.click('.key-row button.icon-button:not(.icon-button--danger)');
      await status(main, 'the key saved', (t) => t === 'API key saved');
      const startedAt = Date.now();
      await main.click('button.primary-action');
      // The start's own list is held too; it gives up after 5 s and goes on without a list.
      const phase = await waitFor('the start to end', async () => {
        const cls = await main.evaluate(() => document.querySelector('.status-pill')?.className ?? '');
        return /status-pill--(error|active)/.exec(cls)?.[1];
      }, { timeoutMs: 30000 });
      assert.ok(['error', 'active'].includes(phase), phase);
      assert.ok(Date.now() - startedAt >= 4500, 'the start waited for its list');
      await main.screenshot({ path: join(OUTPUT, 'app-settings-held-list-start.png') });
    } finally {
      await app.stop();
    }
  });
});
