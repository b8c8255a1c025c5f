import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, screenshotPath, type LaunchedBrowser } from './browser';
import { alphaAt } from './pixels';
import { SERVICE_BASE_URL } from './vite.config';

let launched: LaunchedBrowser;

beforeAll(async () => {
  launched = await launchBrowser();
});

afterAll(async () => {
  await launched?.close();
});

const MODELS = {
  data: [
    { id: 'Qwen/Qwen3.6-27B-FP8', status: 'loading' },
    { id: 'Hcompany/Holo3-35B-A3B', status: 'ready' },
    { id: 'google/gemma-4-31B-it', status: 'READY' },
  ],
};

async function openApp(
  query: string,
  size = { width: 980, height: 680 },
  { unreachable = false } = {},
): Promise<Page> {
  const page = await launched.context.newPage();
  await page.setViewportSize(size);
  await page.route(`${SERVICE_BASE_URL}/models`, (route) =>
    unreachable
      ? route.abort('internetdisconnected')
      : route.fulfill({
          status: 200,
          contentType: 'application/json',
          headers: { 'access-control-allow-origin': '*' },
          body: JSON.stringify(MODELS),
        }),
  );
  await page.goto(`${inject('pageUrl')}?mode=app&${query}`);
  return page;
}

function commandsCalled(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__fake.commandsCalled());
}

describe('the page on a fake native half', () => {
  it.each([
    ['while the settings are still loading', 'store=hang', ''],
    ['for good after a failed loading, saying why', 'store=fail', 'Store file is unreadable'],
  ])('keeps the boot screen %s', async (_name, query, text) => {
    const page = await openApp(`label=main&key=saved&${query}`);
    await page.waitForFunction(() => window.__fake?.commandsCalled().includes('has_api_key'));
    if (text) await page.waitForSelector('.boot__failure');
    // a loading that never ends has nothing to wait for: give it every chance to show the view first
    else await page.waitForTimeout(300);
    expect(await page.$$eval('main', (mains) => mains.map((main) => main.className))).toEqual(['boot']);
    expect(await page.textContent('main.boot')).toBe(text);
    await page.screenshot({ path: screenshotPath(`app-boot-${query.replace('store=', '')}`) });
    await page.close();
  });

  it('saves a typed key and then shows it as saved', async () => {
    const page = await openApp('label=main&key=none');
    await page.waitForSelector('.control-shell');
    expect(await page.isDisabled('.primary-action')).toBe(true);
    expect(await page.isDisabled('.key-row .icon-button:not(.icon-button--danger)')).toBe(true);
    await page.screenshot({ path: screenshotPath('app-no-key') });

    await page.fill('input[type="password"]', 'tsn_fake_browser_key');
    await page.click('.key-row .icon-button:not(.icon-button--danger)');
    await page.waitForSelector('.ok-icon');
    expect(await page.evaluate(() => window.__fake.callsOf('save_api_key'))).toEqual([
      { apiKey: 'tsn_fake_browser_key' },
    ]);
    expect(await page.inputValue('input[type="password"]')).toBe('');
    expect(await page.getAttribute('input[type="password"]', 'placeholder')).toBe('Saved in the login keyring');
    expect(await page.textContent('.status-pill span')).toBe('API key saved');
    expect(await page.isDisabled('.primary-action')).toBe(false);
    await page.screenshot({ path: screenshotPath('app-key-saved') });
    await page.close();
  });

  it('says in the status line that the model list could not be reached', async () => {
    const page = await openApp('label=main&key=saved', undefined, { unreachable: true });
    await page.waitForSelector('.control-shell');
    await page.waitForFunction(() => document.querySelector('.status-pill span')?.textContent !== 'Ready');
    expect(await page.textContent('.status-pill span')).toBe(
      "Couldn't reach Tessaline to list the models: Failed to fetch",
    );
    expect(await page.textContent('.panel__signal span')).toBe('No hosted model');
    await page.screenshot({ path: screenshotPath('app-models-unreachable') });
    await page.close();
  });

  it('follows the chips and the refresh field and stores what they set', async () => {
    const page = await openApp('label=main&key=saved');
    await page.waitForSelector('.control-shell');
    // the list loaded by the page itself: the readiness of the start, the strict mark of the chips
    expect(await page.textContent('.panel__signal span')).toBe('Hcompany/Holo3-35B-A3B');
    expect(
      await page.$$eval('.model-chip .dot', (dots) => dots.map((dot) => dot.classList.contains('dot--ready'))),
    ).toEqual([false, true, false, false, false]);
    expect(
      await page.$eval('select', (select) => [...(select as HTMLSelectElement).options].map((o) => o.text)),
    ).toEqual(['Primary monitor', 'DP-1', 'Monitor 2']);

    await page.click('.model-chip >> nth=4');
    expect(await page.textContent('.panel__signal span')).toBe('google/gemma-4-31B-it');
    expect(await page.$$eval('.model-chip--selected', (chips) => chips.map((chip) => chip.textContent))).toEqual([
      'google/gemma-4-31B-it',
    ]);
    await page.click('.model-chip--selected');
    expect(await page.$$eval('.model-chip--selected', (chips) => chips.length)).toBe(0);

    const refresh = page.locator('input[type="number"]');
    const metric = page.locator('.metric >> nth=2').locator('strong');
    await refresh.fill('');
    expect(await metric.textContent()).toBe('1000 ms');
    await refresh.fill('250');
    expect(await metric.textContent()).toBe('600 ms');
    await refresh.fill('7000');
    expect(await metric.textContent()).toBe('5000 ms');
    await page.waitForFunction(() => window.__fake.callsOf('plugin:store|save').length > 0);
    const stored = await page.evaluate(() => window.__fake.storeContent('settings.json'));
    expect(stored).toMatchObject({ settings: { refreshMs: 5000, modelPreference: '' } });
    await page.screenshot({ path: screenshotPath('app-with-key') });
    await page.close();
  });

  it('holds Start while the screen picker is open, and Stop ends the attempt', async () => {
    const page = await openApp('label=main&key=saved');
    await page.waitForSelector('.control-shell');
    // headless chromium never answers the picker, so the start waits in "prompting"
    await page.click('.primary-action');
    await page.waitForSelector('.status-pill--prompting');
    expect(await page.textContent('.status-pill span')).toBe('Choose a screen');
    expect(await page.isDisabled('.primary-action')).toBe(true);
    expect(await page.isDisabled('.action-row .tool-button--danger')).toBe(false);
    await page.locator('.topbar').screenshot({ path: screenshotPath('app-pill-prompting') });

    // the open picker holds the browser's input events, so the click goes to the button directly
    await page.$eval('.action-row .tool-button--danger', (stop) => (stop as HTMLButtonElement).click());
    await page.waitForSelector('.status-pill--idle');
    expect(await page.textContent('.status-pill span')).toBe('Ready');
    expect(await page.isDisabled('.primary-action')).toBe(false);
    expect(await page.isDisabled('.action-row .tool-button--danger')).toBe(true);
    const commands = await commandsCalled(page);
    expect(commands).not.toContain('create_stream');
    expect(commands).not.toContain('delete_stream');
    await page.close();
  });

  it('draws the boxes it is sent over a see-through window and covers the monitor asked for', async () => {
    const page = await openApp('label=overlay&primary=1', { width: 1280, height: 720 });
    await page.waitForSelector('[data-testid="translation-overlay"]');
    await page.waitForFunction(() =>
      window.__fake.commandsCalled().includes('plugin:window|set_always_on_top'),
    );
    expect(await commandsCalled(page)).toEqual(
      expect.arrayContaining(['plugin:window|set_ignore_cursor_events', 'plugin:window|set_always_on_top']),
    );
    await page.waitForFunction(() => window.__fake.listenerCount('overlay:update-boxes') === 1);

    await page.evaluate(() => {
      const item = (id: string, text: string, x: number, y: number, width: number, height: number) => ({
        id,
        sourceText: `source ${id}`,
        translatedText: text,
        sourceLanguage: 'de',
        confidence: 0.9,
        bbox: { x, y, width, height },
      });
      window.__fake.emit('overlay:update-boxes', [
        item('1', 'Open file', 0.05, 0.05, 0.18, 0.05),
        item('2', 'The printer is out of paper', 0.35, 0.4, 0.3, 0.01),
        item('3', 'Cancel', 0.75, 0.7, 0.1, 0.2),
      ]);
    });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="translation-box"]').length === 3);
    const png = await page.screenshot({ path: screenshotPath('app-overlay-boxes'), omitBackground: true });
    const alphas = await alphaAt(launched.context, png, [
      { x: 2, y: 2 },
      { x: 640, y: 150 },
      { x: 1277, y: 717 },
      { x: 200, y: 600 },
      { x: 640, y: 220 },
      { x: 640, y: 300 },
    ]);
    // everything around the boxes is see-through; the box of the second item is not
    expect(alphas.slice(0, 5)).toEqual([0, 0, 0, 0, 0]);
    expect(alphas[5]).toBeGreaterThan(200);
    expect(
      await page.$$eval('[data-testid="translation-box"]', (boxes) =>
        boxes.map((box) => (box as HTMLElement).style.minHeight),
      ),
    ).toEqual(['5%', '4%', '20%']);

    await page.evaluate(() => window.__fake.emit('overlay:set-bounds', { monitorId: 'primary' }));
    await page.waitForFunction(() => window.__fake.callsOf('plugin:window|set_size').length === 1);
    expect(
      await page.evaluate(() => ({
        position: window.__fake.callsOf('plugin:window|set_position'),
        size: window.__fake.callsOf('plugin:window|set_size'),
      })),
    ).toEqual({
      position: [{ label: 'overlay', value: { x: 1920, y: 0 } }],
      size: [{ label: 'overlay', value: { width: 1920, height: 1080 } }],
    });

    await page.evaluate(() => window.__fake.emit('overlay:clear'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="translation-box"]').length === 0);
    await page.close();
  });
});
