// What the program tells the user when it starts without Ctrl+Alt+O, by the cause: another program holds
// the keys, the keyboard layout has no O key, the desktop has no global hotkeys. The notice goes to the
// tray icon's notification, here sent to a stand-in notification area on the test's session bus that
// records it; the cause in the system's terms goes to standard error.
//
// Run by ctest (`app_hotkey_notice`) inside a private session bus, or by hand:
//   dbus-run-session -- bash tests/harness/node.sh tests/app/hotkey_notice.test.mjs --app build/src/parlandrix \
//     --rival build/tests/app/hotkey_rival --recorder build/tests/app/notification_recorder
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { parseArgs } from 'node:util';
import { Processes, holdsFor, launchApp, startDisplay, waitFor } from '../harness/launcher.mjs';

const { values: ARGS } = parseArgs({
  options: { app: { type: 'string' }, rival: { type: 'string' }, recorder: { type: 'string' } },
});
const INSTEAD = ', so Parlandrix started without its hotkey. Use the tray icon or the control window instead.';
const WITHOUT = 'Parlandrix: started without the Ctrl+Alt+O hotkey: ';

const processes = new Processes();
let display;
let recorded = [];
before(async () => {
  display = await startDisplay(processes);
  const recorder = processes.spawn('notification_recorder', ARGS.recorder, [], { env: display.env });
  recorded = lines(recorder);
  await waitFor('the stand-in notification area', () => recorded.some((l) => l.ready));
});
after(() => processes.stopAll());

// The JSON lines a helper prints, as they arrive.
function lines(child) {
  const seen = [];
  let text = '';
  child.stdout.on('data', (d) => {
    text += d;
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n')) {
      seen.push(text.slice(0, end).trim().startsWith('{') ? JSON.parse(text.slice(0, end)) : { text: text.slice(0, end) });
      text = text.slice(end + 1);
    }
  });
  return seen;
}

// Another program on the display that holds the keys or has taken the O key out of the layout, until stopped.
async function startRival(mode) {
  const rival = processes.spawn(`rival-${mode}`, ARGS.rival, [mode], { env: display.env });
  const said = lines(rival);
  await waitFor(`the rival to ${mode}`, () => {
    if (rival.exitCode !== null) throw new Error(`the rival ended with ${rival.exitCode}`);
    return said.some((l) => l.text === 'ready');
  });
  return rival;
}

// Starts the program with `env` while `rival` is in the way; gives what the notification area was sent
// once its tray icon is there, and the program's standard error.
async function startWith({ rival, env = {} }) {
  const from = recorded.length;
  const helper = rival ? await startRival(rival) : null;
  const app = await launchApp({ binary: ARGS.app, display, processes, env });
  try {
    await waitFor('the tray icon in the notification area', () => {
      if (app.child.exitCode !== null) throw new Error(`the app exited with ${app.child.exitCode}`);
      return recorded.slice(from).some((l) => l.item);
    }, { timeoutMs: 30000 });
    const notices = () => recorded.slice(from).filter((l) => l.summary !== undefined);
    return { app, notices, stderr: () => app.stderr() };
  } finally {
    if (helper) await processes.stop(helper);
  }
}

const CAUSES = [
  {
    cause: 'another program holds Ctrl+Alt+O',
    rival: 'grab',
    notice: `Ctrl+Alt+O is already in use by another program${INSTEAD}`,
    stderr: 'Ctrl+Alt+O is already in use by another program',
  },
  {
    cause: 'the keyboard layout has no O key',
    rival: 'drop-key',
    notice: `Ctrl+Alt+O needs the O key, which this keyboard layout does not have${INSTEAD}`,
    stderr: 'the key of Ctrl+Alt+O is not on this keyboard',
  },
  {
    cause: 'the desktop offers no global hotkeys',
    env: { PARLANDRIX_DESKTOP: 'null' },
    notice: `Global hotkeys such as Ctrl+Alt+O are not available on this desktop${INSTEAD}`,
    stderr: 'this desktop offers no global shortcuts',
  },
];

for (const { cause, rival, env, notice, stderr } of CAUSES) {
  test(`when ${cause}, the tray notice and standard error name that cause`, async () => {
    const { app, notices, stderr: said } = await startWith({ rival, env });
    try {
      const [sent] = await waitFor('the hotkey notice', () => (notices().length ? notices() : null), { timeoutMs: 10000 });
      assert.deepEqual([sent.summary, sent.body], ['Parlandrix', notice]);
      await waitFor('the cause on standard error', () => said().includes(`${WITHOUT}${stderr}\n`), { timeoutMs: 10000 });
    } finally {
      await app.stop();
    }
  });
}

test('a start with the hotkey free sends no notice', async () => {
  const { app, notices, stderr } = await startWith({});
  try {
    await app.open();
    await holdsFor('no hotkey notice', () => notices().length === 0 && !stderr().includes(WITHOUT), 1000);
  } finally {
    await app.stop();
  }
});
