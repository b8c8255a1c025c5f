// The real program against a real locked keyring whose unlock prompt (gcr-prompter on the test's
// display) nobody answers: the key commands wait on it off the event loop, a dismissed prompt says
// the storage is out of reach, the saved key stays as it was, and quitting while a save waits ends
// cleanly. Run inside with_locked_keyring.sh; the key is made anew and never printed.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import { CdpPage, pageTargets } from '../e2e/cdp.mjs';
import { sleep, waitFor } from '../e2e/bed.mjs';

const APP = process.argv[2];
const PROMPT_TITLE = 'Unlock Login Keyring';
const NO_STORAGE = "Couldn't access platform secure storage: ";
const TARGET = 'tessaline-api-key.dev.tessaline.parlandrix';

// A bridge client of the test's own in the page, beside the page's: its calls answer to it alone.
const BRIDGE_CLIENT = `(async () => {
  if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
  if (!window.__test) {
    const transport = qt.webChannelTransport;
    for (let i = 0; i < 50 && typeof transport.onmessage !== 'function'; i++) await new Promise((r) => setTimeout(r, 100));
    const pageHandler = transport.onmessage;
    const bridge = await new Promise((r) => new QWebChannel(transport, (channel) => r(channel.objects.bridge)));
    const ours = transport.onmessage;
    transport.onmessage = (message) => {
      ours(message);
      if (typeof pageHandler === 'function') { try { pageHandler(message); } catch (e) { /* the page's own */ } }
    };
    const t = { next: 900000, pending: new Map(), answers: new Map() };
    bridge.replied.connect((id, ok, payload) => {
      t.answers.set(id, { ok, payload, at: Date.now() });
      const resolve = t.pending.get(id);
      if (resolve) { t.pending.delete(id); resolve({ ok, payload }); }
    });
    t.sendText = (command, argsJson) => {
      const id = ++t.next;
      bridge.invoke(id, command, argsJson);
      return id;
    };
    t.send = (command, args) => t.sendText(command, JSON.stringify(args ?? {}));
    t.call = (command, args) => new Promise((resolve) => t.pending.set(t.send(command, args), resolve));
    t.callText = (command, argsJson) => new Promise((resolve) => t.pending.set(t.sendText(command, argsJson), resolve));
    window.__test = t;
  }
  return window.__PARLANDRIX__.label;
})()`;

async function installBridgeClient(page) {
  const result = await page.send('Runtime.evaluate', { expression: BRIDGE_CLIENT, awaitPromise: true, returnByValue: true });
  if (result.exceptionDetails) throw new Error(result.exceptionDetails.text);
  return result.result.value;
}

const failures = [];
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures.push(what);
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const xdotool = (...args) =>
  execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] });

function promptWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', PROMPT_TITLE).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

const waitForPrompt = () =>
  waitFor('the unlock prompt', () => { const found = promptWindows(); return found.length > 0 && found; }, { timeoutMs: 15000 });

async function answerPrompt(keys) {
  const [window] = await waitForPrompt();
  xdotool('windowfocus', '--sync', window);
  for (const step of keys) {
    if (step.type) xdotool('type', '--delay', '20', step.type);
    else xdotool('key', step.key);
  }
  await waitFor('the prompt to close', () => promptWindows().length === 0, { timeoutMs: 10000 });
}
const dismissPrompt = () => answerPrompt([{ key: 'Escape' }]);
const unlockThroughPrompt = () => answerPrompt([{ type: process.env.KEYRING_PASSWORD }, { key: 'Return' }]);

function lockKeyring() {
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
    '--method', 'org.freedesktop.Secret.Service.Lock', "['/org/freedesktop/secrets/collection/login']"], { stdio: 'ignore' });
}

// The stored secret, read past the program; compared, never shown.
function storedSecret() {
  return execFileSync('secret-tool', ['lookup', 'target', TARGET], { timeout: 10000 });
}

async function launch() {
  const port = await freePort();
  const child = spawn(APP, [], {
    env: {
      ...process.env,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const pages = await waitFor("both windows' pages", async () => {
    if (child.exitCode !== null) throw new Error(`the app exited with ${child.exitCode}: ${stderr}`);
    const found = {};
    for (const target of await pageTargets(port)) {
      const page = await CdpPage.open(target);
      const label = await installBridgeClient(page).catch(() => undefined);
      if (label && !found[label]) found[label] = page;
      else page.close();
    }
    if (found.main && found.overlay) return found;
    for (const page of Object.values(found)) page.close();
    return null;
  }, { timeoutMs: 60000, intervalMs: 300 });
  const app = { child, main: pages.main, overlay: pages.overlay, stderr: () => stderr };
  app.call = (page, command, args) => page.evaluate(([c, a]) => window.__test.call(c, a), [command, args]);
  app.send = (page, command, args) => page.evaluate(([c, a]) => window.__test.send(c, a), [command, args]);
  app.answer = (page, id) => page.evaluate((i) => window.__test.answers.get(i) ?? null, id);
  app.timed = async (page, command, args) => {
    const started = Date.now();
    const answer = await app.call(page, command, args);
    return { ...answer, ms: Date.now() - started };
  };
  app.close = () => { app.main.close(); app.overlay.close(); };
  return app;
}

async function stop(app) {
  if (app.child.exitCode !== null || app.child.signalCode !== null) return;
  app.child.kill('SIGTERM');
  const done = await Promise.race([app.child.exited, sleep(10000).then(() => null)]);
  if (!done) {
    app.child.kill('SIGKILL');
    await app.child.exited;
  }
}

async function main() {
  const key = `tsn_fake-locked-${randomBytes(8).toString('hex')}`;
  const app = await launch();
  try {
    const saved = await app.call(app.main, 'save_api_key', { apiKey: key });
    check(saved.ok && saved.payload === 'null', 'an unlocked keyring takes the key');
    const before = storedSecret();
    check(before.equals(Buffer.from(key, 'utf16le')), 'the key is stored as UTF-16LE');

    // A lone surrogate, escaped as the page's JSON.stringify writes it, and raw in the bridge's text.
    const surrogate = 'invalid args for command save_api_key: a text holds an unpaired UTF-16 surrogate, which cannot be kept exactly';
    const escaped = await app.call(app.main, 'save_api_key', { apiKey: 'tsn_ab\ud800cd' });
    const raw = await app.main.evaluate((json) => window.__test.callText('save_api_key', json.replace('#', String.fromCharCode(0xdc00))),
      '{"apiKey":"tsn_ab#cd"}');
    check(!escaped.ok && escaped.payload === surrogate, `an escaped lone surrogate is refused: ${escaped.payload}`);
    check(!raw.ok && raw.payload === surrogate, `a raw lone surrogate is refused: ${raw.payload}`);
    check(storedSecret().equals(before), 'the saved key stays as it was');

    // A save into the locked keyring waits on the prompt; nothing else waits with it.
    lockKeyring();
    const save = await app.send(app.main, 'save_api_key', { apiKey: `${key}-other` });
    await waitForPrompt();
    await sleep(500);
    check((await app.answer(app.main, save)) === null, 'the save waits while the prompt is open');
    const has = await app.timed(app.overlay, 'has_api_key');
    check(has.ok && has.payload === 'true' && has.ms < 1000, `has_api_key from the overlay answers true in ${has.ms} ms`);
    for (const [label, page] of [['control window', app.main], ['overlay', app.overlay]]) {
      const monitors = await app.timed(page, 'plugin:window|available_monitors');
      check(monitors.ok && JSON.parse(monitors.payload).length > 0 && monitors.ms < 1000,
        `available_monitors from the ${label} answers in ${monitors.ms} ms`);
    }
    const name = await app.timed(app.main, 'plugin:app|name');
    check(name.ok && name.ms < 1000, `another framework call answers in ${name.ms} ms`);
    await dismissPrompt();
    const refused = await waitFor('the save to answer', () => app.answer(app.main, save), { timeoutMs: 10000 });
    check(!refused.ok && refused.payload.startsWith(NO_STORAGE) && refused.payload.length > NO_STORAGE.length,
      `a dismissed prompt refuses the save: ${refused.payload}`);

    // Locked at load: through create_stream, the first step of every service command.
    const stream = await app.send(app.main, 'create_stream', { args: { modelPreference: null } });
    await dismissPrompt();
    const unread = await waitFor('create_stream to answer', () => app.answer(app.main, stream), { timeoutMs: 10000 });
    check(!unread.ok && unread.payload.startsWith(NO_STORAGE), `a dismissed prompt ends create_stream: ${unread.payload}`);

    const clear = await app.send(app.main, 'clear_api_key');
    await dismissPrompt();
    const kept = await waitFor('clear_api_key to answer', () => app.answer(app.main, clear), { timeoutMs: 10000 });
    check(!kept.ok && kept.payload.startsWith(NO_STORAGE), `a dismissed prompt refuses the clear: ${kept.payload}`);

    // Unlocked through the prompt as a user would: the key read is the one saved first.
    const unlocked = await app.send(app.main, 'create_stream', { args: { modelPreference: null } });
    await unlockThroughPrompt();
    const onward = await waitFor('create_stream to answer', () => app.answer(app.main, unlocked), { timeoutMs: 20000 });
    check(!onward.payload.startsWith(NO_STORAGE) && !onward.payload.includes('No Tessaline API key'),
      'after unlocking, create_stream gets past the key');
    check(storedSecret().equals(before), 'the stored key is unchanged');

    // Quitting while a save waits on a prompt nobody answers.
    lockKeyring();
    await app.send(app.main, 'save_api_key', { apiKey: `${key}-late` });
    await app.send(app.main, 'clear_api_key');
    await waitForPrompt();
    app.child.kill('SIGTERM');
    const exited = await Promise.race([app.child.exited, sleep(8000).then(() => null)]);
    check(exited !== null && exited.code === 0 && exited.signal === null,
      `the program ends cleanly while the save waits: ${JSON.stringify(exited)}`);
    check(!/Segmentation|Aborted|terminate called/.test(app.stderr()), 'nothing crashed on the way out');
  } finally {
    app.close();
    await stop(app);
    if (promptWindows().length > 0) await dismissPrompt().catch(() => {});
  }
  // Whatever the prompt left, the key saved first is still the one stored.
  await unlockAfterwards();
  check(storedSecret().equals(Buffer.from(key, 'utf16le')), 'the key saved first survives the quit');
}

// A lookup of our own brings the prompt up again; the password unlocks the keyring.
async function unlockAfterwards() {
  const lookup = spawn('secret-tool', ['lookup', 'target', TARGET], { stdio: 'ignore' });
  const done = new Promise((resolve) => lookup.once('exit', resolve));
  await unlockThroughPrompt().catch(() => {});
  await Promise.race([done, sleep(10000)]);
  if (lookup.exitCode === null) lookup.kill();
}

main().then(
  () => {
    if (failures.length) {
      console.log(`${failures.length} check(s) failed`);
      process.exit(1);
    }
    console.log('all checks passed');
    process.exit(0);
  },
  (error) => {
    console.log(`FAIL ${error?.stack ?? error}`);
    process.exit(1);
  },
);
