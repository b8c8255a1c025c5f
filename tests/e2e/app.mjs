// The real app under test: started in the bed's display, its two pages reached through the engine's
// remote debugging port, and what a user sees read from their DOM and from the X server.
import { launchApp as launch, sleep } from '../harness/launcher.mjs';
import { env, waitFor, SCREEN } from './bed.mjs';
import { audioProcesses } from './procstat.mjs';

export const SELECTORS = {
  keyField: 'input[aria-label="Tessaline API key"]',
  saveKey: '.key-row button.icon-button:not(.icon-button--danger)',
  start: 'button.primary-action',
  toggle: '.action-row button.tool-button:not(.tool-button--danger)',
  stop: '.action-row button.tool-button--danger',
  pill: '.status-pill',
  refresh: 'input[type="number"]',
  box: '[data-testid="translation-box"]',
};

// The app in the bed's home (a real Secret Service holds its key) on the bed's fixed debugging port, on the
// bed's display unless another is given.
export async function launchApp(bed, name, display = bed.display) {
  const app = await launch({
    binary: env('E2E_APP'),
    display,
    processes: bed,
    name,
    home: env('HOME'),
    cdpPort: bed.ports.cdp,
    // Test only: the page's own model-list request must accept the stand-in's certificate.
    chromiumFlags: `--ignore-certificate-errors-spki-list=${env('E2E_SERVER_SPKI')}`,
  });
  const pages = await app.open();
  app.control = pages.main;
  app.overlay = pages.overlay;
  app.close = () => app.closePages();
  await installWatchers(app);
  return app;
}

// Every status the pill shows and every set of boxes the overlay draws, with the time it appeared.
export async function installWatchers(app) {
  await app.control.evaluate((pillSelector) => {
    if (window.__e2e) return;
    const log = [];
    window.__e2e = { status: log };
    let last = null;
    const read = () => {
      const pill = document.querySelector(pillSelector);
      const text = pill ? pill.querySelector('span')?.textContent ?? '' : null;
      const cls = pill ? pill.className : null;
      const key = `${text}|${cls}`;
      if (key !== last) {
        last = key;
        log.push({ t: Date.now(), text, cls });
      }
    };
    new MutationObserver(read).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
    read();
    // Every realtime audio context the page makes from now on.
    const contexts = [];
    window.__e2e.audioStates = () => contexts.map((c) => c.state);
    for (const name of ['AudioContext', 'webkitAudioContext']) {
      if (typeof window[name] !== 'function') continue;
      window[name] = new Proxy(window[name], {
        construct(target, args, newTarget) {
          const context = Reflect.construct(target, args, newTarget);
          contexts.push(context);
          return context;
        },
      });
    }
  }, SELECTORS.pill);
  await app.overlay.evaluate((boxSelector) => {
    if (window.__e2e) return;
    const log = [];
    window.__e2e = { boxes: log };
    let last = null;
    const read = () => {
      const texts = [...document.querySelectorAll(boxSelector)].map((b) => b.textContent);
      const key = JSON.stringify(texts);
      if (key !== last) {
        last = key;
        log.push({ t: Date.now(), texts });
      }
    };
    new MutationObserver(read).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
    read();
  }, SELECTORS.box);
}

export function statusLog(app) {
  return app.control.evaluate(() => window.__e2e.status);
}

export function boxLog(app) {
  return app.overlay.evaluate(() => window.__e2e.boxes);
}

export async function currentStatus(app) {
  const log = await statusLog(app);
  return log[log.length - 1];
}

export function phaseOf(entry) {
  const m = /status-pill--(\w+)/.exec(entry?.cls ?? '');
  return m ? m[1] : null;
}

// Waits for a status shown at or after `since`; `expected` is a text or a test of the entry.
export async function waitStatus(app, expected, since, timeoutMs = 20000) {
  const test = typeof expected === 'function' ? expected : (e) => e.text === expected;
  return waitFor(`the status ${typeof expected === 'string' ? JSON.stringify(expected) : 'asked for'}`, async () => {
    const log = await statusLog(app);
    return log.find((e) => e.t >= since && test(e)) ?? false;
  }, { timeoutMs }).catch(async (e) => {
    const log = await statusLog(app).catch(() => []);
    throw new Error(`${e.message}; statuses since: ${JSON.stringify(log.filter((x) => x.t >= since - 1000).map((x) => x.text))}`);
  });
}

// Saves the bed's key in a freshly loaded control window and waits until it is saved.
export async function saveKey(bed, app) {
  await app.control.waitForSelector(SELECTORS.keyField, { timeout: 30000 });
  await waitStatus(app, 'Ready', 0, 30000);
  await app.control.fill(SELECTORS.keyField, bed.apiKey);
  const since = Date.now();
  await app.control.click(SELECTORS.saveKey);
  await waitStatus(app, 'API key saved', since);
}

// The realtime audio contexts that the control window made since it was watched, by state, and the engine's
// audio processes.
export async function audioInUse(app) {
  return { contexts: await app.control.evaluate(() => window.__e2e.audioStates()), processes: audioProcesses(app.pid) };
}

export function drawnBoxes(app) {
  return app.overlay.evaluate((boxSelector) => {
    return [...document.querySelectorAll(boxSelector)].map((b) => {
      const r = b.getBoundingClientRect();
      return {
        text: b.textContent,
        left: b.style.left,
        top: b.style.top,
        width: b.style.width,
        minHeight: b.style.minHeight,
        rect: { x: r.x, y: r.y, width: r.width, height: r.height },
      };
    });
  }, SELECTORS.box);
}

export function overlayViewport(app) {
  return app.overlay.evaluate(() => ({
    width: window.innerWidth,
    height: window.innerHeight,
    background: getComputedStyle(document.body).backgroundColor,
    rootBackground: getComputedStyle(document.documentElement).backgroundColor,
  }));
}

export function appWindows(bed, app) {
  return bed.display.windowsOf(app.pid, { onlyVisible: true });
}

// The overlay counts as shown when the app has a mapped window that covers the whole screen.
export function overlayMapped(bed, app) {
  return appWindows(bed, app).some((w) => w.width === SCREEN.width && w.height === SCREEN.height);
}

// Clicks a control of the control window through the X server, so the click has to pass the overlay above it.
export async function clickOnScreen(bed, app, selector) {
  const { x, y, disabled } = await app.control.centre(selector);
  if (disabled) throw new Error(`${selector} is disabled`);
  const main = appWindows(bed, app).find((w) => w.width < SCREEN.width && w.height > 300);
  if (!main) throw new Error('the control window is not on the screen');
  bed.display.clickAt(main.x + x, main.y + y);
}

export async function metric(app, label) {
  return app.control.evaluate((wanted) => {
    for (const m of document.querySelectorAll('.metric')) {
      if (m.querySelector('span')?.textContent === wanted) return m.querySelector('strong')?.textContent ?? null;
    }
    return null;
  }, label);
}

// A right click on the tray icon opens its menu; "Quit" is the last item.
export async function quitFromTray(bed, app, screenshotFile) {
  await bed.display.openTrayMenu();
  if (screenshotFile) bed.screenshot(screenshotFile);
  // The open menu holds the keyboard: Up from no selection picks its last item.
  bed.display.xdotool(['key', 'Up', 'Return']);
  const result = await Promise.race([app.child.exited, sleep(15000).then(() => null)]);
  app.close();
  return result;
}

export async function closeApp(bed, app) {
  await app.stop();
}
